#include "native/install/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "native/install/desktop_entry.h"
#include "native/install/dirs.h"
#include "native/install/process.h"
#include "native/install/system_error.h"
#include "native/net/replace_file.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

// The AppImage file itself when the launcher runs as one: the running
// program is then a file inside its temporary mount.
Expected<fs::path, std::string> launcher_program(const EnvLookup& env) {
  if (auto appimage = env(kAppImageMarkerVariable)) return fs::path(*appimage);
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("couldn't find this program ({})", system_error_text(ec)));
  return self;
}

std::optional<std::string> autostart_entry_text(const fs::path& program) {
  // The Exec program is quoted like a menu entry's: a bare backslash before a
  // quote is an escape the desktop-entry readers refuse.
  const auto exec = quote_exec_path(program);
  if (!exec) return std::nullopt;
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Qorvel Launcher\n"
      "Comment=Install and update the application suite\n"
      "Exec={} --hidden\n"
      "Icon=ai.vendrel.qolauncher\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      *exec);
}

}  // namespace

Expected<fs::path, std::string> autostart_entry_path(const EnvLookup& env) {
  auto config = user_config_dir(env);
  if (!config) return fail(std::string("no config folder"));
  return *config / "autostart" / kAutostartEntryName;
}

bool autostart_enabled(const EnvLookup& env) {
  auto path = autostart_entry_path(env);
  struct stat st {};
  return path && ::stat(path->c_str(), &st) == 0;
}

Expected<void, std::string> set_autostart(bool on, const EnvLookup& env) {
  auto path = autostart_entry_path(env);
  if (!path) return fail(std::move(path.error()));
  if (!on) {
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
      return fail(fmt::format("couldn't remove {} ({})", path->string(), system_error_text(errno)));
    }
    return {};
  }
  auto program = launcher_program(env);
  if (!program) return fail(std::move(program.error()));
  const auto text = autostart_entry_text(*program);
  if (!text) return fail(fmt::format("{} can't be written into an autostart entry", program->string()));
  return write_file_replacing(*path, *text);
}

}  // namespace qo::native::install
