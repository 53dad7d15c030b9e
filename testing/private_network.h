// A private network for tests: a network namespace of its own with only the
// loopback interface, up, so nothing a test starts can leave the machine and
// fixed ports are free whatever else runs here. Optionally also a mount
// namespace of its own in which the system's certificate bundle carries the
// test certificate authority, so a program trusts the loopback site through
// the system store, with no test switch of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qo::testing {

struct PrivateNetworkOptions {
  // The bundle file the HTTP client reads by default. When set, mounts become
  // private (so nothing reaches the machine's own mount table) and this path
  // shows a copy of the bundle with `extra_ca` appended.
  std::optional<std::filesystem::path> ca_bundle;
  std::optional<std::filesystem::path> extra_ca;
};

// The bundle the HTTP client reads when a program names none, as the client
// itself reports it.
std::optional<std::filesystem::path> default_ca_bundle();

// In a mount namespace of its own, makes the mounts this process sees
// private, so a mount made here cannot reach the machine's. In a chroot the
// root is no mount point of its own: every visible mount is made private
// instead, and each bind mount must then pass `refuse_shared_mount`.
// "" when done, else what failed.
std::string make_mounts_private();

// "" when the mount at `point` (the last one there) does not propagate;
// otherwise it is taken down again, which takes its copies in the parent's
// peers too, and the text says why.
std::string refuse_shared_mount(const std::filesystem::path& point);

// Moves this process into the new namespaces. It must not have started a
// thread yet (the kernel refuses a mount namespace to a threaded process).
// "" when done; "skip: ..." when this machine cannot make the namespaces
// (not root, no namespace support); any other text when a step after them
// failed.
std::string enter_private_network(const PrivateNetworkOptions& options = {});

// Runs `body` in a forked child inside the new namespaces and returns what
// `body` returned; "skip: ..." as above, "child failed ..." when the child
// did not end normally (a sanitizer's report ends it so). Fork it before the
// test starts threads.
std::string in_private_network(const std::function<std::string()>& body, const PrivateNetworkOptions& options = {});

namespace private_network_detail {
// Every byte until the end of the stream.
std::string read_to_end(int fd);
// Reaps `pid`; `text` when it exited with 0, else a "child failed" text.
std::string wait_for_child(int pid, std::string text);
}  // namespace private_network_detail

}  // namespace qo::testing
