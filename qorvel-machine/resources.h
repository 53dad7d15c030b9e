// Memory, processor core counts and the free space of the volume that holds a
// folder; and `probe_for_requirements`, the fresh description made for one
// install folder right before an install.
#pragma once

#include <string_view>

#include "qorvel-machine/probe_seams.h"
#include "qorvel-machine/profile.h"

namespace qo::machine {

// Fills `ram_mb`, the core counts and `disk_free_mb` (the volume holding
// `folder`, or its nearest existing ancestor), adding a note for each figure
// it could not measure. Never fails.
void probe_resources(Profile& profile, std::string_view folder, const ProbeSystem& system);
void probe_resources(Profile& profile, std::string_view folder);

// A fresh description for an install into `folder`: the Linux facts, the
// resources of that folder and the processor features. Measures anew on every
// call; a fault in a probe becomes a note.
Profile probe_for_requirements(std::string_view folder, const ProbeSystem& system);
Profile probe_for_requirements(std::string_view folder);

}  // namespace qo::machine
