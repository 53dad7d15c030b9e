// The description of the whole computer, measured once per process on first
// demand and copied to every reader.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "qorvel-machine/probe_seams.h"
#include "qorvel-machine/profile.h"

namespace qo::machine {

// Measures the computer through `system`: the Linux facts, the resources of
// the working folder (or "." when it cannot be read) and the processor
// features, each probe under a guard that turns a fault into a note.
Profile measure_machine(const ProbeSystem& system);

// Runs a measurement once, on first demand; threads asking meanwhile wait
// for that one result, and every caller gets its own copy.
class MachineProfileCell {
 public:
  explicit MachineProfileCell(std::function<Profile()> measure) : measure_(std::move(measure)) {}
  MachineProfileCell(const MachineProfileCell&) = delete;
  MachineProfileCell& operator=(const MachineProfileCell&) = delete;

  Profile get();

 private:
  std::function<Profile()> measure_;
  std::once_flag once_;
  std::optional<Profile> value_;
};

// This computer's description, measured at most once per process.
Profile probe_machine();

}  // namespace qo::machine
