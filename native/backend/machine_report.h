// The machine report: this computer's description as JSON, one compact line
// for the local-state scan's event, indented for the companion to print.
#pragma once

#include <optional>
#include <string>

#include "qorvel-machine/profile.h"

namespace qo::native::backend {

// The report of `profile`, compact or indented by `indent` spaces a level;
// none when one of its texts is not UTF-8, which no reader would accept.
std::optional<std::string> machine_report_json(const machine::Profile& profile, int indent = 0);

}  // namespace qo::native::backend
