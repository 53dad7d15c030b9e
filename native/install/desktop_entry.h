// Desktop entries and menu icons of per-user installs: where they go, the
// text of an entry, the test whether an existing entry is the launcher's own,
// and the program an entry's Exec line starts. Both programs and the per-user
// installers of every kind share these, so an entry written by one is
// recognised by the other.
//
// The brand profile argument defaults to the one in force; tests pass their
// own. It gives the application id that names an entry and its icon and,
// through its publishable flag, whether the older ownership line counts.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "core/brand_profile.h"
#include "core/catalog.h"
#include "native/net/environment.h"

namespace qo::native::install {

// The line that marks an entry as written by the launcher.
inline constexpr std::string_view kDesktopEntryOwnerLine = "X-QoLauncher=true";
// The ownership line of older published builds, matched without ASCII case.
inline constexpr std::string_view kLegacyDesktopEntryOwnerLine = "x-kestrum-launcher=true";
inline constexpr std::string_view kDefaultDesktopCategories = "Graphics;";
inline constexpr const char* kHostDataHomeVariable = "HOST_XDG_DATA_HOME";
// An existing entry larger than this is somebody else's and is left alone.
inline constexpr std::size_t kDesktopEntryReadLimit = 1'048'576;

// One product's menu categories; a window class that is the product id
// itself where the app names its windows so.
struct DesktopCategoriesRow {
  std::string_view id;
  std::string_view categories;
  bool window_class_is_id = false;
};

// Keyed by the built-in product ids, in the profile's order. Products without
// a fitting category set keep the default.
inline constexpr std::array<DesktopCategoriesRow, 15> DESKTOP_CATEGORIES = {{
    {"qostudio", "Graphics;2DGraphics;RasterGraphics;Photography;", true},
    {"qocanvas", "Graphics;2DGraphics;RasterGraphics;Photography;", false},
    {"qoframe", "AudioVideo;Video;AudioVideoEditing;", false},
    {"qonotes", "Office;WordProcessor;", false},
    {"qoplanner", kDefaultDesktopCategories, false},
    {"qomail", kDefaultDesktopCategories, false},
    {"qosheets", "Office;Spreadsheet;", false},
    {"qoforge", kDefaultDesktopCategories, false},
    {"qoterminal", kDefaultDesktopCategories, false},
    {"qoprobe", kDefaultDesktopCategories, false},
    {"qovault", kDefaultDesktopCategories, false},
    {"qoshield", kDefaultDesktopCategories, false},
    {"qokeys", kDefaultDesktopCategories, false},
    {"qosync", kDefaultDesktopCategories, false},
    {"qodrive", kDefaultDesktopCategories, false},
}};

// A menu icon carried inside the program: a 128 x 128 8-bit RGBA PNG.
struct MenuIcon {
  std::string_view id;
  std::string_view png;
};

// One per built-in product id, the same ids as DESKTOP_CATEGORIES, rendered
// at build time from the products' SVG icons.
extern const std::span<const MenuIcon> BUILTIN_MENU_ICONS;

// The built-in menu icon of the product id, byte for byte; none for others.
std::optional<std::string_view> builtin_menu_icon(std::string_view product_id);

struct DesktopCategories {
  std::string categories;
  std::optional<std::string> window_class;

  friend bool operator==(const DesktopCategories&, const DesktopCategories&) = default;
};

// The product's row of DESKTOP_CATEGORIES by exact id, else "Graphics;"
// without a window class.
DesktopCategories desktop_categories(const core::ProfileProduct& product);

// The data folder under which entries and icons go. Inside a Flatpak sandbox
// ("/.flatpak-info" exists under the system root) the sandbox's own data
// folder is not the desktop's: HOST_XDG_DATA_HOME when it is absolute, else
// <home>/.local/share, and XDG_DATA_HOME is not read. Outside: the XDG rule of
// `user_data_dir`. None without a home folder.
std::optional<std::filesystem::path> user_data_home(const EnvLookup& env = process_environment);

// <base>/applications/<app id>.desktop and
// <base>/icons/hicolor/128x128/apps/<app id>.png. Fails with "Unsafe product
// identifier" for an id `check_product_id` refuses, and with "Unsafe
// application identifier" unless the application id is 1 to 255 bytes of
// ASCII letters, digits, ".", "-" and "_", so it stays one path component and
// one line of an entry.
Expected<std::filesystem::path, std::string> desktop_entry_path(
    const std::filesystem::path& base, const core::ProfileProduct& product,
    const core::BrandProfile& profile = core::active_brand_profile());
Expected<std::filesystem::path, std::string> menu_icon_path(
    const std::filesystem::path& base, const core::ProfileProduct& product,
    const core::BrandProfile& profile = core::active_brand_profile());

// The Exec program: the path in double quotes with `"`, "$" and "`" written
// as two backslashes and the character, a backslash as four and "%" as "%%",
// so the entry's value escapes and the Exec quoting both give the path back.
// None for a path that is not UTF-8 or holds a control character (below
// U+0020, U+007F to U+009F).
std::optional<std::string> quote_exec_path(const std::filesystem::path& path);

// A value with backslash, line feed, carriage return and tab escaped.
std::string escape_desktop_value(std::string_view text);

// The entry text of `product` starting `program`, ten lines (nine without an
// icon), each ended by a line feed; none when `quote_exec_path` gives none.
std::optional<std::string> write_desktop_entry(const core::ProfileProduct& product,
                                               const std::filesystem::path& program, bool icon_in_place,
                                               const core::BrandProfile& profile = core::active_brand_profile());

// True when a line, trimmed of white space, is the ownership line, or, under
// a publishable profile, the older one in any ASCII case.
bool desktop_entry_is_ours(std::string_view entry_text,
                           const core::BrandProfile& profile = core::active_brand_profile());

// The program of the first line that begins with "Exec=": the value's escapes
// undone, then the quoted argument (a backslash taking the next character
// literally) or the text up to the first white space, with "%%" read as "%".
// None without an Exec line or for a quoted argument that never closes.
std::optional<std::string> desktop_entry_program(std::string_view entry_text);

}  // namespace qo::native::install
