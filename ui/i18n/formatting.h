// Derived texts the window shows in several places: a byte size, a release's
// version as the catalogue shows it, the reason for an administrator prompt,
// and the name of an update schedule in the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/brand_profile.h"
#include "core/install_types.h"
#include "native/net/job_control.h"
#include "ui/state/settings.h"

namespace qo::ui {

// Decimal units with one digit after the point ("1.5 MB"; below 1,000 bytes
// "999 B"); Arabic unit words for a language code that begins with "ar".
std::string format_size(std::uint64_t bytes, std::string_view language_code);

// The release's name without the leading "{product name} " when it has more
// than that, else the release's version text.
std::string format_release_version(const core::ProfileProduct& product, const core::Release& release);

// The translated text of an administrator-approval step.
std::string translate_elevation_reason(native::ApprovalReason reason);

// "Never", "OnStart", "EveryHours", "Off", "Daily" or "Weekly".
std::string_view auto_check_name(AutoCheck mode);

}  // namespace qo::ui
