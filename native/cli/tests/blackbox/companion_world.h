// The companion as its user runs it: the built `qolauncher-cli` started as a
// child with a home of its own, its two output streams read whole, over a
// loopback download site that serves a channel signed with the build's own
// key, its manifests, its download catalogue and small AppImage programs.
//
// The test process lives in private network and mount namespaces (see
// blackbox_main.cpp): only the loopback interface exists, and the system's
// certificate bundle carries the test authority, so the program trusts the
// site through the system store and nothing it does leaves the machine.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/catalog.h"
#include "native/install/records.h"
#include "testing/channel_documents.h"
#include "testing/channel_fixtures.h"
#include "testing/temp_home.h"
#include "testing/test_signer.h"

namespace qo::cli::test {

namespace fs = std::filesystem;

// What the process set-up of this test program reported: "" when the private
// namespaces are in place, "skip: ..." when this machine cannot make them.
const std::string& private_network_state();
// The certificate bundle the HTTP client reads when a program names none.
const fs::path& ca_bundle_path();

// The built program.
std::string_view companion_program();

// Variables a run adds to, or (with nothing) removes from, the standard ones.
using Env = std::map<std::string, std::optional<std::string>>;

// What a finished run left.
struct Finished {
  bool exited = false;  // by exit(), not by a signal or the time limit
  int code = -1;        // the exit status, or the signal number
  std::string out;      // standard output, whole
  std::string err;      // standard error, whole
};

// "exit 3, stdout ..., stderr ..." for a failure message.
std::string describe(const Finished& run);

struct StartOptions {
  // The standard output pipe is closed before the program writes to it, as a
  // reader that has gone away leaves it.
  bool close_stdout = false;
};

// A started program; its output is read on a thread of its own.
class Started {
 public:
  Started(std::vector<std::string> args, std::vector<std::string> environment, const fs::path& working_folder,
          StartOptions options);
  ~Started();
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  // Waits for the end within `limit`; a run still going then is killed and
  // reported as not exited.
  Finished finish(std::chrono::seconds limit);
  // Whether the program has ended, without reaping it.
  bool ended() const;
  // Standard error so far.
  std::string err_so_far() const;

 private:
  void read_streams();

  pid_t pid_ = -1;
  std::string start_failure_;
  int out_fd_ = -1;
  int err_fd_ = -1;
  mutable std::mutex mutex_;
  std::string out_, err_;
  std::atomic<bool> stop_reading_{false};
  std::atomic<bool> streams_ended_{false};
  std::thread reader_;
};

inline constexpr std::chrono::seconds kRunLimit{120};
inline constexpr std::string_view kGateWarning =
    "WARNING: Unsigned test channel — local testing only. Payload size and SHA-256 are still verified. An invalid "
    "supplied signature is always refused.\n";

// A home, a site and the runs of the program over them.
class CompanionWorld {
 public:
  CompanionWorld();
  CompanionWorld(const CompanionWorld&) = delete;
  CompanionWorld& operator=(const CompanionWorld&) = delete;

  const fs::path& home() const { return home_.path(); }
  fs::path data_dir() const { return home() / ".local/share/qolauncher"; }
  fs::path log_dir() const { return data_dir() / "logs"; }

  // The environment of a run: PATH, the home and its XDG folders, the
  // sanitizers' options, QOLAUNCHER_FEED naming the site; then `extra`.
  std::vector<std::string> environment(const Env& extra = {}) const;
  Finished run(std::vector<std::string> args, const Env& extra = {}, std::chrono::seconds limit = kRunLimit);
  std::unique_ptr<Started> start(std::vector<std::string> args, const Env& extra = {}, StartOptions options = {});

  // Publishes an AppImage of `version` ("1.0.2": upstream 1.0.0, revision 2)
  // for the product, lists every product published so far in the site's
  // catalogue and signs the index again. `bytes` replaces the program.
  void publish(std::string_view id, std::string_view version, std::optional<std::string> bytes = std::nullopt);
  // The release `publish` makes, for a caller that adds to it (release
  // notes, say) before handing it to the second form.
  static native::test::ChannelRelease release_of(std::string_view id, std::string_view version);
  void publish(const native::test::ChannelRelease& release);
  // The site's path of that AppImage, and the program it holds by default:
  // "--version" prints "{id} {version}" without a line feed, "--stay" runs
  // until it is killed.
  static std::string artifact_path(std::string_view id, std::string_view version);
  static std::string program_of(std::string_view id, std::string_view version);
  // Writes the site's index and its signature again, as published.
  void sign_again();

  // Serves `products` as the core repository document "/qorvel.json",
  // signed with the build's key, with icons on the site. The variables that
  // make a run read it: the override and the unsigned-channel gate (the
  // command line then needs "--allow-unsigned" too).
  void publish_repository(std::vector<core::RepositoryProduct> products);
  Env repository_env() const;

  // The install records on disk (empty when there is no file).
  native::install::Manifest records() const;

  native::test::LoopbackSite& site() { return site_; }
  native::test::ChannelDocuments& channel() { return channel_; }
  const qo::testing::TestSigner& signer() const { return *signer_; }
  std::int64_t now() const { return now_; }

 private:
  qo::testing::TempDir home_;
  std::int64_t now_;
  native::test::LoopbackSite site_;
  std::unique_ptr<qo::testing::TestSigner> signer_;
  native::test::ChannelDocuments channel_;
  std::vector<std::string> published_;
};

// Holds every request of the site whose path `match` accepts until released
// or until `at_most` has passed, and then serves it as usual; the client may
// have given up by then. Set up before the program starts.
class HeldRequests {
 public:
  HeldRequests(native::test::LoopbackSite& site, std::function<bool(std::string_view path)> match,
               std::chrono::seconds at_most);
  ~HeldRequests();
  HeldRequests(const HeldRequests&) = delete;
  HeldRequests& operator=(const HeldRequests&) = delete;

  // Waits until at least `count` such requests have come.
  bool wait_until_asked(int count, std::chrono::seconds limit);
  int asked() const;
  // When the last such request came; none before the first.
  std::optional<std::chrono::steady_clock::time_point> last_asked() const;
  void release();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    int asked = 0;
    std::optional<std::chrono::steady_clock::time_point> last_asked;
    bool released = false;
  };
  native::test::LoopbackSite& site_;
  std::shared_ptr<State> state_;
};

// The fixture of every case that runs the program: skips when this machine
// cannot make the namespaces.
class CompanionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::unique_ptr<CompanionWorld> world_;
};

// The built-in catalogue's products with these ids, in this order.
std::vector<core::RepositoryProduct> builtin_products(const std::vector<std::string_view>& ids);

// The lines of a text, without their line feeds.
std::vector<std::string> lines_of(std::string_view text);

}  // namespace qo::cli::test
