/*
 * Builds the window's state and answers the questions other pieces ask of it: which rows pass a
 * filter, which row has an id, what the picture cache holds for a picture. Creation stores the
 * settings first, because the font choice and the seeding of the seen apps read them, then
 * questions the backend and makes the rows from the active profile. The profile and catalogue are
 * reached through `window_catalogue`, so a replacement set there governs both the rows and the
 * filter.
 */
#include "ui/state/ui_app.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

#include "qo-launcher-feed/repositories.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/hand_over.h"
#include "ui/state/product_status.h"
#include "ui/state/window_catalogue.h"
#include "ui/text/system_fonts.h"

namespace qo::ui {
namespace {

constexpr const char* kAllowUnsignedVariable = "QOLAUNCHER_ALLOW_UNSIGNED";

// A status outside these three counts as not installed, which is what the Installed and
// NotInstalled filters split on.
bool is_installed_status(core::ProductStatus status) {
  return status == core::ProductStatus::UpToDate || status == core::ProductStatus::UpdateAvailable ||
         status == core::ProductStatus::Installed;
}

}  // namespace

std::size_t ScreenshotKeyHash::operator()(const ScreenshotKey& key) const noexcept {
  const std::size_t first = std::hash<std::string>{}(key.first);
  const std::size_t second = std::hash<std::string>{}(key.second);
  // The shifts of the first hash make the order of the two parts count. A plain exclusive or would
  // give (a, b) and (b, a) the same hash, and every pair of equal parts zero.
  return first ^ (second + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

// Beyond choosing the language this loads its CJK font, so the answer can depend on the fonts of
// the system. Other scripts skip the search and are returned as resolved.
const Language& interface_language(std::string_view code) {
  const Language& language = resolve_ui_language(code);
  // The search runs once per language; later calls find its answer.
  if (language.script != kScriptNoCjk && !load_cjk_font(FontLanguage{std::string(language.code), language.script})) {
    return LANGUAGES[0];
  }
  return language;
}

UiApp create_ui_app(Settings settings, FrameContext&, std::unique_ptr<native::backend::BackendHandle> backend) {
  UiApp app;
  app.settings = std::move(settings);

  // Only the font is chosen here; the window installs it for each window.
  const Language* language = &interface_language(app.settings.language);
  // Judged on the language after the fallback: when the CJK font was not found, the row returned
  // is the fallback's and this stays null unless that row needs such a font itself.
  app.font_language = language->script != kScriptNoCjk ? language : nullptr;

  const native::backend::RevealInfo reveal = backend->reveal_label();
  app.reveal_label = reveal.label;
  app.local_state_supported = reveal.reveal_supported;
  app.can_self_update = reveal.self_update_supported;
  std::tie(app.platform_os, app.platform_arch) = backend->platform();
  // The handle moves only after the calls above have used it; from here on the local `backend` is
  // null and commands go through `app.backend`.
  app.backend = std::move(backend);

  const core::BrandProfile& profile = window_profile();
  app.products.reserve(profile.products.size());
  for (const core::ProfileProduct& product : profile.products) app.products.emplace_back().product = &product;
  // Kept beside the rows because their `product` pointers lead into this very profile.
  app.rows_profile = &profile;

  const char* allow = std::getenv(kAllowUnsignedVariable);
  // Exactly "1" turns this on; an unset variable, "true" or "01" leaves it off.
  app.allow_unsigned = allow != nullptr && std::strcmp(allow, "1") == 0;

  seed_seen_apps(app);
  return app;
}

void seed_seen_apps(UiApp& app) {
  const core::BrandProfile& profile = window_profile();
  QoSettings& qorvel = app.settings.qorvel;
  // The flag makes the seeding happen once per set of settings: a product that joins the profile
  // later is not added here, and a second call changes nothing.
  if (!profile.publishable || qorvel.seen_initialized) return;
  for (const core::ProfileProduct& product : profile.products) qorvel.seen_apps.insert(seen_app_key(product.id));
  qorvel.seen_initialized = true;
}

// The repository is part of the key, so an app seen from one repository does not count as seen
// when its entry comes from another.
std::string seen_app_key(std::string_view product_id) {
  const core::RepositoryProduct* entry = window_catalogue().borrow_catalogue_product(product_id);
  const std::string_view repository = entry != nullptr ? std::string_view(entry->repo_id) : feed::kOfficialRepositoryId;
  return fmt::format("{}:{}", repository, product_id);
}

namespace {

// The filter test; `status_of` derives the row's status, and only once the
// catalogue's listing has not already decided.
template <class StatusOf>
bool passes_filter(const UiApp& app, const ProductRow& row, Filter filter, StatusOf&& status_of) {
  // An unlisted product drops out of every filter, Hidden included, but only while it is not
  // installed: an installed one must stay reachable in the list.
  if (window_profile().publishable && !row.installed) {
    const core::RepositoryProduct* entry = window_catalogue().borrow_catalogue_product(row.id());
    if (entry != nullptr && !entry->listed) return false;
  }
  // Hiding outranks the status: a hidden app with an update shows under Hidden and not under
  // Updates.
  const bool hidden = app.settings.hidden.contains(row.id());
  const core::ProductStatus status = status_of();
  const bool installed = is_installed_status(status);
  switch (filter) {
    case Filter::All:
      return !hidden;
    case Filter::Installed:
      return !hidden && installed;
    case Filter::Updates:
      return !hidden && status == core::ProductStatus::UpdateAvailable;
    case Filter::NotInstalled:
      return !hidden && !installed;
    case Filter::Hidden:
      return hidden;
  }
  // Reached only by a filter value that none of the cases names; such a row is left out.
  return false;
}

}  // namespace

bool matches_filter(const UiApp& app, const ProductRow& row, Filter filter) {
  // Passed as a callable so that an unlisted row is rejected without its status being derived.
  return passes_filter(app, row, filter, [&] {
    return product_status(row, app.platform_os, app.platform_arch, app.local_state_supported);
  });
}

bool matches_filter(const UiApp& app, const ProductRow& row, Filter filter, core::ProductStatus status) {
  return passes_filter(app, row, filter, [status] { return status; });
}

// The pointer leads into `app.products`, so it must not be kept across a rebuild or growth of that
// vector.
ProductRow* find_row(UiApp& app, std::string_view id) {
  for (ProductRow& row : app.products) {
    if (row.id() == id) return &row;
  }
  return nullptr;
}

const ProductRow* find_row(const UiApp& app, std::string_view id) {
  for (const ProductRow& row : app.products) {
    if (row.id() == id) return &row;
  }
  return nullptr;
}

std::optional<std::pair<std::shared_ptr<const std::string>, std::string>> find_screenshot_texture(
    const UiApp& app, std::string_view product, std::string_view picture) {
  const auto it = app.screenshots.find(ScreenshotKey(product, picture));
  if (it == app.screenshots.end()) return std::nullopt;
  // Null for a picture still loading as well as for a failed one, so both look like a missing
  // picture to the caller; `find_screenshot_error` tells the failure apart.
  const auto* bytes = std::get_if<std::shared_ptr<const std::string>>(&it->second.value);
  if (bytes == nullptr) return std::nullopt;
  // Copying the shared pointer keeps the bytes alive for the caller even if the cache entry goes
  // away meanwhile.
  return std::pair(*bytes, fmt::format("bytes://screenshots/{}/{}.jpg", product, picture));
}

std::optional<std::string> find_screenshot_error(const UiApp& app, std::string_view product, std::string_view picture) {
  const auto it = app.screenshots.find(ScreenshotKey(product, picture));
  if (it == app.screenshots.end()) return std::nullopt;
  const auto* failed = std::get_if<ScreenshotState::Failed>(&it->second.value);
  if (failed == nullptr) return std::nullopt;
  return failed->text;
}

std::string label_check_mode(AutoCheck mode) {
  // Never and the older Off check only when the user asks.
  const bool manual = mode == AutoCheck::Never || mode == AutoCheck::Off;
  return std::string(translate(manual ? "Only when I ask" : "Automatically"));
}

std::string label_check_mode(CheckEvery every) {
  return std::string(translate(every == CheckEvery::Never ? "Only when I ask" : "Automatically"));
}

void request_product_review(FrameContext& context, std::string_view product_id) {
  context.store().put(kReviewRequestKey, ReviewRequest{{std::string(product_id)}, false});
}

std::string_view launcher_product_id() {
  const core::ProfileProduct* launcher = window_profile().launcher_product;
  // A profile without a launcher product yields an empty view, so callers can compare ids without
  // testing for null.
  return launcher != nullptr ? launcher->id : std::string_view();
}

}  // namespace qo::ui
