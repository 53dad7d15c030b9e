/*
 * Starts installed apps and deals with running ones through outside tools. Opening first tries the
 * routes of a publishable profile, the vault product and the install records; what is left is
 * sorted by open_road and started in one of four ways. Finding a running app means searching
 * process command lines for its path, so both the running check and the window switch depend on
 * pgrep_pattern to have that path taken literally. The switch then matches the process ids found
 * against the window manager's list. The refusal texts at the end serve callers that must not
 * touch an app while it is open.
 */
#include "native/install/open_app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/utf8.h"
#include "core/unicode_text.h"
#include "native/install/process.h"
#include "native/install/system_root.h"

// Declared outside the namespaces on purpose: inside one it would name a different variable and
// not the C library's.
extern char** environ;

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "kestrum_launcher_native::qo_app_open";
constexpr std::string_view kInstallManifestFile = "installed.json";
// The characters with a meaning in extended regular expressions, the backslash included. The
// doubled backslash is one character in the set.
constexpr std::string_view kPgrepSpecialCharacters = "$()*+.?[\\]^{|}";

// "/opt/App (1)/a.b" becomes "/opt/App \(1\)/a\.b". Unescaped, the brackets would form a group, so
// the pattern would look for "App 1" and miss the real path. The reserve covers the worst case,
// every character escaped.
std::string pgrep_pattern(std::string_view path) {
  std::string pattern;
  pattern.reserve(path.size() * 2);
  for (const char c : path) {
    if (kPgrepSpecialCharacters.find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// Links followed, as the program will be found when it starts.
bool exists_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The path in lexical normal form without a trailing separator, so that
// "/a/b/" and "/a/./b" compare equal to "/a/b".
fs::path normal_form(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  // Normalizing keeps a trailing separator as an empty file name, so "/a/b/" still needs its
  // parent path, "/a/b". The root "/" has no relative part and is left alone.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// Whether `path` lies below `folder`, comparing whole components of both
// normal forms: "/data/apps-old/x" is not inside "/data/apps".
bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path inner = normal_form(path);
  const fs::path outer = normal_form(folder);
  // For "/d/apps/x" and "/d/apps" the loop uses up "/", "d" and "apps", and `at` stops on "x":
  // inside. Only text is compared, so links are not resolved, while "/d/apps/../x" has already
  // become "/d/x" and fails.
  auto at = inner.begin();
  for (const auto& component : outer) {
    if (at == inner.end() || *at != component) return false;
    ++at;
  }
  // Nothing left over means both paths are equal, and a folder does not lie inside itself.
  return at != inner.end();
}

// This process's environment with `variables` set, replacing any earlier value.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, fs::path>>& variables) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    // Old entries are dropped, not just followed by new ones: with two HOME entries a program's
    // lookup would commonly find the first, the old one.
    const bool replaced =
        std::any_of(variables.begin(), variables.end(), [&](const auto& v) { return v.first == name; });
    if (!replaced) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value.string());
  return entries;
}

// Links the user's plug-in folders into the private home, so the app still
// finds its plug-ins. Best effort: nothing here fails the start.
void link_plugin_folders(const fs::path& home) {
  const auto user_home = user_home_dir();
  if (!user_home || normal_form(*user_home) == normal_form(home)) return;
  for (const auto name : kPluginFolderNames) {
    const fs::path link = home / name;
    struct stat st {};
    // Anything at all there, a dangling link too, is the app's own.
    if (::lstat(link.c_str(), &st) == 0 || errno != ENOENT) continue;
    const fs::path target = *user_home / name;
    // stat follows links, so a plug-in folder that is itself a link to a folder counts. A missing
    // target gets no link, which would only dangle.
    if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::error_code ignored;
    fs::create_directory_symlink(target, link, ignored);
  }
}

// Starts a copy of the launcher's own apps folder with HOME and the XDG
// folders inside its private home; never through the sandbox escape, as the
// private home is a folder of the launcher's.
Expected<void, std::string> start_with_private_home(const ProfileProduct& product, const fs::path& program,
                                                    const LauncherDirs& dirs) {
  auto home = product_home_dir(dirs.data, product.id);
  if (!home) return fail(std::move(home.error()));
  const auto variables = private_home_environment(*home);
  for (const auto& [name, folder] : variables) {
    // HOME needs no call of its own, since creating a folder below it creates the missing parents
    // too.
    if (name == "HOME") continue;
    std::error_code ignored;
    fs::create_directories(folder, ignored);
  }
  // After the folders above, because a link can only be made in a folder that exists.
  link_plugin_folders(*home);

  ChildCommand command;
  command.program = program.string();
  scrub_appimage_env(command);
  command.environment = environment_with(variables);
  // A bare program name has no parent, and the working folder then stays unset.
  if (program.has_parent_path()) command.working_folder = program.parent_path().string();
  return spawn_detached(std::move(command));
}

// Which road opening takes by the copy's kind.
enum class OpenRoad : std::uint8_t { DefaultOpener, Flatpak, PrivateHome, Program };

OpenRoad open_road(const InstalledCopy& copy, const LauncherDirs& dirs) {
  switch (copy.kind) {
    case CopyKind::MacApplication:
      return OpenRoad::DefaultOpener;
    case CopyKind::FlatpakApp:
      return OpenRoad::Flatpak;
    case CopyKind::Recorded:
      // Where the recorded copy lies decides: under <data>/apps it gets a private home, anywhere
      // else it starts with the user's own.
      if (lies_inside(copy.location, dirs.data / "apps")) return OpenRoad::PrivateHome;
      return OpenRoad::Program;
    default:
      return OpenRoad::Program;
  }
}

// The steps of a switch that can fail, each failure as its bare reason.
Expected<void, std::string> raise_window(const ProfileProduct& product, const std::string& path) {
  // Asked first, so that without wmctrl no process search is run for nothing.
  if (!find_wmctrl()) return fail(std::string("wmctrl is not installed, so the launcher cannot raise windows here"));
  if (!is_valid_utf8(path)) return fail(std::string("the installed path is not valid Unicode"));
  // "-f" searches whole command lines, and "--" keeps a path that begins with "-" from being read
  // as an option. pgrep exits with an error when nothing matches, so that case ends in the text
  // below.
  const auto found = run_command_captured("pgrep", {"-f", "--", pgrep_pattern(path)}, kAppQueryTimeLimit);
  if (!found) return fail(fmt::format("{} is no longer running", product.name));
  const auto pids = core::split_unicode_white_space(*found);

  const auto windows = run_command_captured("wmctrl", {"-lp"}, kAppQueryTimeLimit);
  if (!windows) return fail(windows.error());
  for (const auto line : core::split_lines(*windows)) {
    // Window id, desktop, process id, then the host and the title.
    const auto words = core::split_unicode_white_space(line);
    // For "0x03a00007  0 4242 host Title", words[0] is the window and words[2], "4242", the
    // process. Ids are compared as text. The size test guards words[2] against short lines.
    if (words.size() < 3 || std::find(pids.begin(), pids.end(), words[2]) == pids.end()) continue;
    // "-i" makes wmctrl take the argument as a window id instead of a title, and "-a" activates
    // it. The first matching window in the list is raised and the rest are left as they are.
    const auto raised = run_command_captured("wmctrl", {"-ia", std::string(words[0])}, kAppQueryTimeLimit);
    if (!raised) return fail(raised.error());
    return {};
  }
  // Also reached when the app has a window that does not announce its process id, which wmctrl
  // lists with 0.
  return fail(fmt::format("{} has no window the window manager reports", product.name));
}

}  // namespace

