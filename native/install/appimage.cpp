#include "native/install/appimage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/log.h"
#include "base/stored_file.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "native/install/desktop_entry.h"
#include "native/install/dirs.h"
#include "native/install/operation_steps.h"
#include "native/install/system_error.h"
#include "native/install/temp_files.h"
#include "native/net/replace_file.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "kestrum_launcher_native::install::linux";
constexpr std::string_view kAppImageFolder = "Applications";
constexpr std::string_view kAppImageExtension = "appimage";

// The asset's file name comes from the channel: it must name one entry of the
// folder and nothing else.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Makes the copied bytes durable before the rename exposes them, so a crash
// cannot leave an empty AppImage under the final name.
std::error_code sync_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return {errno, std::generic_category()};
  return {};
}

// The product's other AppImage files, which go once the new one has its entry.
std::vector<fs::path> list_older_copies(const core::ProfileProduct& product, const fs::path& placed,
                                        const std::optional<InstalledCopy>& installed) {
  std::vector<fs::path> candidates = list_placed_appimages(product);
  if (installed && installed->kind == CopyKind::Recorded) candidates.emplace_back(installed->location);
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  std::vector<fs::path> older;
  for (const auto& candidate : candidates) {
    if (same_path(candidate, placed) || !has_appimage_name(candidate)) continue;
    // A folder that happens to carry the name is no copy.
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    older.push_back(candidate);
  }
  return older;
}

bool listed_in(const Record* record, const fs::path& path) {
  if (record == nullptr) return false;
  return std::any_of(record->files.begin(), record->files.end(),
                     [&](const fs::path& file) { return same_path(file, path); });
}

// Whether an entry may be written at `entry_path`: nothing is there, or what
// is there is ours or starts one of `programs`. A link, a folder, an
// unreadable or over-long file or text that is not UTF-8 is left alone.
bool may_write_entry(const fs::path& entry_path, const PlacedAppImage& placed, const core::BrandProfile& profile) {
  auto text = files::read_file_limited(entry_path, kDesktopEntryReadLimit);
  if (!text) {
    // Nothing is there, also when a file stands where a folder of the path belongs.
    return text.error().kind == files::ReadError::Kind::NotFound ||
           text.error().code == std::errc::not_a_directory;
  }
  if (!is_valid_utf8(*text)) return false;
  if (desktop_entry_is_ours(*text, profile)) return true;
  const auto program = desktop_entry_program(*text);
  if (!program) return false;
  const fs::path started(*program);
  if (same_path(started, placed.path)) return true;
  return std::any_of(placed.older.begin(), placed.older.end(),
                     [&](const fs::path& old) { return same_path(started, old); });
}

// Writes the built-in icon when it may and tells whether an icon is in place.
bool install_menu_icon(const core::ProfileProduct& product, const fs::path& icon_path, const Record* previous,
                       std::vector<fs::path>& files) {
  const auto icon = builtin_menu_icon(product.id);
  std::error_code ec;
  // A dangling link is somebody's file too.
  const bool absent = fs::symlink_status(icon_path, ec).type() == fs::file_type::not_found;
  if (icon && (absent || listed_in(previous, icon_path))) {
    if (auto written = write_file_replacing(icon_path, *icon); !written) {
      log::warn(kLogTarget, "{}: couldn't install the menu icon: {}", product.name, written.error());
      return false;
    }
    files.push_back(icon_path);
    return true;
  }
  // Someone else's icon, or one of ours from before, still shows in the menu.
  return fs::is_regular_file(icon_path, ec);
}

}  // namespace

bool has_appimage_name(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return equals_ignoring_ascii_case(std::string_view(name).substr(dot + 1), kAppImageExtension);
}

Expected<PlacedAppImage, std::string> place_appimage(const core::ProfileProduct& product, const fs::path& source,
                                                     std::string_view file_name,
                                                     const std::optional<InstalledCopy>& installed) {
  const auto home = user_home_dir();
  if (!home) return fail(std::string("no home folder"));
  if (!is_plain_file_name(file_name)) return fail(std::string("Unsafe AppImage file name"));
  const fs::path folder = *home / kAppImageFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("couldn't create {} ({})", folder.string(), system_error_text(ec)));

  const fs::path partial = folder / fmt::format(".{}.partial", file_name);
  const fs::path target = folder / std::string(file_name);
  // A stale ".partial" goes first, so the copy creates its file afresh and
  // never writes through a link left in its place.
  if (::unlink(partial.c_str()) != 0 && errno != ENOENT) ec.assign(errno, std::generic_category());
  if (!ec) fs::copy_file(source, partial, fs::copy_options::none, ec);
  if (!ec) ec = sync_file(partial);
  if (ec) return fail(fmt::format("couldn't copy the AppImage ({})", system_error_text(ec)));
  fs::permissions(partial, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
  if (ec) return fail(system_error_text(ec));
  fs::rename(partial, target, ec);
  if (ec) return fail(fmt::format("couldn't put the AppImage in place ({})", system_error_text(ec)));

  reach_step("AppImage placed");
  return PlacedAppImage{target, list_older_copies(product, target, installed)};
}

Record write_menu_entry(const core::ProfileProduct& product, const Record* previous, std::string_view version,
                        core::PackageKind kind, const PlacedAppImage& placed, const core::BrandProfile& profile) {
  std::vector<fs::path> files;
  const auto finish = [&] { return new_install_record(version, kind, placed.path, std::move(files), false); };

  const auto base = user_data_home();
  if (!base) return finish();
  auto icon_path = menu_icon_path(*base, product, profile);
  auto entry_path = desktop_entry_path(*base, product, profile);
  if (!icon_path || !entry_path) {
    log::warn(kLogTarget, "{}: couldn't add the menu entry: {}", product.name,
              icon_path ? entry_path.error() : icon_path.error());
    return finish();
  }

  const bool icon_in_place = install_menu_icon(product, *icon_path, previous, files);
  const auto entry = write_desktop_entry(product, placed.path, icon_in_place, profile);
  if (!entry) {
    log::warn(kLogTarget, "{}: {} can't be written into a menu entry; skipping it", product.name,
              placed.path.string());
    return finish();
  }
  if (!may_write_entry(*entry_path, placed, profile)) {
    log::info(kLogTarget, "{}: leaving the existing menu entry {} alone", product.name, entry_path->string());
    return finish();
  }
  if (auto written = write_file_replacing(*entry_path, *entry); !written) {
    log::warn(kLogTarget, "{}: couldn't add the menu entry: {}", product.name, written.error());
  } else {
    files.push_back(*entry_path);
    reach_step("menu entry written");
  }
  return finish();
}

std::vector<fs::path> remove_older_appimages(const PlacedAppImage& placed) {
  std::vector<fs::path> removed;
  for (const auto& older : placed.older) {
    // unlink, not remove: a folder put there meanwhile is no copy either.
    if (::unlink(older.c_str()) != 0) continue;
    removed.push_back(older);
    reach_step("older copy removed");
  }
  return removed;
}

}  // namespace qo::native::install
