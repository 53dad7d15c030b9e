/*
 * Runs the system and resource probes in turn on one Profile, so that a fault in one still leaves
 * the other's facts, and caches the finished result for the process.
 */
#include "qorvel-machine/probe_driver.h"

#include "qorvel-machine/linux_probe.h"
#include "qorvel-machine/resources.h"

namespace qo::machine {
namespace {

constexpr std::string_view kNoteOsFault = "Operating system probe failed; some checks skipped";
constexpr std::string_view kNoteResourceFault = "Resource probe failed; some checks skipped";
constexpr std::string_view kNoteNoWorkingFolder = "Working directory unavailable; disk check skipped";

}  // namespace

Profile measure_machine(const ProbeSystem& system) {
  const auto cwd = system.working_folder ? system.working_folder() : std::nullopt;
  Profile p = initial_profile();
  try {
    probe_linux_system(p, system);
  } catch (...) {
    p.notes.emplace_back(kNoteOsFault);
  }
  try {
    probe_resources(p, cwd ? std::string_view(*cwd) : std::string_view("."), system);
  } catch (...) {
    p.notes.emplace_back(kNoteResourceFault);
  }
  p.cpu.features = probe_cpu_features();
  // Only ever sets the flag, so a true value from the system probe stays.
  if (p.native_arch != CpuArch::Other && p.process_arch != CpuArch::Other && p.native_arch != p.process_arch) {
    p.emulated = true;
  }
  remove_repeated_notes(p.notes);
  // Added after the repeats are removed, so it stands last.
  if (!cwd) p.notes.emplace_back(kNoteNoWorkingFolder);
  return p;
}

Profile MachineProfileCell::get() {
  // If measure_ throws, the flag stays unset, the exception reaches this caller and the next call
  // measures again.
  std::call_once(once_, [this] { value_ = measure_(); });
  return *value_;
}

Profile probe_machine() {
  static MachineProfileCell cell([] { return measure_machine(ProbeSystem::real()); });
  return cell.get();
}

}  // namespace qo::machine