std::string_view guarded_action_name(GuardedAction action) {
  switch (action) {
    case GuardedAction::Update:
      return "Update";
    case GuardedAction::Rollback:
      return "Rollback";
    case GuardedAction::Remove:
      return "Remove";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

Expected<void, std::string> open_installed_app(const ProfileProduct& product, const InstalledCopy& copy,
                                               const LauncherDirs& dirs, const BrandProfile& profile) {
  if (profile.publishable) {
    if (product.id == kVaultProductId) return open_with_default_app(copy.location);
    // Read afresh on each call, so an install recorded since the last one counts. A product
    // without a record falls through to the roads below.
    const Manifest records = load_install_manifest(dirs.data / kInstallManifestFile);
    if (const auto it = records.find(std::string(product.id)); it != records.end()) {
      return launch_recorded_app(product, it->second, {});
    }
  }
  Expected<void, std::string> started;
  switch (open_road(copy, dirs)) {
    case OpenRoad::DefaultOpener:
      started = open_with_default_app(copy.location);
      break;
    case OpenRoad::Flatpak: {
      ChildCommand command = flatpak_command();
      command.args.emplace_back("run");
      // The app id comes from the profile and the product; the copy's location plays no part on
      // this road.
      command.args.push_back(core::product_app_id(profile, product));
      started = spawn_detached(std::move(command));
      break;
    }
    case OpenRoad::PrivateHome:
      started = start_with_private_home(product, copy.location, dirs);
      break;
    case OpenRoad::Program:
      // Only this road looks for the program beforehand. Its text is returned as it stands,
      // without the "Couldn't open" prefix added below.
      if (!exists_followed(copy.location)) {
        return fail(fmt::format("{} isn't where it was installed ({})", product.name, copy.location));
      }
      started = spawn_app_detached(copy.location, {});
      break;
  }
  if (!started) return fail(fmt::format("Couldn't open {}: {}", product.name, started.error()));
  return {};
}

Expected<void, std::string> launch_recorded_app(const ProfileProduct& product, const Record& record,
                                                const std::vector<std::string>& args) {
  if (auto checked = check_product_id(product.id); !checked) return checked;
  if (!exists_followed(record.path)) return fail(fmt::format("{} is no longer installed", product.name));
  if (record.kind == PackageKind::Dmg) {
    ChildCommand command;
    command.program = system_path(kMacOpenProgram).string();
    command.args.push_back(record.path.string());
    if (!args.empty()) {
      // `open` hands everything after "--args" to the app: "open X.app --args -v" starts X with
      // "-v". Before that mark, "-v" would be read as an option of `open` itself.
      command.args.emplace_back("--args");
      command.args.insert(command.args.end(), args.begin(), args.end());
    }
    scrub_appimage_env(command);
    return spawn_detached(std::move(command));
  }
  return spawn_app_detached(record.path, args);
}

bool is_app_running(const fs::path& program) {
  if (!is_valid_utf8(program.native())) return false;
  std::vector<std::string> args = {"-f", "--", pgrep_pattern(program.native())};
  if (in_flatpak_sandbox()) {
    // Put in front, giving "flatpak-spawn --host pgrep -f -- <pattern>". A pgrep inside the
    // sandbox would see only the sandbox's own processes.
    args.insert(args.begin(), {"--host", "pgrep"});
    return run_command_captured("flatpak-spawn", args, kAppQueryTimeLimit).has_value();
  }
  return run_command_captured("pgrep", args, kAppQueryTimeLimit).has_value();
}

bool find_wmctrl() { return find_in_path("wmctrl").has_value(); }

std::optional<std::string> trim_quotes(std::string_view text) {
  // White space goes first, so that quotes behind it are reached. Blanks inside the quotes stay:
  // `" /a "` gives " /a ", which is then searched for with its blanks.
  text = core::trim_unicode_white_space(text);
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  // Blanks alone are no location: as a pgrep pattern they would match
  // almost any process.
  if (core::trim_unicode_white_space(text).empty()) return std::nullopt;
  return std::string(text);
}

Expected<void, std::string> switch_to_open_app(const ProfileProduct& product, std::string_view location) {
  const auto path = trim_quotes(location);
  if (!path) return fail(fmt::format("{} has no known location to switch to", product.name));
  log::info(kLogTarget, "{}: switch to the open window ({})", product.id, *path);
  // Failures from here on are logged and get the "Couldn't switch" prefix; a missing location was
  // returned above without a log line.
  if (auto raised = raise_window(product, *path); !raised) {
    std::string text = fmt::format("Couldn't switch to {}: {}", product.name, raised.error());
    log::warn(kLogTarget, "{}: {}", product.id, text);
    return fail(std::move(text));
  }
  return {};
}

std::string app_open_text(const ProfileProduct& product, GuardedAction action) {
  switch (action) {
    case GuardedAction::Update:
      return fmt::format("{0} is open. Close {0} to update.", product.name);
    case GuardedAction::Rollback:
      return fmt::format("{0} is open. Close {0} to restore the previous version.", product.name);
    case GuardedAction::Remove:
      return fmt::format("{0} is open. Close {0} to remove it.", product.name);
  }
  return {};
}

std::string app_open_refusal(const ProfileProduct& product, GuardedAction action) {
  // Built once, so the log and the caller hold the same words.
  std::string text = app_open_text(product, action);
  log::warn(kLogTarget, "{}: {} refused: {}", product.id, guarded_action_name(action), text);
  return text;
}

}  // namespace qo::native::install
