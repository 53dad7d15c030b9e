// A throw-away HOME with the XDG folders set, for one test.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qo::testing {

// Creates a fresh folder, points HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
// XDG_CONFIG_HOME and XDG_RUNTIME_DIR into it, and puts everything back (and
// removes the folder) when it goes out of scope.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path data_home() const { return root_ / ".local/share"; }
  std::filesystem::path cache_home() const { return root_ / ".cache"; }
  std::filesystem::path config_home() const { return root_ / ".config"; }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// A temporary folder removed with everything in it at the end of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

// The whole content of a file (empty when it cannot be read), and a file
// written with exactly `bytes`, its folders made first (throws when it cannot be).
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qo::testing
