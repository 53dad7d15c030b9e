// What the tests of the product jobs share: a home with the launcher's
// folders, a signed loopback download channel that the update check has
// read, the shared record the jobs report to, the job record a starter would
// hand its thread, a readable form of the events, and a download that the
// site stalls part-way.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native/backend/jobs.h"
#include "native/backend/product_job.h"
#include "native/backend/shared_state.h"
#include "native/backend/tests/describe_events.h"
#include "native/channels/authorize.h"
#include "native/channels/discovery.h"
#include "native/channels/refresh.h"
#include "native/install/records.h"
#include "native/install/tests/install_fixtures.h"
#include "testing/channel_documents.h"

namespace qo::native::backend::test {

namespace fs = std::filesystem;

inline constexpr std::int64_t kNow = 1'770'000'000;
inline constexpr std::string_view kLockBusy =
    "Another Qorvel app operation is active; try again when it finishes (lock acquisition failed because the "
    "operation would block)";

// The events after the progress reports, which must all come first.
inline std::vector<std::string> after_progress(const std::vector<BackendEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (std::holds_alternative<event::Progress>(e)) {
      EXPECT_TRUE(out.empty()) << "a progress report after " << out.back();
      continue;
    }
    out.push_back(describe(e));
  }
  return out;
}

// The last line, or a line saying there was none.
inline std::string last_of(const std::vector<std::string>& lines) {
  return lines.empty() ? std::string("(no events)") : lines.back();
}

// Answers the first request of `path` that asks for no range with its first
// `sent` bytes, then holds that answer until released: released, it drops
// the connection, or with `Continue` sends the rest. Requests with a range
// are served by the site as usual, and their ranges are recorded.
class StalledDownload {
 public:
  enum class AfterRelease { Drop, Continue };

  StalledDownload(native::test::LoopbackSite& site, std::string path, std::size_t sent,
                  AfterRelease after = AfterRelease::Drop)
      : site_(site), state_(std::make_shared<State>()) {
    state_->sent = sent;
    site_.set_hook([state = state_, path = std::move(path), &site, after](const httplib::Request& req,
                                                                          httplib::Response& res) {
      if (req.path != path) return false;
      {
        std::lock_guard lock(state->mutex);
        if (req.has_header("Range")) {
          state->ranges.push_back(req.get_header_value("Range"));
          return false;
        }
        if (state->stalled) return false;
        state->stalled = true;
      }
      const std::string bytes = site.get(path);
      res.set_content_provider(
          bytes.size(), "application/octet-stream",
          [state, bytes, after](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            constexpr std::size_t kPiece = 64 * 1024;
            if (offset < state->sent) return sink.write(bytes.data() + offset, std::min(kPiece, state->sent - offset));
            if (offset == state->sent) {
              std::unique_lock lock(state->mutex);
              state->holding = true;
              state->wake.wait(lock, [&] { return state->released; });
              state->holding = false;
            }
            if (after == AfterRelease::Drop) return false;
            return sink.write(bytes.data() + offset, std::min(kPiece, bytes.size() - offset));
          });
      return true;
    });
  }
  ~StalledDownload() {
    release();
    site_.set_hook({});
  }
  StalledDownload(const StalledDownload&) = delete;
  StalledDownload& operator=(const StalledDownload&) = delete;

  // Whether the answer is being held now.
  bool holding() const {
    std::lock_guard lock(state_->mutex);
    return state_->holding;
  }
  // Ends the hold: the answer's connection drops, or the rest is sent.
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->wake.notify_all();
  }
  std::vector<std::string> ranges() const {
    std::lock_guard lock(state_->mutex);
    return state_->ranges;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::size_t sent = 0;
    bool stalled = false;
    bool holding = false;
    bool released = false;
    std::vector<std::string> ranges;
  };
  native::test::LoopbackSite& site_;
  std::shared_ptr<State> state_;
};

class ProductJobHome : public install::fixtures::InstallHome {
 protected:
  void SetUp() override { ASSERT_NE(signer_, nullptr) << "this build must carry its development key"; }

