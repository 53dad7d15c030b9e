/*
 * Puts a process into a network namespace where loopback is up and, when a certificate bundle is
 * named, a mount namespace where a longer copy of that bundle covers the original. The order is
 * fixed: unshare, loopback, private mounts, then the bind mount, which is checked for propagation
 * once it exists. An empty text means success at each step, so a failure text is passed up
 * unchanged. in_private_network does all this in a forked child and carries the text back through
 * a pipe, leaving the caller's own namespaces alone.
 */
#include "testing/private_network.h"

#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/unique_fd.h"
#include "testing/temp_home.h"

namespace qo::testing {
namespace {

// A new network namespace starts with loopback down. SIOCSIFFLAGS replaces the whole flag set, so
// the current flags are read first and IFF_UP is added to them.
bool bring_loopback_up() {
  const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0) return false;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  return ::ioctl(fd.get(), SIOCSIFFLAGS, &request) == 0;
}

std::string errno_text(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

struct MountEntry {
  std::string point;
  bool shared = false;
};

// This process's view of its mounts: in a chroot only those under its root.
std::vector<MountEntry> read_mounts() {
  std::vector<MountEntry> mounts;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options;
    if (!(fields >> id >> parent >> device >> root >> point >> options)) continue;
    MountEntry entry{point};
    // Optional tags sit between the mount options and a lone "-". From "41 29 8:1 / /data rw
    // shared:7 - ext4 ..." this yields point "/data" with shared true; without the tag, shared
    // stays false.
    for (std::string tag; fields >> tag && tag != "-";) entry.shared = entry.shared || tag.starts_with("shared:");
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

}  // namespace

std::string make_mounts_private() {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return {};
  // EINVAL here means "/" is not a mount point, as in a chroot, so the visible mounts are handled
  // one by one; any other error is final.
  if (errno != EINVAL) return errno_text("private mounts");
  for (const MountEntry& entry : read_mounts()) {
    // An entry that answers EINVAL is passed over rather than failing the whole step;
    // refuse_shared_mount later tests the one mount that matters.
    if (::mount(nullptr, entry.point.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 && errno != EINVAL) {
      return errno_text(fmt::format("private mount {}", entry.point));
    }
  }
  return {};
}

std::string refuse_shared_mount(const std::filesystem::path& point) {
  const std::vector<MountEntry> mounts = read_mounts();
  // Mounts can be stacked on one point and the newest is listed last, so the search runs from the
  // end.
  const auto last = std::find_if(mounts.rbegin(), mounts.rend(),
                                 [&](const MountEntry& entry) { return entry.point == point.string(); });
  if (last == mounts.rend()) return fmt::format("the bind mount over {} is not listed", point.string());
  // A bind mount placed under a shared parent becomes shared itself, so the tag on the new mount
  // shows whether it propagates.
  if (!last->shared) return {};
  ::umount2(point.c_str(), 0);
  return fmt::format("the bind mount over {} would reach the machine's mounts (its parent is shared)", point.string());
}

namespace {

// Shows `bundle` with `extra` appended, in this mount namespace only. The
// copy is unlinked once mounted: the mount keeps it alive and nothing is
// left behind on the machine.
std::string mount_bundle_copy(const std::filesystem::path& bundle, const std::filesystem::path& extra) {
  const std::string system = read_file(bundle);
  const std::string added = read_file(extra);
  if (system.empty()) return fmt::format("the certificate bundle {} is missing or empty", bundle.string());
  if (added.empty()) return fmt::format("the certificate {} is missing or empty", extra.string());
  std::string copy = system;
  // Without this newline the last line of the bundle and the first line of the added certificate
  // would run together and spoil both.
  if (copy.back() != '\n') copy += '\n';
  copy += added;

  std::string name = (std::filesystem::temp_directory_path() / "qo-ca-bundle-XXXXXX").string();
  // mkstemp replaces the XXXXXX inside `name`, which is then the real path for the mount and the
  // unlink. It creates the file for its owner alone, hence the fchmod to 0644 for programs running
  // as other users.
  const UniqueFd fd(::mkstemp(name.data()));
  if (!fd.valid()) return errno_text("mkstemp");
  const bool written = write_all(fd.get(), copy) && ::fchmod(fd.get(), 0644) == 0;
  std::string failure;
  if (!written) {
    failure = errno_text("writing the bundle copy");
  } else if (::mount(name.c_str(), bundle.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    failure = errno_text(fmt::format("bind mount over {}", bundle.string()));
  }
  ::unlink(name.c_str());
  // Runs only after a successful mount; the earlier failure texts were built before unlink could
  // change errno.
  if (failure.empty()) failure = refuse_shared_mount(bundle);
  return failure;
}

}  // namespace

std::optional<std::filesystem::path> default_ca_bundle() {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::nullopt;
  char* path = nullptr;
  std::optional<std::filesystem::path> out;
  // The string belongs to the curl handle, so it is copied into `out` before the cleanup frees it.
  if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr) out = path;
  curl_easy_cleanup(curl);
  return out;
}

std::string enter_private_network(const PrivateNetworkOptions& options) {
  if (::geteuid() != 0) return "skip: needs root for a network namespace";
  const bool mounts = options.ca_bundle.has_value();
  // The mount namespace is requested only with a bundle; `extra_ca` alone changes nothing. Both
  // flags go into one unshare call, so a refusal leaves the process in its old namespaces.
  const int flags = CLONE_NEWNET | (mounts ? CLONE_NEWNS : 0);
  if (::unshare(flags) != 0) return fmt::format("skip: unshare failed: {}", std::strerror(errno));
  if (!bring_loopback_up()) {
    return fmt::format("skip: the loopback interface cannot be brought up: {}", std::strerror(errno));
  }
  if (!mounts) return {};
  if (std::string failed = make_mounts_private(); !failed.empty()) return failed;
  if (!options.extra_ca) return "a certificate bundle needs the certificate to add";
  return mount_bundle_copy(*options.ca_bundle, *options.extra_ca);
}

std::string in_private_network(const std::function<std::string()>& body, const PrivateNetworkOptions& options) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(out[0]);
    // The body runs only when entering gave an empty text; otherwise that text is the result.
    // _exit then skips the exit handlers and stdio buffers inherited from the parent, and status 3
    // reports a result that could not be written.
    std::string text = enter_private_network(options);
    if (text.empty()) text = body();
    ::_exit(write_all(out[1], text) ? 0 : 3);
  }
  ::close(out[1]);
  // The parent has closed its write end, or this read would never see the end of the stream.
  // Reading comes before waiting because a child with more text than the pipe holds blocks until
  // someone reads it.
  std::string text = private_network_detail::read_to_end(out[0]);
  ::close(out[0]);
  return private_network_detail::wait_for_child(pid, std::move(text));
}

namespace private_network_detail {

std::string read_to_end(int fd) {
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string wait_for_child(int pid, std::string text) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The number printed is the raw wait status, not the exit code: a child leaving with 3 shows as
  // 768.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fmt::format("child failed (status {})", status);
  return text;
}

}  // namespace private_network_detail
}  // namespace qo::testing
