/*
 * Wraps the machine description writer with a UTF-8 check, so a report with broken text yields
 * none.
 */
#include "native/backend/machine_report.h"

#include "base/utf8.h"

namespace qo::native::backend {

std::optional<std::string> machine_report_json(const machine::Profile& profile, int indent) {
  std::string report = machine::write_machine_report(profile, indent);
  if (!is_valid_utf8(report)) return std::nullopt;
  return report;
}

}  // namespace qo::native::backend
