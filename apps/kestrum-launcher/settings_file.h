// The settings file "app.settings": the window shell's key-value storage, a
// map of texts to texts in the storage folder of the launcher's application
// id. The key "settings" holds the `Settings` record written in a structure
// notation; the shell keeps entries of its own beside it, which the launcher
// never reads and always keeps.
//
// The notation: records "(name:value,...)", bare variant names, quoted texts
// with backslash escapes, decimal integers, true/false, None/Some(value),
// lists "[...]" and maps "{key:value,...}". The writers produce the compact
// form for the record and one entry a line for the file's map; the readers
// also take blanks, "//" and nested "/* */" comments, trailing commas, the
// record's own type name before "(", fields in any order and unknown fields
// with any value.
//
// Everything here runs on the thread that owns the map; nothing is cached.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "ui/state/settings.h"

namespace qo::launcher {

// The file's entries, keys in byte order.
using SettingsMap = std::map<std::string, std::string>;

inline constexpr std::string_view kSettingsAppId = "com.qorvel.qolauncher";
inline constexpr std::string_view kSettingsFileName = "app.settings";
inline constexpr std::string_view kSettingsKey = "settings";
// A larger file is not read: the readers' memory stays bounded by it.
inline constexpr std::size_t kSettingsFileLimit = 8 * 1024 * 1024;
// Deepest nesting of records, lists, maps and Some(...) the readers take.
inline constexpr int kMaxSettingsNesting = 128;

// The data home (XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share) joined with `app_id` less its ASCII whitespace; none
// without a data home.
std::optional<std::filesystem::path> storage_folder(std::string_view app_id);
// "app.settings" in the launcher's storage folder; none without one.
std::optional<std::filesystem::path> settings_file_path();

// The compact text of `settings`. Fails only on a text that is not UTF-8 or
// an enumeration holding a value it does not list.
Expected<std::string, std::string> render_settings(const ui::Settings& settings);
// The record of a compact or hand-written text; fields it lacks take the
// defaults. The error describes the first fault and where it is.
Expected<ui::Settings, std::string> parse_settings(std::string_view text);

// The file's text for `map`: "{", a line feed and one line per entry
// (four blanks, key, ": ", value, ","), then "}"; "{}" for an empty map.
// Fails only on a key or value that is not UTF-8.
Expected<std::string, std::string> render_settings_map(const SettingsMap& map);
// The map of a file's text; of two equal keys the later one holds.
Expected<SettingsMap, std::string> parse_settings_map(std::string_view text);

// The map stored at `path`. A missing, unreadable or non-UTF-8 file, or a
// link, gives an empty map quietly; a file over the limit or whose text is
// not a map of texts gives an empty map and a warning.
SettingsMap read_settings_map(const std::filesystem::path& path);
// The record under "settings", or none when the key is absent or its text is
// not a readable record (logged at debug level).
std::optional<ui::Settings> read_stored_settings(const SettingsMap& map);
// Puts the compact text of `settings` under "settings"; the other entries
// stay. A record that cannot be rendered leaves the map as it was (logged).
void store_settings(SettingsMap& map, const ui::Settings& settings);
// `read_stored_settings` of the map stored at `path`.
std::optional<ui::Settings> load_settings_before_window(const std::filesystem::path& path);

// Replaces the file at `path` with `map`, creating its folder first, through
// the shared atomic writer. The failure text names the path that failed.
Expected<void, std::string> write_settings_text(const std::filesystem::path& path, const SettingsMap& map);
// The launcher's own save: re-reads the file so the shell's entries survive,
// stores `settings` and writes the map; a failure is logged as a warning and
// not retried.
void save_settings_file(const std::filesystem::path& path, const ui::Settings& settings);

}  // namespace qo::launcher
