// Per-user AppImage installs: the verified download is copied into the home
// folder's "Applications", older copies of the same product there are
// deleted, and the app gets its menu icon and desktop entry. Only placing the
// file can fail an install; icons and entries that cannot be written are
// logged and left out of the record. An entry that belongs to another program
// is never replaced.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "core/brand_profile.h"
#include "core/catalog.h"
#include "core/install_types.h"
#include "native/install/detection.h"
#include "native/install/records.h"

namespace qo::native::install {

struct PlacedAppImage {
  std::filesystem::path path;                // the AppImage in place
  std::vector<std::filesystem::path> older;  // older copies to delete, in path order

  friend bool operator==(const PlacedAppImage&, const PlacedAppImage&) = default;
};

// Whether the last component is an ordinary name whose extension (after its
// last ".", which is not its first character) is "appimage" in any case.
bool has_appimage_name(const std::filesystem::path& path);

// Copies `source` (left where it is) to <home>/Applications/<file_name>
// through the hidden sibling ".<file_name>.partial", made executable (0755)
// and synced before it replaces a file of that name. Then lists the
// product's other AppImage files, for `remove_older_appimages`: those
// `list_placed_appimages` finds and, for a `Recorded` copy, its location; a
// file whose name does not end in ".AppImage" (any case) or a folder is never
// one. Nothing else is deleted here, so the menu entry keeps starting an
// existing copy until the new one is written. Fails
// with "no home folder", "Unsafe AppImage file name" (not one plain path
// component), "couldn't create {folder} ({reason})", "couldn't copy the
// AppImage ({reason})", the system error text of the permission change, or
// "couldn't put the AppImage in place ({reason})"; a ".partial" file left by a
// failed step stays.
Expected<PlacedAppImage, std::string> place_appimage(const core::ProfileProduct& product,
                                                     const std::filesystem::path& source, std::string_view file_name,
                                                     const std::optional<InstalledCopy>& installed);

// Writes the product's menu icon and desktop entry for `placed` under
// `user_data_home` and returns the new install record (no administrator
// rights), whose files are what was written: the icon, then the entry. The
// built-in icon is written where none exists or where `previous` lists it; an
// existing entry is replaced only when it is ours or starts the placed
// AppImage or one of the older copies. Never fails: what cannot be written
// is logged and skipped.
Record write_menu_entry(const core::ProfileProduct& product, const Record* previous, std::string_view version,
                        core::PackageKind kind, const PlacedAppImage& placed,
                        const core::BrandProfile& profile = core::active_brand_profile());

// Deletes the older copies of `placed`, once its menu entry is written, and
// returns those deleted; one that cannot be deleted stays, silently.
std::vector<std::filesystem::path> remove_older_appimages(const PlacedAppImage& placed);

}  // namespace qo::native::install
