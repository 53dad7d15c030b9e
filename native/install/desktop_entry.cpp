/*
 * Builds the text and the file paths of a product's menu entry, and reads existing entries back to
 * tell whose they are and what they start. `quote_exec_path` and `desktop_entry_program` are a
 * pair: the reader undoes the writer's layers in reverse, so a change to one needs the other.
 * Entry and icon share the stem that `menu_file_stem` checks. `write_desktop_entry` doesn't repeat
 * that check, so callers get the paths first. Nothing is written to disk here; callers do that
 * with the results.
 */
#include "native/install/desktop_entry.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/utf8.h"
#include "core/unicode_text.h"
#include "native/install/dirs.h"
#include "native/install/menu_icons_data.h"
#include "native/install/process.h"
#include "native/install/system_root.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxAppIdBytes = 255;

// The rendered icon of a product; evaluated at compile time, so the build
// fails when a row has none.
constexpr std::string_view rendered_png(std::string_view id) {
  for (const auto& icon : menu_icon_data::icons) {
    if (icon.id == id) return icon.png;
  }
  throw "no icon in core/builtin/icons for this product";
}

// Follows the rows of `DESKTOP_CATEGORIES`, so a product added there needs an icon as well, while
// an icon without a row is left out.
constexpr std::array<MenuIcon, DESKTOP_CATEGORIES.size()> make_menu_icons() {
  std::array<MenuIcon, DESKTOP_CATEGORIES.size()> icons{};
  for (std::size_t i = 0; i < icons.size(); ++i) {
    icons[i] = {DESKTOP_CATEGORIES[i].id, rendered_png(DESKTOP_CATEGORIES[i].id)};
  }
  return icons;
}

constexpr auto kMenuIcons = make_menu_icons();

// Takes decoded code points, not bytes: "Å" is stored as C3 85, and its second byte alone would
// look like a control character.
bool is_exec_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_app_id_byte(char c) { return is_ascii_alnum(c) || c == '.' || c == '-' || c == '_'; }

// The file name stem of a product's entry and icon: its application id, after
// the product id and the application id are checked.
Expected<std::string, std::string> menu_file_stem(const core::ProfileProduct& product,
                                                  const core::BrandProfile& profile) {
  if (auto checked = check_product_id(product.id); !checked) return fail(std::move(checked.error()));
  std::string app_id = core::product_app_id(profile, product);
  // The empty case needs its own test, since `all_of` is true for empty text. Without a slash the
  // stem can't leave its folder; even ".." only becomes the file name "...desktop".
  if (app_id.empty() || app_id.size() > kMaxAppIdBytes || !std::all_of(app_id.begin(), app_id.end(), is_app_id_byte)) {
    return fail(std::string("Unsafe application identifier"));
  }
  return app_id;
}

// The value of an entry line with its escapes undone.
std::string unescape_desktop_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (const char next = value[++i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 's': out += ' '; break;
      case 't': out += '\t'; break;
      // An escaped backslash becomes one backslash; an unknown escape loses its backslash and
      // keeps the character.
      default: out += next; break;
    }
  }
  return out;
}

// The first argument of an unescaped Exec value; none for a quoted one that
// never closes.
std::optional<std::string> first_exec_argument(std::string_view value) {
  std::string out;
  // Whatever follows the closing quote is ignored: `"/opt/a b" %F` gives `/opt/a b`.
  if (value.starts_with('"')) {
    for (std::size_t i = 1; i < value.size(); ++i) {
      if (value[i] == '"') return out;
      if (value[i] == '\\') {
        if (++i == value.size()) return std::nullopt;
      }
      out += value[i];
    }
    return std::nullopt;
  }
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t next = i;
    // `next` runs ahead and `i` follows only when the character isn't white space, so the result
    // stops before the space.
    const auto c = next_utf8_code_point(value, next);
    if (!c) {
      // A byte that is not UTF-8 is an ordinary character of the program.
      ++i;
      continue;
    }
    if (core::is_unicode_white_space(*c)) break;
    i = next;
  }
  return std::string(value.substr(0, i));
}

// A pair becomes one sign and a single one stays: "%%%" gives "%%".
std::string collapse_percent_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

}  // namespace

// The span only points at the static array above. `constinit` has it ready before any static
// constructor runs.
constinit const std::span<const MenuIcon> BUILTIN_MENU_ICONS = kMenuIcons;

std::optional<std::string_view> builtin_menu_icon(std::string_view product_id) {
  for (const auto& icon : BUILTIN_MENU_ICONS) {
    if (icon.id == product_id) return icon.png;
  }
  return std::nullopt;
}

// A product without a row gets the default categories. An empty window class makes
// `write_desktop_entry` fall back to the application id.
DesktopCategories desktop_categories(const core::ProfileProduct& product) {
  for (const auto& row : DESKTOP_CATEGORIES) {
    if (row.id != product.id) continue;
    DesktopCategories out{std::string(row.categories), std::nullopt};
    if (row.window_class_is_id) out.window_class = std::string(row.id);
    return out;
  }
  return {std::string(kDefaultDesktopCategories), std::nullopt};
}

