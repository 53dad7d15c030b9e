/*
 * Makes uniquely named temporary folders and deletes them at scope end, and can point the home and
 * XDG variables into one of them meanwhile. The environment is shared by the whole process, so the
 * old values are saved before they are overwritten. Two small helpers read and write whole files
 * as bytes.
 */
#include "testing/temp_home.h"

#include <fstream>
#include <iterator>

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace qo::testing {
namespace {

std::filesystem::path make_temp_folder(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, hence the writable string, and creates the
  // folder with access for its owner only.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

TempDir::TempDir() : root_(make_temp_folder("qo-test-")) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

TempHome::TempHome() : root_(make_temp_folder("qo-home-")) {
  // The folder getters build on root_, which the initializer list has already set.
  const std::pair<const char*, std::filesystem::path> vars[] = {
      {"HOME", root_},
      {"XDG_DATA_HOME", data_home()},
      {"XDG_CACHE_HOME", cache_home()},
      {"XDG_CONFIG_HOME", config_home()},
      {"XDG_RUNTIME_DIR", root_ / "run"},
  };
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name);
    // nullopt records that a variable was unset, which differs from set but empty; the destructor
    // unsets the first and restores the second.
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    std::filesystem::create_directories(value);
    ::setenv(name, value.c_str(), 1);
  }
  // The XDG specification wants the runtime folder accessible to its owner alone (mode 0700).
  std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace qo::testing
