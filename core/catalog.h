// The catalogue in force: the base brand profile set once at start-up, and the
// catalogue published at run time from the merged repository products, which
// replaces the base profile for every reader when that profile is publishable.
// Also the compiled-in catalogue and the accessors that turn a product into
// page, release, source and screenshot addresses and application ids.
//
// One lock guards the published record; readers of the active profile only
// load one pointer, and every profile handed out stays valid for the life of
// its state (for the process-wide state: for the rest of the process).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "core/brand_profile.h"
#include "core/product_record.h"

namespace qo::core {

namespace detail {
struct PublishedProfile;
}  // namespace detail

// Limits of publication within one process; each exact limit passes.
inline constexpr std::size_t MAX_PUBLISHED_PRODUCTS = 512;
inline constexpr std::uint64_t MAX_PUBLICATIONS = 128;
inline constexpr std::uint64_t MAX_PUBLISHED_BYTES = 32u * 1024 * 1024;
// What each record of a publication costs besides its texts: the record, its
// row, note, application id and icon entries, and its place in the index.
inline constexpr std::uint64_t PUBLISHED_RECORD_BYTES = 2048;
// A cached icon larger than this is not taken into a published profile.
inline constexpr std::size_t MAX_PUBLISHED_ICON_BYTES = 262144;
inline constexpr std::string_view CATALOGUE_LIMIT_TEXT =
    "Repository catalog limit reached; restart Qorvel Launcher / أعد تشغيل Qorvel Launcher لتحديث قائمة التطبيقات";

// The compiled-in catalogue (the launcher, then the profile's products), every
// record's repo_id set to the official repository's; empty if it cannot be read.
std::vector<RepositoryProduct> load_builtin_catalogue();
// Reads a catalogue document the way the built-in one is read: a JSON array of
// products, nested at most 127 levels; empty on any error.
std::vector<RepositoryProduct> read_catalogue_document(std::string_view text);

// The base profile cell and the published catalogue. The program uses the one
// process-wide state through the free functions below; tests make their own.
class CatalogueState {
 public:
  CatalogueState();
  ~CatalogueState();
  CatalogueState(const CatalogueState&) = delete;
  CatalogueState& operator=(const CatalogueState&) = delete;

  // Sets the base profile once; `profile` must outlive this state. A second
  // call changes nothing and hands `profile` back as the error.
  Expected<void, const BrandProfile*> install_brand_profile(const BrandProfile& profile);
  // The installed profile, else BUILTIN_BRAND_PROFILE.
  const BrandProfile& base_profile() const;
  // The published profile when the base profile is publishable and something
  // was published, else the base profile.
  const BrandProfile& active_brand_profile() const;

  // Publishes `products` as the catalogue: none when it is published or when
  // it changes nothing, else the refusal text (CATALOGUE_LIMIT_TEXT). A refused
  // publication changes nothing. Icons are read from each record's `icon_file`.
  std::optional<std::string> publish_catalogue(std::span<const RepositoryProduct> products);
  // A copy of the first record with exactly this id: of the published list, or
  // of the built-in catalogue while nothing was published.
  std::optional<RepositoryProduct> find_catalogue_product(std::string_view id) const;
  // The same record borrowed, found through an index without a lock or an
  // allocation; it stays valid for the life of this state, as publications
  // are never released.
  const RepositoryProduct* borrow_catalogue_product(std::string_view id) const;
  std::uint64_t publications() const;
  std::uint64_t bytes_kept() const;

  // Lookups in the active profile, by exact id.
  const ProfileProduct* find_profile_product(std::string_view id) const;
  const ProductNote* planned_product_note(std::string_view id) const;
  // The application id of the active profile, else "ai.vendrel.{id}".
  std::string product_app_id(const ProfileProduct& product) const;
  // Publishable: the catalogue's English page, else "{site}/products/{id}/";
  // otherwise "{site}/apps/{id}".
  std::string product_page_url(const ProfileProduct& product) const;
  // The product page when both the base and the active profile are
  // publishable, else the code-hosting site's page of the product's slug.
  std::string product_releases_url(const ProfileProduct& product) const;
  std::string product_source_url(const ProfileProduct& product) const;
  // The address of a screenshot the note lists, else none.
  std::optional<std::string> screenshot_url(const ProductNote& note, std::string_view name) const;

 private:
  // Everything below `mutex_` is guarded by it; `published_` is the last
  // publication (its profile and records), so readers need no lock.
  std::atomic<const BrandProfile*> base_{nullptr};
  std::atomic<const detail::PublishedProfile*> published_{nullptr};
  mutable std::mutex mutex_;
  std::uint64_t publications_ = 0;
  std::uint64_t bytes_kept_ = 0;
  // Every published profile, never released while the state lives.
  std::vector<std::unique_ptr<const detail::PublishedProfile>> kept_;
};

// The process-wide state; it is never destroyed, so its profiles stay valid
// for the rest of the process.
CatalogueState& process_catalogue_state();

// The operations of the process-wide state.
Expected<void, const BrandProfile*> install_brand_profile(const BrandProfile& profile);
const BrandProfile& active_brand_profile();
std::optional<std::string> publish_catalogue(std::span<const RepositoryProduct> products);
std::optional<RepositoryProduct> find_catalogue_product(std::string_view id);
const RepositoryProduct* borrow_catalogue_product(std::string_view id);
const ProfileProduct* find_profile_product(std::string_view id);
const ProductNote* planned_product_note(std::string_view id);
std::string product_app_id(const ProfileProduct& product);
std::string product_page_url(const ProfileProduct& product);
std::string product_releases_url(const ProfileProduct& product);
std::string product_source_url(const ProfileProduct& product);
std::optional<std::string> screenshot_url(const ProductNote& note, std::string_view name);

}  // namespace qo::core
