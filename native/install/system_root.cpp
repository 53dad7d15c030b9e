#include "native/install/system_root.h"

#include <mutex>
#include <string>
#include <utility>

namespace qo::native::install {
namespace {

std::mutex root_mutex;
std::filesystem::path& root() {
  static std::filesystem::path value = "/";
  return value;
}

}  // namespace

std::filesystem::path system_path(std::string_view absolute_path) {
  std::filesystem::path base;
  {
    const std::lock_guard lock(root_mutex);
    base = root();
  }
  if (base == "/") return std::filesystem::path(absolute_path);
  while (!absolute_path.empty() && absolute_path.front() == '/') absolute_path.remove_prefix(1);
  return base / absolute_path;
}

std::filesystem::path set_system_root(std::filesystem::path new_root) {
  const std::lock_guard lock(root_mutex);
  return std::exchange(root(), std::move(new_root));
}

}  // namespace qo::native::install
