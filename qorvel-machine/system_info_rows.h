// The "This computer" table: the machine report as label and value rows in
// English or Arabic, every absent measurement shown as unknown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qorvel-machine/profile.h"

namespace qo::machine {

struct SystemInfoRow {
  std::string label;
  std::string value;
  friend bool operator==(const SystemInfoRow&, const SystemInfoRow&) = default;
};

// Arabic when `language` cut before its first "_" or "-" is "ar" in any
// case; English otherwise.
std::vector<SystemInfoRow> system_info_rows(const Profile& profile, std::string_view language);

}  // namespace qo::machine
