// The brand profile: the one record from which the launcher takes the maker's
// product table, its own entry, tray and menu texts, site links, product notes,
// application ids and icons, and the flag that switches on the verified-channel
// behaviour.
//
// A profile is a read-only view: its texts and tables live for the rest of the
// process (the built-in one is static data, a published one is never freed), so
// a reader may keep any reference it got from a profile without a lock.
// The profile in force and the catalogue published at run time are in
// core/catalog.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qo::core {

// One colour, drawn opaque.
struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct ProfileProduct {
  std::string_view id;                              // lower-case ASCII
  std::string_view name;                            // display name
  std::string_view category;                        // built in: a category; published: the English tagline
  std::string_view repo_slug;                       // "org/repo" on the code-hosting site; may be empty
  std::span<const std::string_view> program_names;  // further names of the program file
  std::span<const std::string_view> package_names;  // further package-name candidates
  Rgb accent_color;                                 // cards and details
  Rgb dark_color;                                   // the "New" badge on light backgrounds
  Rgb light_color;                                  // the "New" badge on dark backgrounds
  bool is_new = false;                              // draws "New" when the profile is not publishable
};

// A feature of a product note, as the details drawer lists it.
struct NoteFeature {
  std::string_view title;
  std::string_view description;
};
// A screenshot of a product note; its name forms the picture's address.
struct NoteScreenshot {
  std::string_view name;
  std::string_view cache_key;
  std::string_view caption;
};

struct ProductNote {
  std::string_view id;
  std::string_view category;
  std::string_view description;
  std::span<const NoteFeature> extra_list;          // empty in every built-in and published note
  std::span<const NoteScreenshot> screenshot_list;  // empty in every built-in and published note
  std::string_view availability;
};

struct AppIdEntry {
  std::string_view id;
  std::string_view app_id;  // reverse-DNS application id
};

struct ProfileIcon {
  std::string_view id;
  std::string_view uri;    // "bytes://qorvel/{id}.svg" or "bytes://repo/{repo}/{sha256}.{ext}"
  std::string_view bytes;  // SVG text or PNG data
  float scale = 1.0f;
  // The bytes are compiled into the program; any others (a repository's)
  // are drawn as untrusted.
  bool built_in = false;
};

struct SocialLink {
  std::string_view name;  // the network's name
  std::string_view url;
};

struct BrandProfile {
  std::span<const ProfileProduct> products;  // in display order
  const ProfileProduct* launcher_product;    // the launcher's own entry, not in `products`
  std::string_view site_url;                 // https, no trailing "/"
  std::span<const SocialLink> social_links;
  std::string_view tray_tooltip_one;   // with "{n}"
  std::string_view tray_tooltip_many;  // with "{n}"
  std::string_view menu_show;
  std::string_view menu_visit_site;
  std::string_view menu_source;
  std::string_view menu_community;
  std::string_view menu_quit;
  std::string_view menu_check;
  std::string_view brand_name;
  std::string_view family_name;
  std::span<const ProductNote> notes;
  std::string_view screenshot_base_url;
  std::string_view screenshot_folder;
  std::span<const AppIdEntry> app_ids;
  std::span<const ProfileIcon> icons;  // same order as app_ids in the built-in profile
  std::string_view spare_text;
  std::string_view trademark_line;
  std::string_view company_name;
  std::optional<std::string_view> github_url;
  std::optional<std::string_view> discord_url;
  std::string_view launcher_id;
  std::string_view launcher_icon_uri;
  std::string_view launcher_icon_svg;
  float launcher_icon_scale = 1.0f;
  bool launcher_icon_built_in = false;  // as `ProfileIcon::built_in`
  // A published catalogue replaces this profile for readers, product links lead
  // to product pages, and other subsystems switch on verified-channel behaviour.
  bool publishable = false;
};

// The compiled-in profile: 15 products, the launcher's entry, publishable.
extern const BrandProfile BUILTIN_BRAND_PROFILE;

// The maker's organisation on the code-hosting site: the owner part of every
// built-in repository slug.
inline constexpr std::string_view CODE_HOST_ORGANISATION = "qorvel";

// Product colours of the built-in rows and of published products that have none.
inline constexpr Rgb DEFAULT_ACCENT_COLOR = {0x23, 0x70, 0xB4};
inline constexpr Rgb DEFAULT_DARK_COLOR = {0x19, 0x4B, 0x82};
inline constexpr Rgb DEFAULT_LIGHT_COLOR = {0x82, 0xBE, 0xFF};

// The application id `profile` gives the product, else "ai.vendrel.{id}".
std::string product_app_id(const BrandProfile& profile, const ProfileProduct& product);

// The product icon with exactly this id in `profile`, as a copy.
std::optional<ProfileIcon> product_icon(const BrandProfile& profile, std::string_view id);

}  // namespace qo::core
