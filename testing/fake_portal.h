// A stand-in for the desktop portal's settings service on a test's private
// session bus: it owns "org.freedesktop.portal.Desktop", answers "Read" (the
// value wrapped in one more variant, as the older form does) and, unless told
// otherwise, "ReadOne", sends "SettingChanged" itself, and can give up its
// name and take it again. It runs its own connection on a thread of its own;
// every change to it is carried out there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/unique_fd.h"

namespace sdbus {
class IConnection;
class IObject;
}  // namespace sdbus

namespace qo::testing {

// A setting's value: u, b, s, d or i on the bus.
using PortalValue = std::variant<std::uint32_t, bool, std::string, double, std::int32_t>;

struct PortalSetting {
  PortalValue value;
  // Variants wrapped around the value beyond the one the portal always sends.
  unsigned extra_layers = 0;
};

class FakePortal {
 public:
  struct Options {
    bool read_one = true;  // false: only the older "Read" exists
    // How long each read takes to be answered.
    std::chrono::milliseconds answer_delay{0};
  };

  // Connects to the bus of DBUS_SESSION_BUS_ADDRESS and owns the portal's
  // name before it returns; throws when it cannot.
  FakePortal() : FakePortal(Options{}) {}
  explicit FakePortal(Options options);
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // Changes what a read answers; nothing is sent.
  void set(const std::string& name_space, const std::string& key, PortalSetting setting);
  void erase(const std::string& name_space, const std::string& key);
  // Sends "SettingChanged" from the portal with the value it holds.
  void emit_changed(const std::string& name_space, const std::string& key);
  // Sets the value, then sends "SettingChanged" for it.
  void change(const std::string& name_space, const std::string& key, PortalSetting setting);
  // Sends "SettingChanged" whose third argument is a bare u32 instead of a
  // variant, as a broken portal might.
  void emit_unreadable_change(const std::string& name_space, const std::string& key, std::uint32_t value);
  // Gives up the portal's name (as a portal that ends) and takes it again.
  void release_name();
  void acquire_name();

  struct Call {
    std::string sender;  // the caller's unique name
    std::string method;  // "Read" or "ReadOne"
    std::string name_space;
    std::string key;
  };
  // Every read that reached the portal, in order, refused ones too.
  std::vector<Call> calls() const;
  // Waits up to `limit` until `done` holds for the calls so far.
  bool wait_for_calls(const std::function<bool(const std::vector<Call>&)>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void serve();
  // Runs `task` on the portal's thread and waits for it; rethrows its failure.
  void on_loop(std::function<void()> task);

  Options options_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
  UniqueFd wake_;  // an eventfd that tells the thread a task is waiting

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, PortalSetting> settings_;
  std::vector<Call> calls_;
  std::vector<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qo::testing
