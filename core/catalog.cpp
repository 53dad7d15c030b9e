#include "core/catalog.h"

#include <fmt/format.h>

#include <deque>
#include <unordered_map>

#include "base/json.h"
#include "base/saturating.h"
#include "base/stored_file.h"
#include "core/builtin_data.h"
#include "core/release_links.h"
#include "core/unicode_text.h"
#include "qo-launcher-feed/feed_error.h"
#include "qo-launcher-feed/repositories.h"

namespace qo::core {

// A published profile with the storage its views point into. It is built
// whole, then never changed or moved, so every view stays valid while it lives.
namespace detail {

// Catalogue records with an index of the first record of each id; the index
// points into `records`, which is filled before it and never changed after.
struct IndexedRecords {
  std::vector<RepositoryProduct> records;
  std::unordered_map<std::string_view, const RepositoryProduct*> by_id;

  void build_index() {
    by_id.reserve(records.size());
    for (const RepositoryProduct& p : records) by_id.try_emplace(p.id, &p);
  }
  const RepositoryProduct* find(std::string_view id) const {
    const auto it = by_id.find(id);
    return it != by_id.end() ? it->second : nullptr;
  }
};

struct PublishedProfile {
  IndexedRecords catalogue;       // the records as published
  std::deque<std::string> texts;  // a deque never moves what it holds
  ProfileProduct launcher{};
  std::vector<ProfileProduct> products;
  std::vector<ProductNote> notes;
  std::vector<AppIdEntry> app_ids;
  std::vector<ProfileIcon> icons;
  BrandProfile profile{};

