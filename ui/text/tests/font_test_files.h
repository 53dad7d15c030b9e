// Fixture font files under a test's own root, and the helpers the font
// tests share.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "testing/temp_home.h"
#include "ui/text/font_definitions.h"
#include "ui/text/font_files.h"

namespace qo::ui::testing {

// `bytes` at `path` below `root`, its folders made first; the full path.
inline std::filesystem::path put_font(const std::filesystem::path& root, std::string_view path,
                                      std::string_view bytes) {
  auto full = root / std::filesystem::path(path).relative_path();
  qo::testing::write_file(full, bytes);
  return full;
}

// A symbolic link at `path` below `root` to `target`.
inline std::filesystem::path put_link(const std::filesystem::path& root, std::string_view path,
                                      const std::filesystem::path& target) {
  auto full = root / std::filesystem::path(path).relative_path();
  std::filesystem::create_directories(full.parent_path());
  std::filesystem::create_symlink(target, full);
  return full;
}

inline std::string text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline std::string text_of(const FontBytes& bytes) { return text_of(bytes.bytes()); }

// The machine's font file at `path`, mapped as the window maps its fonts; a
// failed test and empty bytes when it cannot be.
inline std::shared_ptr<const FontBytes> system_font_bytes(const std::filesystem::path& path) {
  auto bytes = map_font_file(path, kMaxFontFileBytes);
  EXPECT_TRUE(bytes.has_value()) << path;
  if (!bytes) return static_font_bytes({});
  return *std::move(bytes);
}

inline std::string tag_text(const FontAxisValue& axis) { return {axis.tag.begin(), axis.tag.end()}; }

}  // namespace qo::ui::testing
