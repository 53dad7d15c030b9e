// The machine report the local-state scan sends to the front end: this
// computer's description as one line of compact JSON.
#pragma once

#include <optional>
#include <string>

#include "qorvel-machine/profile.h"

namespace qo::native::backend {

// The report of `profile`; none when one of its texts is not UTF-8, which no
// reader of the report would accept.
std::optional<std::string> machine_report_json(const machine::Profile& profile);

}  // namespace qo::native::backend
