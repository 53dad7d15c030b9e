// What the tests of the command engine and the entry share: a home with the
// launcher's folders, a loopback HTTPS site serving a download channel signed
// with the build's development key (its index, manifests and AppImages that
// print their version), the engine's options pointed at it with the test
// certificate authority, and a wait for the job threads a run leaves behind.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native/backend/shared_state.h"
#include "native/backend/update_check.h"
#include "native/cli/engine.h"
#include "native/cli/tests/cli_result_printer.h"
#include "native/install/tests/install_fixtures.h"
#include "testing/channel_documents.h"
#include "testing/loopback_server.h"
#include "testing/test_signer.h"

namespace qo::cli::test {

namespace fs = std::filesystem;

inline constexpr std::int64_t kNow = 1'770'000'000;
inline constexpr auto kPatience = std::chrono::seconds(90);
inline constexpr std::string_view kLockBusy =
    "Another Qorvel app operation is active; try again when it finishes (lock acquisition failed because the "
    "operation would block)";

// Everything written to a temporary stream so far.
inline std::string stream_text(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, stream)) out.append(buffer, n);
  return out;
}

class CliEngineHome : public native::install::fixtures::InstallHome {
 protected:
  void SetUp() override {
    ASSERT_NE(signer_, nullptr) << "this build must carry its development key";
    env_.unset("QOLAUNCHER_ALLOW_UNSIGNED").unset("QOLAUNCHER_INSTALL_DRY_RUN").unset("QOLAUNCHER_LOG");
    native::backend::set_update_check_fetcher(
        [](const native::HttpAgents& agents) { return native::test::loopback_only(agents); });
  }
  void TearDown() override {
    wait_for_jobs();
    native::backend::set_update_check_fetcher({});
    std::fclose(progress_);
  }

  // Adds an AppImage of `id` at `version` ("1.0.1": upstream 1.0.0, revision
  // 1) that prints its version when run, then publishes the channel.
  void publish_appimage(const std::string& id, const std::string& version) {
    const std::size_t dot = version.rfind('.');
    native::test::ChannelRelease release{
        id,
        "linux-x64",
        {{fmt::format("files/{}-{}-x86_64.AppImage", id, version), native::install::fixtures::program_script(version)}},
        {}};
    release.upstream_version = version.substr(0, dot) + ".0";
    release.revision = std::stoi(version.substr(dot + 1)) % 100;
    channel_.add(release);
    if (std::find(published_.begin(), published_.end(), id) == published_.end()) published_.push_back(id);
    publish();
  }
  void publish() {
    channel_.publish_catalog(published_);
    channel_.publish(*signer_);
  }

  CliEngineOptions options() {
    CliEngineOptions o;
    o.sources.program = std::nullopt;
    o.sources.http.test_ca_file = qo::testing::TestCa::instance().ca_file();
    o.sources.http.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    o.progress = progress_;
    o.shared_out = &shared_;
    return o;
  }

  // One run of the engine, after which its job threads are waited for.
  CliResult<std::string> run(CliInvocation invocation, std::optional<CliEngineOptions> with = std::nullopt) {
    const CliEngineOptions o = with ? *with : options();
    auto result = run_cli_command(invocation, o);
    wait_for_jobs();
    return result;
  }
  CliResult<std::string> run(CliCommand command) { return run(CliInvocation{std::move(command)}); }

  // Waits until no job thread of the last run holds the backend's shared record.
  void wait_for_jobs() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!shared_.expired()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a job thread of the run did not end";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string progress_text() { return stream_text(progress_); }
  std::optional<std::string> recorded_version(const std::string& id) const {
    auto records = native::install::load_install_manifest(dirs_.data / "installed.json", kNow);
    const auto found = records.find(id);
    if (found == records.end()) return std::nullopt;
    return found->second.version;
  }

  native::test::LoopbackSite site_;
  native::test::ChannelWorld world_{kNow, {{"QOLAUNCHER_FEED", site_.base_url()}}};
  std::unique_ptr<qo::testing::TestSigner> signer_ = qo::testing::TestSigner::builtin();
  native::test::ChannelDocuments channel_{site_, "", kNow};
  std::vector<std::string> published_;
  std::FILE* progress_ = std::tmpfile();
  std::weak_ptr<native::backend::BackendShared> shared_;
};

}  // namespace qo::cli::test
