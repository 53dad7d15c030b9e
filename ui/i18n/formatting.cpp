#include "ui/i18n/formatting.h"

#include <fmt/format.h>

#include "core/qo_version.h"
#include "ui/i18n/translate.h"

namespace qo::ui {

std::string format_size(std::uint64_t bytes, std::string_view language_code) {
  const bool arabic = language_code.size() >= 2 && language_code.starts_with("ar");
  double value = 0;
  std::string_view unit;
  if (bytes > 999'999'999) {
    value = static_cast<double>(bytes) / 1e9;
    unit = arabic ? "ج.ب" : "GB";
  } else if (bytes > 999'999) {
    value = static_cast<double>(bytes) / 1e6;
    unit = arabic ? "م.ب" : "MB";
  } else if (bytes > 999) {
    value = static_cast<double>(bytes) / 1e3;
    unit = arabic ? "ك.ب" : "KB";
  } else {
    return fmt::format("{} {}", bytes, arabic ? "بايت" : "B");
  }
  return fmt::format("{:.1f} {}", value, unit);
}

std::string format_release_version(const core::ProfileProduct& product, const core::Release& release) {
  const std::string prefix = fmt::format("{} ", product.name);
  if (release.name.size() > prefix.size() && release.name.starts_with(prefix))
    return release.name.substr(prefix.size());
  return core::version_text(release);
}

std::string translate_elevation_reason(native::ApprovalReason reason) {
  switch (reason) {
    case native::ApprovalReason::AllUsersInstall:
      return std::string(translate(
          "This app installs for all users of this computer, so Windows asks for administrator approval. Approve "
          "the prompt, or press Cancel."));
    case native::ApprovalReason::RemoveAllUsersCopy:
      return std::string(translate(
          "An older copy of this app is installed for all users. Windows asks for administrator approval to remove "
          "it; the new version then installs for you only, without approval."));
    case native::ApprovalReason::PerUserFailed:
      return std::string(translate(
          "Installing for you only did not work, so Windows asks for administrator approval to install for all "
          "users. Approve the prompt, or press Cancel."));
    case native::ApprovalReason::Uninstall:
      return std::string(translate(
          "This app is installed for all users, so Windows asks for administrator approval to remove it. Approve "
          "the prompt, or press Cancel."));
    case native::ApprovalReason::ServerPolicy:
      return std::string(translate(
          "Windows Server changes installed apps only with administrator approval, so Windows asks for it. Approve "
          "the prompt, or press Cancel."));
  }
  return {};
}

std::string_view auto_check_name(AutoCheck mode) {
  switch (mode) {
    case AutoCheck::Never:
      return "Never";
    case AutoCheck::OnStart:
      return "OnStart";
    case AutoCheck::EveryHours:
      return "EveryHours";
    case AutoCheck::Off:
      return "Off";
    case AutoCheck::Daily:
      return "Daily";
    case AutoCheck::Weekly:
      return "Weekly";
  }
  return "?";
}

}  // namespace qo::ui
