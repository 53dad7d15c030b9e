/*
 * Turns install progress, a release offer and the window state into the words, amounts and choices
 * of the launcher's own update. The progress questions are answered from the report alone and
 * nothing is kept between calls, so caption, fill and cancel agree only when asked of the same
 * report. The download address and the leading control come from the state's platform bytes and
 * flags and from the window's profile. Sentences with named placeholders are translated first and
 * filled afterwards.
 */
#include "ui/state/launcher_update_texts.h"

#include <fmt/format.h>

#include <array>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/status.h"
#include "native/backend/launcher_restart.h"
#include "ui/i18n/formatting.h"
#include "ui/i18n/translate.h"
#include "ui/state/window_catalogue.h"

namespace qo::ui {
namespace {

// A system byte of this value skips the asset search, and the download goes straight to the
// release page.
constexpr std::uint8_t kUnknownOs = 255;
constexpr std::string_view kLauncherFallbackName = "Qorvel Launcher";

// The package kinds "Download" looks for, by the backend's system byte.
std::span<const core::PackageKind> preferred_download_kinds(std::uint8_t os) {
  using core::PackageKind;
  // The arrays are static because the returned span only points at them; a plain local array would
  // be gone after the return.
  static constexpr std::array windows{PackageKind::Msi, PackageKind::PortableZip};
  static constexpr std::array mac{PackageKind::Dmg};
  static constexpr std::array linux_kinds{PackageKind::AppImage, PackageKind::Deb};
  static constexpr std::array freebsd{PackageKind::TarGz};
  switch (os) {
    case 0:
      return windows;
    case 1:
      return mac;
    case 2:
      return linux_kinds;
    case 3:
      return freebsd;
    default:
      // A byte above 3 yields an empty span, so the selection then gets no preferred kinds.
      return {};
  }
}

// "qorvel.com" of "https://qorvel.com": what a reader types into a browser.
std::string_view host_of(std::string_view url) {
  // At most one scheme is taken off, and a text with neither prefix reaches the cut below
  // unchanged.
  for (const std::string_view scheme : {"https://", "http://"}) {
    if (url.starts_with(scheme)) {
      url.remove_prefix(scheme.size());
      break;
    }
  }
  return url.substr(0, url.find('/'));
}

}  // namespace

std::string self_update_caption(const native::InstallProgress& progress) {
  // The lambda is compiled once for each alternative and if constexpr drops the other branches, so
  // p.total and p.reason are read only where the type has them. A new alternative without its own
  // branch falls into the last one and shows the restart text, with no compile error.
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, native::Downloading>) {
          // A total of 0 stands for an unknown size, so the caption leaves both amounts out.
          if (p.total == 0) return std::string(translate("Downloading…"));
          const std::string done = launcher_transfer_size(p.done);
          const std::string total = launcher_transfer_size(p.total);
          return fill_placeholders(translate("Downloading {done} of {total}"), {{"done", done}, {"total", total}});
        } else if constexpr (std::is_same_v<P, native::Reconnecting>) {
          return std::string(translate("Downloading…"));
        } else if constexpr (std::is_same_v<P, native::Verifying>) {
          return std::string(translate("Verifying…"));
        } else if constexpr (std::is_same_v<P, native::Waiting>) {
          return std::string(translate("Waiting for other installs…"));
        } else if constexpr (std::is_same_v<P, native::Approval>) {
          if (p.reason == native::ApprovalReason::RemoveAllUsersCopy) {
            return std::string(translate("Approve removing the old copy for all users…"));
          }
          return std::string(translate("Waiting for administrator approval…"));
        } else {
          // Installing, Removing and an opened installer all end in the restart.
          return std::string(translate("Installing, then restarting…"));
        }
      },
      progress);
}

bool self_update_determinate(const native::InstallProgress& progress) {
  const auto* downloading = std::get_if<native::Downloading>(&progress);
  return downloading != nullptr && downloading->total > 0;
}

float self_update_fraction(const native::InstallProgress& progress) {
  // This test guards both steps below: std::get would throw for another alternative, and a total
  // of 0 would be divided by.
  if (!self_update_determinate(progress)) return 0;
  const auto& downloading = std::get<native::Downloading>(progress);
  // The counts become floating point before the division, since whole numbers would give 0 until
  // the end; 50 of 200 gives 0.25.
  return static_cast<float>(static_cast<double>(downloading.done) / static_cast<double>(downloading.total));
}

bool self_update_can_cancel(const native::InstallProgress& progress) {
  return std::holds_alternative<native::Waiting>(progress);
}

std::string launcher_transfer_size(std::uint64_t bytes) { return format_transfer_size(bytes); }

std::string open_launcher_download(const core::Release& offer, const UiApp& app) {
  if (app.platform_os != kUnknownOs) {
    const std::array names{std::string(launcher_product_id())};
    // The bytes are cast straight to the enums, so their numbering has to match HostOs and
    // HostArch as well as the cases in preferred_download_kinds.
    const std::optional<core::SelectedAsset> selected = core::select_release_asset(
        offer, names, static_cast<core::HostOs>(app.platform_os), static_cast<core::HostArch>(app.platform_arch),
        preferred_download_kinds(app.platform_os));
    if (selected) return selected->asset->url;
  }
  return offer.html_url;
}

SelfUpdateControl first_self_update_control(const UiApp& app) {
  if (app.can_self_update) return SelfUpdateControl::UpdateAndRestart;
  // The shared flag is read afresh at each call, so the control can change between two calls with
  // the same state.
  if (window_profile().publishable && native::backend::package_managed_copy.load()) {
    return SelfUpdateControl::OpenDownloadPage;
  }
  return SelfUpdateControl::Download;
}

std::string package_manager_note() {
  // The host follows the translated sentence, so a translation has to read well with the address
  // at its end.
  return fmt::format("{} {}",
                     translate("This copy is managed by your package manager; download the new .deb/.rpm from"),
                     host_of(window_profile().site_url));
}

std::string self_update_failure_title(const native::backend::event::SelfUpdateFailedEarlier& failure) {
  const core::ProfileProduct* launcher = window_profile().launcher_product;
  // value_or builds its argument even when a version is present, so the null test on the launcher
  // product has to stand inside it.
  const std::string target = failure.version.value_or(
      std::string(launcher != nullptr ? std::string_view(launcher->name) : kLauncherFallbackName));
  // Presence decides, not the value: a recorded code of 0 would still appear in the title.
  if (failure.exit_code) {
    const std::string code = fmt::format("{}", *failure.exit_code);
    return fill_placeholders(translate("Update to {target} failed (Windows Installer code {code})"),
                             {{"target", target}, {"code", code}});
  }
  return fill_placeholders(translate("Update to {target} failed"), {{"target", target}});
}

}  // namespace qo::ui
