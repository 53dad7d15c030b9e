// Holds requests of one path of a loopback site until the test opens the
// gate, so a test can act at a known point of a job that fetches.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "testing/channel_fixtures.h"

namespace qo::native::test {

// Holds every request of `path` until opened, then serves it as usual.
// Dropping the gate opens it.
class GatedRequests {
 public:
  GatedRequests(LoopbackSite& site, std::string path) : site_(site), state_(std::make_shared<State>()) {
    site_.set_hook([state = state_, path = std::move(path)](const httplib::Request& req, httplib::Response&) {
      if (req.path != path) return false;
      std::unique_lock lock(state->mutex);
      state->asked = true;
      state->wake.notify_all();
      state->wake.wait(lock, [&] { return state->open; });
      return false;
    });
  }
  ~GatedRequests() {
    open();
    site_.set_hook({});
  }
  GatedRequests(const GatedRequests&) = delete;
  GatedRequests& operator=(const GatedRequests&) = delete;

  // Whether a request of the path arrived within the minute.
  bool wait_until_asked() {
    std::unique_lock lock(state_->mutex);
    return state_->wake.wait_for(lock, std::chrono::seconds(60), [&] { return state_->asked; });
  }
  void open() {
    {
      std::lock_guard lock(state_->mutex);
      state_->open = true;
    }
    state_->wake.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    bool asked = false;
    bool open = false;
  };
  LoopbackSite& site_;
  std::shared_ptr<State> state_;
};

}  // namespace qo::native::test
