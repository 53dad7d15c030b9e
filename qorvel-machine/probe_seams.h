// The seams through which the probes see the computer: its files (under a
// system root, "/" or a fixture tree), the environment, the command runner,
// the system-information reader and the working folder. `ProbeSystem::real()`
// is this computer; tests build one over a fixture tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qo::machine {

// System paths such as "/etc/os-release", read below a root folder.
class SystemRoot {
 public:
  explicit SystemRoot(std::filesystem::path base = "/");

  // The bytes of a regular file (links followed), or nothing when it is
  // missing, not regular, unreadable or longer than `limit`.
  std::optional<std::string> read(std::string_view system_path, std::size_t limit) const;

  struct Entry {
    std::string name;       // raw bytes of the name
    bool readable = true;   // false: the listing failed at this point
  };
  // The entries of a folder (without "." and ".."), or nothing when it cannot be listed.
  std::optional<std::vector<Entry>> list(std::string_view system_path) const;

  // Whether the file information of a path can be read (links followed).
  bool has_file_info(std::string_view system_path) const;

  // The last component of the path with every link resolved.
  std::optional<std::string> real_name(std::string_view system_path) const;

  const std::filesystem::path& base() const { return base_; }

 private:
  std::filesystem::path host_path(std::string_view system_path) const;
  std::filesystem::path base_;
};

// Reads one environment variable; nothing when unset.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;
EnvironmentReader process_environment();
EnvironmentReader fixed_environment(std::map<std::string, std::string, std::less<>> variables);

// Runs a named tool with the contract of `run_probe_command`.
using ProbeRunner = std::function<std::optional<std::string>(
    std::string_view program, const std::vector<std::string>& args, std::vector<std::string>& notes)>;
// Runs tools for real, looked up on the PATH that `env` gives (the system's
// default path when it gives none).
ProbeRunner search_path_runner(EnvironmentReader env);

// What the platform's system-information reader reports.
struct SystemInfo {
  std::uint64_t total_memory_bytes = 0;
  std::size_t logical_processors = 0;
  std::optional<std::size_t> physical_cores;
  std::vector<std::string> mount_points;  // in the system's mount order
  // Space unprivileged users may still fill on the volume mounted there.
  std::function<std::optional<std::uint64_t>(const std::string& mount_point)> available_bytes;
};
using SystemInfoReader = std::function<SystemInfo()>;
// This computer's memory, processors and free space, with the mount table
// and processor topology read below `root`. The mount points always include
// "/", measured with the root folder's own figures when the table lists none for it.
SystemInfoReader real_system_info(SystemRoot root = SystemRoot("/"));

// The process's working folder; nothing when it cannot be read.
using WorkingFolder = std::function<std::optional<std::string>()>;
WorkingFolder process_working_folder();

// The C library of this process in getconf's "GNU_LIBC_VERSION" form
// ("glibc 2.36"); nothing when it cannot say.
using LibcVersionReader = std::function<std::optional<std::string>()>;
LibcVersionReader process_libc_version();

struct ProbeSystem {
  SystemRoot root;
  EnvironmentReader env;
  ProbeRunner run;
  SystemInfoReader system_info;
  WorkingFolder working_folder;
  // Empty for a fixture tree, whose C library this process cannot tell.
  LibcVersionReader libc_version;

  // This computer.
  static ProbeSystem real();
};

}  // namespace qo::machine