std::optional<fs::path> user_data_home(const EnvLookup& env) {
  struct stat st {};
  // With the marker file present, the usual data folder is passed over for the host's: the
  // variable if it holds an absolute path, else ".local/share" in the home folder.
  if (::stat(system_path(kSandboxMarkerFile).c_str(), &st) == 0) {
    if (auto host = env(kHostDataHomeVariable); host && host->starts_with('/')) return fs::path(*host);
    auto home = user_home_dir(env);
    if (!home) return std::nullopt;
    return *home / ".local/share";
  }
  return user_data_dir(env);
}

Expected<fs::path, std::string> desktop_entry_path(const fs::path& base, const core::ProfileProduct& product,
                                                   const core::BrandProfile& profile) {
  auto stem = menu_file_stem(product, profile);
  if (!stem) return fail(std::move(stem.error()));
  return base / "applications" / (*stem + ".desktop");
}

// The stem is also the value of the entry's Icon line, which is how the icon theme lookup finds
// this file.
Expected<fs::path, std::string> menu_icon_path(const fs::path& base, const core::ProfileProduct& product,
                                               const core::BrandProfile& profile) {
  auto stem = menu_file_stem(product, profile);
  if (!stem) return fail(std::move(stem.error()));
  return base / "icons/hicolor/128x128/apps" / (*stem + ".png");
}

// Two layers apply: the quoted argument escapes a character with one backslash, and the entry
// value doubles each backslash. So `$` is written as `\\$`, and one backslash as four. A path with
// a control character or invalid UTF-8 gives none.
std::optional<std::string> quote_exec_path(const fs::path& path) {
  const std::string_view text = path.native();
  std::string out = "\"";
  out.reserve(text.size() + 2);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const auto c = next_utf8_code_point(text, i);
    if (!c || is_exec_control(*c)) return std::nullopt;
    switch (*c) {
      case '"':
      case '$':
      case '`':
        out += "\\\\";
        out += static_cast<char>(*c);
        break;
      case '\\': out += "\\\\\\\\"; break;
      case '%': out += "%%"; break;
      // Copies all bytes of the character, two for "é".
      default: out += text.substr(start, i - start); break;
    }
  }
  out += '"';
  return out;
}

// Going byte by byte is enough, as these ASCII values never occur inside a longer UTF-8 character.
// An unescaped line break in a name would start a new line of the entry.
std::string escape_desktop_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::optional<std::string> write_desktop_entry(const core::ProfileProduct& product, const fs::path& program,
                                               bool icon_in_place, const core::BrandProfile& profile) {
  const auto exec = quote_exec_path(program);
  if (!exec) return std::nullopt;
  const std::string app_id = core::product_app_id(profile, product);
  const DesktopCategories categories = desktop_categories(product);
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += fmt::format("Name={}\n", escape_desktop_value(product.name));
  text += fmt::format("Comment={}\n", escape_desktop_value(product.category));
  // `%F` stays outside the quotes as a field code; percent signs of the path itself were doubled.
  text += fmt::format("Exec={} %F\n", *exec);
  if (icon_in_place) text += fmt::format("Icon={}\n", app_id);
  text += "Terminal=false\n";
  text += fmt::format("Categories={}\n", categories.categories);
  text += fmt::format("StartupWMClass={}\n", categories.window_class.value_or(app_id));
  text += kDesktopEntryOwnerLine;
  text += '\n';
  return text;
}

// The whole trimmed line must match, wherever it stands. The legacy line counts only for a
// publishable profile, in any letter case.
bool desktop_entry_is_ours(std::string_view entry_text, const core::BrandProfile& profile) {
  for (const auto line : core::split_lines(entry_text)) {
    const auto trimmed = core::trim_unicode_white_space(line);
    if (trimmed == kDesktopEntryOwnerLine) return true;
    if (profile.publishable && equals_ignoring_ascii_case(trimmed, kLegacyDesktopEntryOwnerLine)) return true;
  }
  return false;
}

// The first Exec line decides, even when it can't be read. For the path `/a$b%` the entry holds
// `"/a\\$b%%"`; unescaping gives `"/a\$b%%"`, taking the argument `/a$b%%`, and collapsing
// `/a$b%`.
std::optional<std::string> desktop_entry_program(std::string_view entry_text) {
  constexpr std::string_view kExecKey = "Exec=";
  for (const auto line : core::split_lines(entry_text)) {
    if (!line.starts_with(kExecKey)) continue;
    auto program = first_exec_argument(unescape_desktop_value(line.substr(kExecKey.size())));
    if (!program) return std::nullopt;
    return collapse_percent_escapes(*program);
  }
  return std::nullopt;
}

}  // namespace qo::native::install