  std::string_view keep(std::string text) { return texts.emplace_back(std::move(text)); }
  std::string_view keep(std::string_view text) { return keep(std::string(text)); }
};

}  // namespace detail

namespace {

constexpr std::size_t kCatalogueDepth = 127;
constexpr std::string_view kAvailability = "Published builds only";

const ProfileProduct* builtin_row(std::string_view id) {
  if (id == BUILTIN_BRAND_PROFILE.launcher_product->id) return BUILTIN_BRAND_PROFILE.launcher_product;
  for (const auto& p : BUILTIN_BRAND_PROFILE.products) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// What a publication keeps for good: its texts twice (the profile's store
// and the records' own copies), a fixed share for each record, and every
// icon's announced size. The texts are measured as the written list,
// "[" products "]".
std::uint64_t measure(std::span<const RepositoryProduct> products) {
  json::Writer writer;
  writer.begin_array();
  for (const auto& p : products) write_repository_product(writer, p);
  writer.end_array();
  std::uint64_t size = sat_mul(std::uint64_t{2}, writer.str().size());
  size = sat_add(size, sat_mul(std::uint64_t{products.size()}, PUBLISHED_RECORD_BYTES));
  for (const auto& p : products) size = sat_add(size, p.icon.size);
  return size;
}

// The cached icon of a record when it is a regular file within the limit that
// matches the record's size and digest. Read at most limit + 1 bytes, so a
// huge or endless file costs no more than the limit.
std::optional<std::string> cached_icon(const RepositoryProduct& record) {
  if (!record.icon_file) return std::nullopt;
  auto bytes = files::read_file_limited(*record.icon_file, MAX_PUBLISHED_ICON_BYTES);
  if (!bytes || feed::verify_download_bytes(record.icon, *bytes) != feed::kCheckPassed) return std::nullopt;
  return std::move(*bytes);
}

std::unique_ptr<detail::PublishedProfile> build_profile(std::span<const RepositoryProduct> records) {
  auto out = std::make_unique<detail::PublishedProfile>();
  const ProfileProduct* launcher = BUILTIN_BRAND_PROFILE.launcher_product;
  out->products.reserve(records.size());
  out->notes.reserve(records.size());
  out->app_ids.reserve(records.size());
  out->icons.reserve(records.size());
  for (const auto& record : records) {
    const ProfileProduct* known = builtin_row(record.id);
    const std::string_view id = out->keep(record.id);
    out->app_ids.push_back({id, out->keep(record.app_id)});

    std::string_view name;
    if (known != nullptr) {
      name = known->name;
    } else {
      const bool blank = trim_unicode_white_space(record.display_name).empty();
      name = out->keep(feed::product_display_name(blank ? record.name : record.display_name));
    }
    const std::string_view tagline = out->keep(record.tagline.en);
    ProfileProduct row{id,  name, tagline, {}, {}, {}, DEFAULT_ACCENT_COLOR, DEFAULT_DARK_COLOR, DEFAULT_LIGHT_COLOR,
                       true};
    if (known != nullptr) {
      row.program_names = known->program_names;
      row.package_names = known->package_names;
      row.accent_color = known->accent_color;
      row.dark_color = known->dark_color;
      row.light_color = known->light_color;
      row.is_new = known->is_new;
    }
    if (record.id == BUILTIN_BRAND_PROFILE.launcher_id) {
      out->launcher = row;
      launcher = &out->launcher;
    } else {
      out->products.push_back(row);
      out->notes.push_back({id, tagline, tagline, {}, {}, kAvailability});
    }

    if (auto bytes = cached_icon(record)) {
      const bool png = ascii_lower(record.icon.url).ends_with(".png");
      const auto uri = fmt::format("bytes://repo/{}/{}.{}", record.repo_id, record.icon.sha256, png ? "png" : "svg");
      out->icons.push_back({id, out->keep(uri), out->keep(std::move(*bytes)), 1.0f});
    } else if (known != nullptr) {
      if (auto icon = product_icon(BUILTIN_BRAND_PROFILE, record.id)) out->icons.push_back(*icon);
    }
  }

  const BrandProfile& base = BUILTIN_BRAND_PROFILE;
  BrandProfile& p = out->profile;
  p = base;
  p.products = out->products;
  p.launcher_product = launcher;
  p.social_links = {};
  p.notes = out->notes;
  p.screenshot_base_url = {};
  p.screenshot_folder = {};
  p.app_ids = out->app_ids;
  p.icons = out->icons;
  p.spare_text = {};
  p.github_url = std::nullopt;
  p.discord_url = std::nullopt;
  p.publishable = true;
  return out;
}

const detail::IndexedRecords& builtin_catalogue() {
  // Compiled-in data: reading it once gives what reading it anew would. Never
  // destroyed, like the profiles that borrow from it.
  static const detail::IndexedRecords* const catalogue = [] {
    auto* out = new detail::IndexedRecords{load_builtin_catalogue(), {}};
    out->build_index();
    return out;
  }();
  return *catalogue;
}

// The code-hosting site's address without its trailing "/".
std::string_view code_host() {
  std::string_view base = kCodeHostBase;
  if (base.ends_with('/')) base.remove_suffix(1);
  return base;
}

}  // namespace

std::vector<RepositoryProduct> read_catalogue_document(std::string_view text) {
  json::Cursor cursor(text, {.max_depth = kCatalogueDepth});
  auto products = read_repository_products(cursor, json::Origin::Text);
  if (!products || !cursor.finish()) return {};
  return std::move(*products);
}

std::vector<RepositoryProduct> load_builtin_catalogue() {
  auto products = read_catalogue_document(builtin_data::catalog_json);
  for (auto& p : products) p.repo_id = std::string(feed::kOfficialRepositoryId);
  return products;
}

CatalogueState::CatalogueState() = default;
CatalogueState::~CatalogueState() = default;

Expected<void, const BrandProfile*> CatalogueState::install_brand_profile(const BrandProfile& profile) {
  const BrandProfile* expected = nullptr;
  if (!base_.compare_exchange_strong(expected, &profile, std::memory_order_acq_rel)) return fail(&profile);
  return {};
}

const BrandProfile& CatalogueState::base_profile() const {
  const BrandProfile* base = base_.load(std::memory_order_acquire);
  return base != nullptr ? *base : BUILTIN_BRAND_PROFILE;
}

const BrandProfile& CatalogueState::active_brand_profile() const {
  const BrandProfile& base = base_profile();
  if (!base.publishable) return base;
  const detail::PublishedProfile* published = published_.load(std::memory_order_acquire);
  return published != nullptr ? published->profile : base;
}

std::optional<std::string> CatalogueState::publish_catalogue(std::span<const RepositoryProduct> products) {
  // Icons are read and the profile built without the lock, so readers of the
  // catalogue never wait on the file system; the decision is taken under the
  // lock on the state of that moment, as if the whole call ran there.
  const auto unchanged = [&] {
    const detail::PublishedProfile* last = published_.load(std::memory_order_relaxed);
    return last != nullptr ? std::ranges::equal(products, last->catalogue.records) : products.empty();
  };
  const auto refused = [&](std::uint64_t measured) {
    return products.size() > MAX_PUBLISHED_PRODUCTS || publications_ >= MAX_PUBLICATIONS ||
           sat_add(bytes_kept_, measured) > MAX_PUBLISHED_BYTES;
  };
  {
    std::lock_guard lock(mutex_);
    if (unchanged()) return std::nullopt;
  }
  const std::uint64_t measured = measure(products);
  {
    // The counters only grow, so a refusal now stands later too.
    std::lock_guard lock(mutex_);
    if (refused(measured)) return std::string(CATALOGUE_LIMIT_TEXT);
  }
  auto built = build_profile(products);
  built->catalogue.records.assign(products.begin(), products.end());
  built->catalogue.build_index();

  std::lock_guard lock(mutex_);
  if (unchanged()) return std::nullopt;
  if (refused(measured)) return std::string(CATALOGUE_LIMIT_TEXT);
  // Everything that may fail to allocate happens before the state changes:
  // the profile is kept first and its address published last, so a refusal
  // leaves the state as it was and readers never follow a freed profile.
  kept_.reserve(kept_.size() + 1);
  const detail::PublishedProfile* published = built.get();
  kept_.push_back(std::move(built));
  ++publications_;
  bytes_kept_ = sat_add(bytes_kept_, measured);
  published_.store(published, std::memory_order_release);
  return std::nullopt;
}

std::optional<RepositoryProduct> CatalogueState::find_catalogue_product(std::string_view id) const {
  if (const RepositoryProduct* found = borrow_catalogue_product(id)) return *found;
  return std::nullopt;
}

const RepositoryProduct* CatalogueState::borrow_catalogue_product(std::string_view id) const {
  const detail::PublishedProfile* published = published_.load(std::memory_order_acquire);
  return (published != nullptr ? published->catalogue : builtin_catalogue()).find(id);
}

std::uint64_t CatalogueState::publications() const {
  std::lock_guard lock(mutex_);
  return publications_;
}

std::uint64_t CatalogueState::bytes_kept() const {
  std::lock_guard lock(mutex_);
  return bytes_kept_;
}

const ProfileProduct* CatalogueState::find_profile_product(std::string_view id) const {
  for (const auto& p : active_brand_profile().products) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

const ProductNote* CatalogueState::planned_product_note(std::string_view id) const {
  for (const auto& n : active_brand_profile().notes) {
    if (n.id == id) return &n;
  }
  return nullptr;
}

std::string CatalogueState::product_app_id(const ProfileProduct& product) const {
  return core::product_app_id(active_brand_profile(), product);
}

std::string CatalogueState::product_page_url(const ProfileProduct& product) const {
  const BrandProfile& active = active_brand_profile();
  if (!active.publishable) return fmt::format("{}/apps/{}", active.site_url, product.id);
  if (const RepositoryProduct* record = borrow_catalogue_product(product.id)) return record->page.en;
  return fmt::format("{}/products/{}/", active.site_url, product.id);
}

std::string CatalogueState::product_releases_url(const ProfileProduct& product) const {
  if (base_profile().publishable && active_brand_profile().publishable) return product_page_url(product);
  return fmt::format("{}/{}/releases", code_host(), product.repo_slug);
}

std::string CatalogueState::product_source_url(const ProfileProduct& product) const {
  if (base_profile().publishable && active_brand_profile().publishable) return product_page_url(product);
  return fmt::format("{}/{}", code_host(), product.repo_slug);
}

std::optional<std::string> CatalogueState::screenshot_url(const ProductNote& note, std::string_view name) const {
  for (const auto& shot : note.screenshot_list) {
    if (shot.name != name) continue;
    const BrandProfile& active = active_brand_profile();
    return fmt::format("{}/{}/{}/{}.jpg", active.screenshot_base_url, active.screenshot_folder, note.id, name);
  }
  return std::nullopt;
}

CatalogueState& process_catalogue_state() {
  // Never destroyed: profiles handed out must outlive every thread that reads them.
  static CatalogueState* const state = new CatalogueState();
  return *state;
}

Expected<void, const BrandProfile*> install_brand_profile(const BrandProfile& profile) {
  return process_catalogue_state().install_brand_profile(profile);
}
const BrandProfile& active_brand_profile() { return process_catalogue_state().active_brand_profile(); }
std::optional<std::string> publish_catalogue(std::span<const RepositoryProduct> products) {
  return process_catalogue_state().publish_catalogue(products);
}
std::optional<RepositoryProduct> find_catalogue_product(std::string_view id) {
  return process_catalogue_state().find_catalogue_product(id);
}
const RepositoryProduct* borrow_catalogue_product(std::string_view id) {
  return process_catalogue_state().borrow_catalogue_product(id);
}
const ProfileProduct* find_profile_product(std::string_view id) {
  return process_catalogue_state().find_profile_product(id);
}
const ProductNote* planned_product_note(std::string_view id) {
  return process_catalogue_state().planned_product_note(id);
}
std::string product_app_id(const ProfileProduct& product) { return process_catalogue_state().product_app_id(product); }
std::string product_page_url(const ProfileProduct& product) {
  return process_catalogue_state().product_page_url(product);
}
std::string product_releases_url(const ProfileProduct& product) {
  return process_catalogue_state().product_releases_url(product);
}
std::string product_source_url(const ProfileProduct& product) {
  return process_catalogue_state().product_source_url(product);
}
std::optional<std::string> screenshot_url(const ProductNote& note, std::string_view name) {
  return process_catalogue_state().screenshot_url(note, name);
}

}  // namespace qo::core
