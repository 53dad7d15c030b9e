/*
 * Connects the probes to the running Linux system through plain system calls. SystemRoot maps
 * system paths below a base folder and does the file work; the free functions return closures that
 * own what they need and do their work only when called. ProbeSystem::real ties them together over
 * "/" and the process environment. Failures come back as empty optionals, or as zero for memory
 * and processor counts.
 */
#include "qorvel-machine/probe_seams.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

#include "base/saturating.h"
#include "qorvel-machine/probe_command.h"
#include "core/unicode_text.h"

namespace qo::machine {
namespace {

constexpr std::size_t kTopologyFileLimit = 64;
constexpr std::size_t kMountInfoLimit = 4 * 1024 * 1024;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Mount points in mountinfo escape blanks, tabs, line feeds and backslashes
// as a backslash and three octal digits.
std::string unescape_mount_point(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Needs three characters after the backslash. "\040" gives 0*64 + 4*8 + 0 = 32, a blank. The
    // first digit stops at 3 so that the sum stays within one byte (3*64 + 7*8 + 7 = 255). A
    // backslash that starts no such code is copied as it is.
    if (field[i] == '\\' && field.size() - i > 3) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        // The loop's own step adds the fourth character of the code.
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<std::string> read_mount_points(const SystemRoot& root) {
  std::vector<std::string> points;
  // A table that cannot be read, or is over the limit, counts as empty, which leaves "/" as the
  // only mount point.
  const std::string table = root.read("/proc/self/mountinfo", kMountInfoLimit).value_or(std::string());
  for (std::string_view line : core::split_lines(table)) {
    // Fields: id, parent id, major:minor, root, mount point, ...
    std::size_t start = 0;
    // Steps over four blanks to reach the fifth field. In "25 1 8:2 / /home rw" start moves to 3,
    // 5, 9 and 11, where "/home" begins. A line with too few fields ends at npos and is skipped.
    for (int k = 0; k < 4 && start != std::string_view::npos; ++k) {
      const std::size_t space = line.find(' ', start);
      start = space == std::string_view::npos ? space : space + 1;
    }
    if (start == std::string_view::npos) continue;
    const std::size_t end = line.find(' ', start);
    const std::string_view field = line.substr(start, end == std::string_view::npos ? end : end - start);
    if (!field.empty()) points.push_back(unescape_mount_point(field));
  }
  // In a chroot the root folder is often no mount point of its own, so the
  // table names no volume that holds it; the root's own figures stand in.
  if (std::find(points.begin(), points.end(), "/") == points.end()) points.insert(points.begin(), "/");
  return points;
}

std::optional<std::size_t> count_physical_cores(const SystemRoot& root) {
  const auto entries = root.list("/sys/devices/system/cpu");
  if (!entries) return std::nullopt;
  // Threads of one core share the same pair of package and core id, so the set holds each core
  // once: 8 logical processors with 2 threads per core give 4. The package belongs in the pair
  // because core ids can repeat between packages.
  std::set<std::pair<std::string, std::string>> cores;
  for (const auto& e : *entries) {
    // Only "cpu" followed by digits is a processor; this leaves out neighbours such as "cpufreq"
    // and "cpuidle".
    if (!e.readable || e.name.size() < 4 || e.name.compare(0, 3, "cpu") != 0) continue;
    bool digits = true;
    for (std::size_t i = 3; i < e.name.size(); ++i) digits = digits && core::is_ascii_digit(e.name[i]);
    if (!digits) continue;
    const std::string base = "/sys/devices/system/cpu/" + e.name + "/topology/";
    auto package = root.read(base + "physical_package_id", kTopologyFileLimit);
    auto core = root.read(base + "core_id", kTopologyFileLimit);
    if (!package || !core) continue;
    cores.emplace(std::string(core::trim_unicode_white_space(*package)), std::string(core::trim_unicode_white_space(*core)));
  }
  // No readable topology means an unknown count, never zero cores.
  if (cores.empty()) return std::nullopt;
  return cores.size();
}

}  // namespace

SystemRoot::SystemRoot(std::filesystem::path base) : base_(std::move(base)) {}

// The leading slashes have to go: joining a filesystem path with an absolute one drops the left
// side, so "/etc" would leave the base folder.
std::filesystem::path SystemRoot::host_path(std::string_view system_path) const {
  while (!system_path.empty() && system_path.front() == '/') system_path.remove_prefix(1);
  return base_ / std::filesystem::path(std::string(system_path));
}

std::optional<std::string> SystemRoot::read(std::string_view system_path, std::size_t limit) const {
  const auto path = host_path(system_path);
  // System files are often links (/etc/os-release is one), so links are followed here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on every way out of the function below this point.
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  struct stat st {};
  // Asks the open descriptor, so the file tested is the one that is read. O_NONBLOCK let the open
  // return at once even for a pipe without a writer, which is refused here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  // Reading up to one byte past the limit tells a file that just fits from one that is too long: a
  // limit of 64 gives a cap of 65. The size from fstat would not do, since files in /proc usually
  // report 0. SIZE_MAX is kept as it is because adding 1 would wrap to 0.
  const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  char buffer[16384];
  while (out.size() < cap) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, cap - out.size()));
    // An interrupted read is tried again; any other error drops what was read so far, so no
    // partial text gets out.
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  if (out.size() > limit) return std::nullopt;
  return out;
}

