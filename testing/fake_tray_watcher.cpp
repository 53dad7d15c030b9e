/*
 * Records tray item registrations arriving over D-Bus and lets tests wait for them. The handler
 * runs on the connection's loop thread: it calls the optional hook, stores the registration, wakes
 * waiters, replies and then announces the item by signal. The mutex guards the list, which test
 * threads read as a copy or through the condition variable.
 */
#include "testing/fake_tray_watcher.h"

#include <exception>
#include <utility>

#include <sdbus-c++/sdbus-c++.h>

namespace qo::testing {
namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";

}  // namespace

FakeTrayWatcher::FakeTrayWatcher(BeforeReply before_reply) : before_reply_(std::move(before_reply)) {
  // The name is taken before the object exists, but calls that arrive early stay queued until the
  // event loop starts at the end of the constructor.
  connection_ = sdbus::createSessionBusConnection(kName);
  object_ = sdbus::createObject(*connection_, kPath);
  object_->registerMethod(kName, "RegisterStatusNotifierItem", "s", "", [this](sdbus::MethodCall call) {
    // Nothing but sdbus::Error may leave a handler: sd-bus's C frames are below.
    try {
      std::string service;
      call >> service;
      const Registration registration{service, call.getSender()};
      // Runs without the lock and before the registration is stored, so waiters don't see it until
      // the hook returns. If the hook throws a standard exception, the caller gets an error and
      // nothing is recorded.
      if (before_reply_) before_reply_(registration);
      {
        std::lock_guard lock(mutex_);
        registrations_.push_back(registration);
      }
      changed_.notify_all();
      call.createReply().send();
      object_->emitSignal("StatusNotifierItemRegistered").onInterface(kName).withArguments(service);
    } catch (const sdbus::Error&) {
      throw;
    } catch (const std::exception& e) {
      throw sdbus::Error("org.freedesktop.DBus.Error.Failed", e.what());
    }
  });
  object_->registerMethod("RegisterStatusNotifierHost").onInterface(kName).implementedAs([](std::string) {});
  object_->registerProperty("RegisteredStatusNotifierItems").onInterface(kName).withGetter([this] {
    try {
      std::lock_guard lock(mutex_);
      std::vector<std::string> services;
      // Lists services in order of arrival; an item that registers twice appears twice.
      for (const auto& registration : registrations_) services.push_back(registration.service);
      return services;
    } catch (const std::exception& e) {
      throw sdbus::Error("org.freedesktop.DBus.Error.Failed", e.what());
    }
  });
  object_->registerProperty("IsStatusNotifierHostRegistered").onInterface(kName).withGetter([] { return true; });
  object_->registerProperty("ProtocolVersion").onInterface(kName).withGetter([] { return std::int32_t{0}; });
  object_->registerSignal("StatusNotifierItemRegistered").onInterface(kName).withParameters<std::string>("service");
  object_->registerSignal("StatusNotifierItemUnregistered").onInterface(kName).withParameters<std::string>("service");
  object_->registerSignal("StatusNotifierHostRegistered").onInterface(kName);
  object_->finishRegistration();
  connection_->enterEventLoopAsync();
}

FakeTrayWatcher::~FakeTrayWatcher() {
  try {
    // Stops the loop thread first, so no handler is running when the object and then the
    // connection are destroyed.
    connection_->leaveEventLoop();
  } catch (const sdbus::Error&) {
  }
  object_.reset();
  connection_.reset();
}

std::vector<FakeTrayWatcher::Registration> FakeTrayWatcher::registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

bool FakeTrayWatcher::wait_for_registrations(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The wait releases the mutex so that the handler can add entries. Returns the condition's final
  // value, so a count already reached succeeds at once and a timeout gives false.
  return changed_.wait_for(lock, limit, [&] { return registrations_.size() >= count; });
}

}  // namespace qo::testing