  // Publishes `upstream` r`revision` of the product with `file` (name and
  // bytes) and runs the update check's channel work, which leaves the
  // channel's verdict in the shared record.
  void publish(const core::ProfileProduct& product, const std::string& name, std::string bytes, std::string upstream,
               int revision = 1) {
    native::test::ChannelRelease release{std::string(product.id), "linux-x64", {{"files/" + name, std::move(bytes)}},
                                         {}};
    release.upstream_version = std::move(upstream);
    release.revision = revision;
    channel_.add(release);
    // The catalogue keeps listing what was published before.
    if (std::find(published_.begin(), published_.end(), product.id) == published_.end()) {
      published_.emplace_back(product.id);
    }
    channel_.publish_catalog(published_);
    channel_.publish(*signer_);
    discover_channels(fetch_);
    const auto& profile = core::active_brand_profile();
    std::vector<core::ProfileProduct> products{*profile.launcher_product};
    products.insert(products.end(), profile.products.begin(), profile.products.end());
    ProductIds answered;
    RefreshRequest request{products, answered, [](const core::ProfileProduct&) {}};
    ASSERT_TRUE(refresh_download_channels(fetch_, request));
    shared_->channel_verdicts.with([&](auto& verdicts) {
      verdicts.insert_or_assign(std::string(product.id), authorize_product(product));
    });
  }
  // An AppImage of `version` as the channel publishes it.
  void publish_appimage(const core::ProfileProduct& product, const std::string& version, std::string padding = {}) {
    publish(product, fmt::format("{}-{}-x86_64.AppImage", product.id, version),
            install::fixtures::program_script(version) + padding, version.substr(0, version.rfind('.')) + ".0",
            std::stoi(version.substr(version.rfind('.') + 1)) % 100);
  }

  // The record a starter hands the job's thread, with the product entered
  // in the running jobs.
  ProductJob job_for(const core::ProfileProduct& product, bool uninstall = false) {
    auto control = std::make_shared<JobControl>(JobControlState::Run);
    shared_->job_controls.with([&](auto& controls) { controls.insert_or_assign(std::string(product.id), control); });
    ProductJob job;
    job.dirs = install::LauncherDirs{dirs_.data, dirs_.cache, false};
    job.shared = shared_;
    job.preferences = preferences_;
    job.http_agents = agents_;
    job.product = &product;
    job.control = std::move(control);
    job.host_os = core::HostOs::Linux;
    job.host_arch = core::HostArch::X64;
    job.uninstall = uninstall;
    return job;
  }
  bool running(std::string_view id) const {
    return shared_->job_controls.with([&](const auto& controls) { return controls.contains(std::string(id)); });
  }

  std::vector<BackendEvent> events() { return take_events(shared_->event_sink); }
  fs::path manifest_path() const { return dirs_.data / "installed.json"; }
  // "installed.json" as it is on disk; fails the test when it does not parse.
  install::Manifest on_disk() const {
    auto parsed = install::parse_install_manifest(qo::testing::read_file(manifest_path()));
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? *parsed : install::Manifest{};
  }

  native::test::LoopbackSite site_;
  native::test::ChannelWorld world_{kNow, {{"QOLAUNCHER_FEED", site_.base_url()}}};
  HttpAgents agents_ = native::test::test_agents();
  DocumentFetcher fetch_ = native::test::loopback_only(agents_);
  std::unique_ptr<qo::testing::TestSigner> signer_ = qo::testing::TestSigner::builtin();
  native::test::ChannelDocuments channel_{site_, "", kNow};
  JobPreferences preferences_;
  std::vector<std::string> published_;  // the products the catalogue lists
  // Whether the product of `watched_` was among the running jobs when each
  // event was pushed, in push order (pushes of several threads are recorded
  // under `push_mutex_`); and what else a test does then, on the pushing
  // thread. Both are set before any job starts.
  std::string watched_;
  std::mutex push_mutex_;
  std::vector<bool> running_at_push_;
  std::function<void()> on_push_;

  // A job thread calls the waker after its event is already in the queue, so
  // a test can see its last event and end while that thread is still inside
  // the waker; the gate keeps the fixture alive until every such call left.
  struct PushGate {
    std::mutex mutex;
    std::condition_variable left;
    bool open = true;
    int inside = 0;
  };
  std::shared_ptr<PushGate> gate_ = std::make_shared<PushGate>();

 public:
  ~ProductJobHome() override {
    std::unique_lock lock(gate_->mutex);
    gate_->open = false;
    gate_->left.wait(lock, [&] { return gate_->inside == 0; });
  }

 protected:
  std::shared_ptr<BackendShared> shared_ = std::make_shared<BackendShared>(
      [this, gate = gate_] {
        {
          std::lock_guard lock(gate->mutex);
          if (!gate->open) return;
          ++gate->inside;
        }
        const bool watched_running = running(watched_);
        {
          std::lock_guard lock(push_mutex_);
          running_at_push_.push_back(watched_running);
        }
        if (on_push_) on_push_();
        std::lock_guard lock(gate->mutex);
        if (--gate->inside == 0) gate->left.notify_all();
      },
      install::Manifest{}, ApiBackoff{});
};

}  // namespace qo::native::backend::test
