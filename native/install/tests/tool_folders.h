// Points the folders that root tools are taken from at a test's own folders.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "native/install/system_root.h"

namespace qo::native::install {

class ScopedToolFolders {
 public:
  explicit ScopedToolFolders(std::vector<std::filesystem::path> folders)
      : old_(set_system_tool_folders(std::move(folders))) {}
  ~ScopedToolFolders() { set_system_tool_folders(std::move(old_)); }
  ScopedToolFolders(const ScopedToolFolders&) = delete;
  ScopedToolFolders& operator=(const ScopedToolFolders&) = delete;

 private:
  std::vector<std::filesystem::path> old_;
};

}  // namespace qo::native::install