std::optional<std::vector<SystemRoot::Entry>> SystemRoot::list(std::string_view system_path) const {
  const auto path = host_path(system_path);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return std::nullopt;
  std::vector<Entry> entries;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared before the call,
    // tells them apart. On an error the entries already found are kept and a nameless unreadable
    // one marks the break.
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (d == nullptr) {
      if (errno != 0) entries.push_back(Entry{{}, false});
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(Entry{std::string(name), true});
  }
  return entries;
}

// Follows links, so a link whose target is missing gives false.
bool SystemRoot::has_file_info(std::string_view system_path) const {
  struct stat st {};
  return ::stat(host_path(system_path).c_str(), &st) == 0;
}

std::optional<std::string> SystemRoot::real_name(std::string_view system_path) const {
  // With a null buffer realpath allocates the result itself, so it must be released with free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(host_path(system_path).c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  const std::string_view full = resolved.get();
  const std::size_t slash = full.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? full : full.substr(slash + 1);
  // The root folder resolves to "/", which has no last component.
  if (last.empty()) return std::nullopt;
  return std::string(last);
}

EnvironmentReader process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The view need not end in a zero, which getenv requires, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

EnvironmentReader fixed_environment(std::map<std::string, std::string, std::less<>> variables) {
  return [vars = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    // The map's std::less<> lets find take the view without building a string.
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

ProbeRunner search_path_runner(EnvironmentReader env) {
  return [env = std::move(env)](std::string_view program, const std::vector<std::string>& args,
                                std::vector<std::string>& notes) {
    auto path = env ? env("PATH") : std::nullopt;
    // A PATH that is not UTF-8 is treated as unset, so the system's default path is searched.
    if (path && !core::is_utf8(*path)) path.reset();
    return run_probe_command(program, args, notes, path ? std::optional<std::string_view>(*path) : std::nullopt);
  };
}

SystemInfoReader real_system_info(SystemRoot root) {
  return [root = std::move(root)] {
    SystemInfo info;
    struct sysinfo si {};
    if (::sysinfo(&si) == 0) {
      // totalram counts units of mem_unit bytes: 4194304 units of 4096 bytes are 16 GiB. If
      // sysinfo fails the total stays 0.
      info.total_memory_bytes = sat_mul(static_cast<std::uint64_t>(si.totalram), si.mem_unit);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, which must not be turned into a huge unsigned count.
    info.logical_processors = online > 0 ? static_cast<std::size_t>(online) : 0;
    info.physical_cores = count_physical_cores(root);
    info.mount_points = read_mount_points(root);
    // The mount point goes to statvfs as it stands, without the base folder of root in front.
    info.available_bytes = [](const std::string& mount_point) -> std::optional<std::uint64_t> {
      struct statvfs sv {};
      if (::statvfs(mount_point.c_str(), &sv) != 0) return std::nullopt;
      // f_bavail leaves out the blocks reserved for privileged users, and it counts in units of
      // f_frsize.
      return sat_mul(static_cast<std::uint64_t>(sv.f_bavail), static_cast<std::uint64_t>(sv.f_frsize));
    };
    return info;
  };
}

WorkingFolder process_working_folder() {
  return []() -> std::optional<std::string> {
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
      if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
        buffer.resize(std::char_traits<char>::length(buffer.c_str()));
        return buffer;
      }
      // Only a buffer that is too small is worth another try. Doubling from 4096 bytes, the last
      // attempt is made with 2 MiB.
      if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
      buffer.resize(buffer.size() * 2);
    }
  };
}

LibcVersionReader process_libc_version() {
  return []() -> std::optional<std::string> {
#ifdef _CS_GNU_LIBC_VERSION
    const std::size_t size = ::confstr(_CS_GNU_LIBC_VERSION, nullptr, 0);
    if (size <= 1) return std::nullopt;
    std::string version(size, '\0');
    // The second call must report the same size as the first, or the text may be cut short.
    if (::confstr(_CS_GNU_LIBC_VERSION, version.data(), size) != size) return std::nullopt;
    version.resize(size - 1);
    return version;
#else
    return std::nullopt;
#endif
  };
}

ProbeSystem ProbeSystem::real() {
  auto env = process_environment();
  // The values follow the order in which ProbeSystem declares its members. The runner gets its own
  // copy of env, so tools are looked up on the PATH of the same environment.
  return ProbeSystem{SystemRoot("/"), env, search_path_runner(env), real_system_info(),
                     process_working_folder(), process_libc_version()};
}

}  // namespace qo::machine
