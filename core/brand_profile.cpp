/*
 * Builds the built-in brand profile from constant tables and looks up application ids and icons in
 * whichever profile the caller passes. Small helpers shape the rows, the tables collect them, and
 * the profile at the end holds views and pointers to those tables, so they must keep static
 * storage. Products, notes, application ids and icons are joined only by their id text. A mistyped
 * id in the notes or application ids still compiles and shows up later as a failed lookup or a
 * fallback value. Both lookups scan in order and take the first match, with no shared mutable
 * state.
 */
#include "core/brand_profile.h"

#include <array>

#include <fmt/format.h>

#include "core/builtin_data.h"

namespace qo::core {

namespace {

// Every built-in note carries this text; published notes take theirs from a constant of the same
// wording in core/catalog.cpp, so a change here alone makes the two kinds of note differ.
constexpr std::string_view kAvailability = "Published builds only";

// The compiled-in icon of a product; the build fails when a row has none.
consteval std::string_view icon_svg(std::string_view id) {
  // The search runs during compilation, which works only while the icon table can itself be read
  // in a constant expression.
  for (const auto& icon : builtin_data::icons) {
    if (icon.id == id) return icon.svg;
  }
  // Constant evaluation may not reach a throw, so a missing id stops the build at the calling row.
  // As the function is consteval, no call can remain for run time and this exception can never be
  // raised in the running program.
  throw "no icon in core/builtin/icons for this product";
}

// The two empty braces are the feature and screenshot lists. With no screenshots listed, the
// catalogue's screenshot lookup returns nothing for a built-in note, and the profile's empty
// screenshot address is never used for one.
constexpr ProductNote note(std::string_view id, std::string_view category, std::string_view description) {
  return {id, category, description, {}, {}, kAvailability};
}

// The spans are stored as views, not copied, so callers must pass arrays with static storage, as
// the named arrays below have. When a published record has the same id as one of these rows, the
// catalogue reuses the row's name, program and package names, colours and "New" flag, but takes
// the category from the record's tagline and leaves the repository slug empty.
constexpr ProfileProduct row(std::string_view id, std::string_view name, std::string_view category,
                             std::string_view repo_slug, std::span<const std::string_view> program_names,
                             std::span<const std::string_view> package_names, bool is_new) {
  // The values are matched to the fields of ProfileProduct by position. Several neighbours share a
  // type, so swapping the name with the category, or the dark colour with the light one, would
  // compile without complaint. Keep this order in step with the struct.
  return {id,
          name,
          category,
          repo_slug,
          program_names,
          package_names,
          DEFAULT_ACCENT_COLOR,
          DEFAULT_DARK_COLOR,
          DEFAULT_LIGHT_COLOR,
          is_new};
}

// Further names of each product's program and package, from the brand and the product word.
constexpr std::array<std::string_view, 2> kLauncherPrograms = {"qorvellauncher", "qorvel-launcher"};
// Each package list starts with the product id, followed by the joined brand and product word that
// also heads the program list: here "qolauncher", then "qorvellauncher".
constexpr std::array<std::string_view, 2> kLauncherPackages = {"qolauncher", "qorvellauncher"};
constexpr std::array<std::string_view, 2> kStudioPrograms = {"qorvelstudio", "qorvel-studio"};
constexpr std::array<std::string_view, 2> kStudioPackages = {"qostudio", "qorvelstudio"};
constexpr std::array<std::string_view, 2> kCanvasPrograms = {"qorvelcanvas", "qorvel-canvas"};
constexpr std::array<std::string_view, 2> kCanvasPackages = {"qocanvas", "qorvelcanvas"};
constexpr std::array<std::string_view, 2> kFramePrograms = {"qorvelframe", "qorvel-frame"};
constexpr std::array<std::string_view, 2> kFramePackages = {"qoframe", "qorvelframe"};
constexpr std::array<std::string_view, 2> kNotesPrograms = {"qorvelnotes", "qorvel-notes"};
constexpr std::array<std::string_view, 2> kNotesPackages = {"qonotes", "qorvelnotes"};
constexpr std::array<std::string_view, 2> kPlannerPrograms = {"qorvelplanner", "qorvel-planner"};
constexpr std::array<std::string_view, 2> kPlannerPackages = {"qoplanner", "qorvelplanner"};
constexpr std::array<std::string_view, 2> kMailPrograms = {"qorvelmail", "qorvel-mail"};
constexpr std::array<std::string_view, 2> kMailPackages = {"qomail", "qorvelmail"};
constexpr std::array<std::string_view, 2> kSheetsPrograms = {"qorvelsheets", "qorvel-sheets"};
constexpr std::array<std::string_view, 2> kSheetsPackages = {"qosheets", "qorvelsheets"};
constexpr std::array<std::string_view, 2> kForgePrograms = {"qorvelforge", "qorvel-forge"};
constexpr std::array<std::string_view, 2> kForgePackages = {"qoforge", "qorvelforge"};
// A single entry, unlike the other program lists. The row takes a span of any length, so the lists
// need not be equally long, but the array size must be changed together with its entries.
constexpr std::array<std::string_view, 1> kTerminalPrograms = {"qorvelterminal"};
constexpr std::array<std::string_view, 2> kTerminalPackages = {"qoterminal", "qorvelterminal"};
constexpr std::array<std::string_view, 2> kProbePrograms = {"qorvelprobe", "qorvel-probe"};
constexpr std::array<std::string_view, 2> kProbePackages = {"qoprobe", "qorvelprobe"};
constexpr std::array<std::string_view, 2> kVaultPrograms = {"qorvelvault", "qorvel-vault"};
constexpr std::array<std::string_view, 2> kVaultPackages = {"qovault", "qorvelvault"};
constexpr std::array<std::string_view, 2> kShieldPrograms = {"qorvelshield", "qorvel-shield"};
constexpr std::array<std::string_view, 2> kShieldPackages = {"qoshield", "qorvelshield"};
constexpr std::array<std::string_view, 2> kKeysPrograms = {"qorvelkeys", "qorvel-keys"};
constexpr std::array<std::string_view, 2> kKeysPackages = {"qokeys", "qorvelkeys"};
constexpr std::array<std::string_view, 2> kSyncPrograms = {"qorvelsync", "qorvel-sync"};
constexpr std::array<std::string_view, 2> kSyncPackages = {"qosync", "qorvelsync"};
constexpr std::array<std::string_view, 2> kDrivePrograms = {"qorveldrive", "qorvel-drive"};
constexpr std::array<std::string_view, 2> kDrivePackages = {"qodrive", "qorveldrive"};

// Kept apart from the product table because the profile refers to it through its own pointer. A
// search over the products, such as the catalogue's find_profile_product, therefore does not find
// the launcher while the built-in profile is in force.
constexpr ProfileProduct kLauncher =
    row("qolauncher", "Qorvel Launcher", "Platform", "qorvel/launcher", kLauncherPrograms, kLauncherPackages, false);

// Name, category and source of each product, in display order; the colours are the family's.
constexpr std::array<ProfileProduct, 15> kProducts = {
    row("qostudio", "Qorvel Studio", "Creative Studio", "qorvel/studio", kStudioPrograms, kStudioPackages, false),
    row("qocanvas", "Qorvel Canvas", "Creative Studio", "qorvel/canvas", kCanvasPrograms, kCanvasPackages, true),
    row("qoframe", "Qorvel Frame", "Creative Studio", "qorvel/frame", kFramePrograms, kFramePackages, true),
    row("qonotes", "Qorvel Notes", "Productivity", "qorvel/notes", kNotesPrograms, kNotesPackages, false),
    row("qoplanner", "Qorvel Planner", "Productivity", "qorvel/planner", kPlannerPrograms, kPlannerPackages, true),
    row("qomail", "Qorvel Mail", "Productivity", "qorvel/mail", kMailPrograms, kMailPackages, true),
    row("qosheets", "Qorvel Sheets", "Productivity", "qorvel/sheets", kSheetsPrograms, kSheetsPackages, true),
    row("qoforge", "Qorvel Forge", "Engineering", "qorvel/forge", kForgePrograms, kForgePackages, false),
    row("qoterminal", "Qorvel Terminal", "Engineering", "qorvel/terminal", kTerminalPrograms, kTerminalPackages, true),
    row("qoprobe", "Qorvel Probe", "Engineering", "qorvel/probe", kProbePrograms, kProbePackages, true),
    row("qovault", "Qorvel Vault", "Security", "", kVaultPrograms, kVaultPackages, true),
    row("qoshield", "Qorvel Shield", "Security", "qorvel/shield", kShieldPrograms, kShieldPackages, true),
    row("qokeys", "Qorvel Keys", "Security", "qorvel/keys", kKeysPrograms, kKeysPackages, true),
    row("qosync", "Qorvel Sync", "Platform", "", kSyncPrograms, kSyncPackages, true),
    row("qodrive", "Qorvel Drive", "Platform", "qorvel/drive", kDrivePrograms, kDrivePackages, true),
};

// One note for each row of the product table, in the same order, and none for the launcher. Notes
// are found by id, so the order is not relied on there, but a product whose id is absent here gets
// no note. The category is written out again rather than taken from the product row, so a product
// that moves to another category has to be changed in both tables.
constexpr std::array<ProductNote, 15> kNotes = {
    note("qostudio", "Creative Studio",
         "Qorvel Studio is a planned product of Qorvel Desktop. Its alpha is free today; installers appear here when "
         "they are published to the verified download channel."),
    note("qocanvas", "Creative Studio",
         "Qorvel Canvas is a planned product of Qorvel Desktop. Its alpha is free today; installers appear here when "
         "they are published to the verified download channel."),
    note("qoframe", "Creative Studio",
         "Qorvel Frame is a planned product of Qorvel Desktop. Its alpha is free today; installers appear here when "
         "they are published to the verified download channel."),
    note("qonotes", "Productivity",
         "Qorvel Notes is a planned product of Qorvel Desktop. Its alpha is free today; installers appear here when "
         "they are published to the verified download channel."),
    note("qoplanner", "Productivity",
         "Qorvel Planner is a planned product of Qorvel Desktop. Its alpha is free today; installers appear here when "
         "they are published to the verified download channel."),
    note("qomail", "Productivity",
         "Qorvel Mail is a planned product of Qorvel Desktop. Its alpha is free today; installers appear here when "
         "they are published to the verified download channel."),
    note("qosheets", "Productivity",
         "Qorvel Sheets is a planned product of Qorvel Desktop. Its alpha is free today; installers appear here when "
         "they are published to the verified download channel."),
    note("qoforge", "Engineering",
         "Qorvel Forge is a planned product of Qorvel Desktop. Its alpha is free today; installers appear here when "
         "they are published to the verified download channel."),
    note("qoterminal", "Engineering",
         "Qorvel Terminal is a planned product of Qorvel Desktop. Its alpha is free today; installers appear here when "
         "they are published to the verified download channel."),
    note("qoprobe", "Engineering",
         "Qorvel Probe is a planned product of Qorvel Desktop. Its alpha is free today; installers appear here when "
         "they are published to the verified download channel."),
    note(
        "qovault", "Security",
        "Qorvel Vault belongs to Qorvel Desktop. Installers appear here when a verified download channel offers them."),
    note("qoshield", "Security",
         "Qorvel Shield is a planned product of Qorvel Desktop. Its alpha is free today; installers appear here when "
         "they are published to the verified download channel."),
    note("qokeys", "Security",
         "Qorvel Keys is a planned product of Qorvel Desktop. Its alpha is free today; installers appear here when "
         "they are published to the verified download channel."),
    note("qosync", "Platform",
         "Qorvel Sync belongs to Qorvel Desktop. Installers appear here when a verified download channel offers them."),
    note("qodrive", "Platform",
         "Qorvel Drive is a planned product of Qorvel Desktop. Its alpha is free today; installers appear here when "
         "they are published to the verified download channel."),
};

// Sixteen entries: the fifteen products plus the launcher, which comes first. The doubled braces
// are needed because the entries are plain brace lists inside the array's own inner array. Too
// many entries fail to compile, but too few leave blank entries at the end, so the size must
// follow the count. An id left out here does not fail either: product_app_id then composes a
// fallback id.
constexpr std::array<AppIdEntry, 16> kAppIds = {{
    {"qolauncher", "com.qorvel.qolauncher"},
    {"qostudio", "com.qorvel.qostudio"},
    {"qocanvas", "com.qorvel.qocanvas"},
    {"qoframe", "com.qorvel.qoframe"},
    {"qonotes", "com.qorvel.qonotes"},
    {"qoplanner", "com.qorvel.qoplanner"},
    {"qomail", "com.qorvel.qomail"},
    {"qosheets", "com.qorvel.qosheets"},
    {"qoforge", "com.qorvel.qoforge"},
    {"qoterminal", "com.qorvel.qoterminal"},
    {"qoprobe", "com.qorvel.qoprobe"},
    {"qovault", "com.qorvel.qovault"},
    {"qoshield", "com.qorvel.qoshield"},
    {"qokeys", "com.qorvel.qokeys"},
    {"qosync", "com.qorvel.qosync"},
    {"qodrive", "com.qorvel.qodrive"},
}};

// Each row spells its id three times: as the lookup key, inside the address and as the argument of
// icon_svg. Only the last is checked by the build, so a copied row with a stale key or address
// would compile and pair a product with the wrong picture. A published profile falls back to these
// entries when a known product has no usable cached icon.
constexpr std::array<ProfileIcon, 16> kIcons = {{
    {"qolauncher", "bytes://qorvel/qolauncher.svg", icon_svg("qolauncher"), 1.0f, true},
    {"qostudio", "bytes://qorvel/qostudio.svg", icon_svg("qostudio"), 1.0f, true},
    {"qocanvas", "bytes://qorvel/qocanvas.svg", icon_svg("qocanvas"), 1.0f, true},
    {"qoframe", "bytes://qorvel/qoframe.svg", icon_svg("qoframe"), 1.0f, true},
    {"qonotes", "bytes://qorvel/qonotes.svg", icon_svg("qonotes"), 1.0f, true},
    {"qoplanner", "bytes://qorvel/qoplanner.svg", icon_svg("qoplanner"), 1.0f, true},
    {"qomail", "bytes://qorvel/qomail.svg", icon_svg("qomail"), 1.0f, true},
    {"qosheets", "bytes://qorvel/qosheets.svg", icon_svg("qosheets"), 1.0f, true},
    {"qoforge", "bytes://qorvel/qoforge.svg", icon_svg("qoforge"), 1.0f, true},
    {"qoterminal", "bytes://qorvel/qoterminal.svg", icon_svg("qoterminal"), 1.0f, true},
    {"qoprobe", "bytes://qorvel/qoprobe.svg", icon_svg("qoprobe"), 1.0f, true},
    {"qovault", "bytes://qorvel/qovault.svg", icon_svg("qovault"), 1.0f, true},
    {"qoshield", "bytes://qorvel/qoshield.svg", icon_svg("qoshield"), 1.0f, true},
    {"qokeys", "bytes://qorvel/qokeys.svg", icon_svg("qokeys"), 1.0f, true},
    {"qosync", "bytes://qorvel/qosync.svg", icon_svg("qosync"), 1.0f, true},
    {"qodrive", "bytes://qorvel/qodrive.svg", icon_svg("qodrive"), 1.0f, true},
}};

}  // namespace

// Being constinit, the profile is complete before any run-time initialisation, so code that runs
// during start-up can read it. The designated initialisers must follow the declaration order of
// BrandProfile. A published profile starts as a copy of this one and replaces just the catalogue
// parts, so the menu and tray texts, site address and launcher icon fields set here stay in force
// after a publication. The launcher icon fields repeat the launcher's row in the icon table and
// must be changed with it. The "{n}" in the tooltips is stored as plain text and is not filled in
// here.
constinit const BrandProfile BUILTIN_BRAND_PROFILE = {
    .products = kProducts,
    .launcher_product = &kLauncher,
    .site_url = "https://qorvel.com",
    .social_links = {},
    .tray_tooltip_one = "Qorvel Launcher \u00b7 {n} update available",
    .tray_tooltip_many = "Qorvel Launcher \u00b7 {n} updates available",
    .menu_show = "Show Qorvel Launcher",
    .menu_visit_site = "Visit qorvel.com",
    .menu_source = "Source repository",
    .menu_community = "Qorvel Community",
    .menu_quit = "Quit Qorvel Launcher",
    .menu_check = "Check for Updates",
    .brand_name = "Qorvel",
    .family_name = "Qorvel Desktop",
    .notes = kNotes,
    .screenshot_base_url = "",
    .screenshot_folder = "",
    .app_ids = kAppIds,
    .icons = kIcons,
    .spare_text = "",
    .trademark_line = "Qorvel, Qorvel Desktop and the names of the Qorvel apps are trademarks of Qorvel Software Ltd.",
    .company_name = "Qorvel Software Ltd.",
    .github_url = std::nullopt,
    .discord_url = std::nullopt,
    .launcher_id = "qolauncher",
    .launcher_icon_uri = "bytes://qorvel/qolauncher.svg",
    .launcher_icon_svg = icon_svg("qolauncher"),
    .launcher_icon_scale = 1.0f,
    .launcher_icon_built_in = true,
    .publishable = true,
};

// With the built-in profile, "qomail" gives "com.qorvel.qomail", while an id without an entry, say
// "demo", gives "ai.vendrel.demo". The result owns its text and does not depend on the profile's
// storage.
std::string product_app_id(const BrandProfile& profile, const ProfileProduct& product) {
  for (const auto& entry : profile.app_ids) {
    // The comparison is exact, including letter case. A matching entry ends the search even when
    // its application id is empty, so the fallback covers a missing entry and not a blank one.
    if (entry.id == product.id) return std::string(entry.app_id);
  }
  return fmt::format("ai.vendrel.{}", product.id);
}

// The copy is shallow: its id, address and picture bytes are still views into the storage behind
// the profile. That lets the catalogue place a built-in icon in a published profile without
// duplicating the picture, since the built-in data is static.
std::optional<ProfileIcon> product_icon(const BrandProfile& profile, std::string_view id) {
  for (const auto& icon : profile.icons) {
    if (icon.id == id) return icon;
  }
  // Callers must handle this case: a published profile has no icon for a product that is unknown
  // to the built-in tables and whose cached icon is absent or fails its check.
  return std::nullopt;
}

}  // namespace qo::core
