// A stand-in for the desktop's StatusNotifierWatcher on the test's session
// bus: owns "org.kde.StatusNotifierWatcher" at "/StatusNotifierWatcher" and
// records each RegisterStatusNotifierItem with the connection that sent it.
// It serves on sdbus-c++'s own loop thread while it lives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sdbus {
class IConnection;
class IObject;
}  // namespace sdbus

namespace qo::testing {

class FakeTrayWatcher {
 public:
  struct Registration {
    std::string service;  // the argument: a bus name or an object path
    std::string sender;   // the unique name of the registering connection
  };

  // Runs on the watcher's loop thread while a registration waits for its
  // reply, as a watcher that reads the item before it answers.
  using BeforeReply = std::function<void(const Registration&)>;

  // Connects to DBUS_SESSION_BUS_ADDRESS; throws when the name cannot be had.
  explicit FakeTrayWatcher(BeforeReply before_reply = {});
  ~FakeTrayWatcher();
  FakeTrayWatcher(const FakeTrayWatcher&) = delete;
  FakeTrayWatcher& operator=(const FakeTrayWatcher&) = delete;

  std::vector<Registration> registrations() const;
  // Waits up to `limit` until at least `count` registrations came in.
  bool wait_for_registrations(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Registration> registrations_;
  BeforeReply before_reply_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
};

}  // namespace qo::testing
