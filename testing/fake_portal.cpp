/*
 * Answers settings reads over D-Bus from a map that tests fill, and sends change signals on
 * request. One thread, running serve(), handles incoming calls and sends the signals; test threads
 * hand it work through on_loop(), which queues a task, wakes the thread by eventfd and blocks
 * until the task has run. The mutex guards the settings, the call log, the task queue and the stop
 * flag, and is not held while a task runs or a read is delayed.
 */
#include "testing/fake_portal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <exception>
#include <future>
#include <optional>
#include <stdexcept>

#include <sdbus-c++/sdbus-c++.h>

namespace qo::testing {
namespace {

const std::string kService = "org.freedesktop.portal.Desktop";
const std::string kPath = "/org/freedesktop/portal/desktop";
const std::string kInterface = "org.freedesktop.portal.Settings";

// Writes `setting` as a value wrapped in `layers` variants (at least one).
void write_value(sdbus::Message& message, const PortalSetting& setting, unsigned layers) {
  // The Variant built below supplies one layer itself, so only layers - 1 are opened by hand: for
  // 2, one container is opened and closed around it.
  for (unsigned i = 1; i < layers; ++i) message.openVariant("v");
  std::visit([&](const auto& value) { message << sdbus::Variant(value); }, setting.value);
  for (unsigned i = 1; i < layers; ++i) message.closeVariant();
}

}  // namespace

FakePortal::FakePortal(Options options) : options_(options) {
  wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) throw std::runtime_error("eventfd");
  connection_ = sdbus::createSessionBusConnection();
  object_ = sdbus::createObject(*connection_, kPath);
  const auto read = [this](const std::string& method) {
    return [this, method](sdbus::MethodCall call) {
      std::string name_space, key;
      call >> name_space >> key;
      std::optional<PortalSetting> setting;
      {
        std::lock_guard lock(mutex_);
        // Logged before the delay and the reply, so wait_for_calls() can see a read that is still
        // unanswered.
        calls_.push_back({call.getSender(), method, name_space, key});
        if (auto it = settings_.find({name_space, key}); it != settings_.end()) setting = it->second;
      }
      // Sleeps without the lock, so set() and calls() go on meanwhile, but on the serving thread,
      // so other reads and queued tasks wait. The answer is the value copied before the sleep.
      std::this_thread::sleep_for(options_.answer_delay);
      if (!setting) throw sdbus::Error("org.freedesktop.portal.Error.NotFound", "Requested setting not found");
      auto reply = call.createReply();
      // The older form wraps the value once more.
      write_value(reply, *setting, (method == "Read" ? 2 : 1) + setting->extra_layers);
      reply.send();
    };
  };
  object_->registerMethod(kInterface, "Read", "ss", "v", read("Read"));
  if (options_.read_one) object_->registerMethod(kInterface, "ReadOne", "ss", "v", read("ReadOne"));
  object_->registerSignal(kInterface, "SettingChanged", "ssv");
  object_->finishRegistration();
  // The name comes after the object is registered, so a client that sees the name finds the
  // methods there.
  connection_->requestName(kService);
  thread_ = std::thread([this] { serve(); });
}

FakePortal::~FakePortal() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // The flag is set before the wake, so the woken thread finds it and returns. Only after the join
  // may the object go, and then the connection it uses.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
  object_.reset();
  connection_.reset();
}

void FakePortal::serve() {
  for (;;) {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      // Taking the whole queue at once lets tasks run unlocked, and makes one wake enough for
      // several queued tasks.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    try {
      // Messages already read into the connection's queue would not make the descriptor readable,
      // so they are drained before polling.
      while (connection_->processPendingRequest()) {
      }
      const auto poll_data = connection_->getEventLoopPollData();
      // A wake written after the queue was taken stays in the eventfd's counter, so this poll
      // returns at once and the task is not left waiting.
      pollfd descriptors[2] = {{poll_data.fd, poll_data.events, 0}, {wake_.get(), POLLIN, 0}};
      ::poll(descriptors, 2, poll_data.getPollTimeout());
      if ((descriptors[1].revents & POLLIN) != 0) {
        // Reading resets the counter; otherwise every later poll would return immediately.
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(wake_.get(), &count, sizeof count);
      }
    } catch (const sdbus::Error&) {
      // The bus is gone; tasks still run (and fail) so no caller waits for ever.
      pollfd descriptor{wake_.get(), POLLIN, 0};
      ::poll(&descriptor, 1, 50);
    }
  }
}

// Must not be called from the portal's own thread, which would then wait for itself.
void FakePortal::on_loop(std::function<void()> task) {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back([task = std::move(task), done] {
      try {
        task();
        done->set_value();
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    });
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
  // Blocking here also keeps alive what callers' tasks capture by reference.
  finished.get();
}

void FakePortal::set(const std::string& name_space, const std::string& key, PortalSetting setting) {
  std::lock_guard lock(mutex_);
  settings_.insert_or_assign({name_space, key}, std::move(setting));
}

void FakePortal::erase(const std::string& name_space, const std::string& key) {
  std::lock_guard lock(mutex_);
  settings_.erase({name_space, key});
}

void FakePortal::emit_changed(const std::string& name_space, const std::string& key) {
  PortalSetting setting;
  {
    // Copied in a scope of its own: holding the lock across on_loop() would deadlock with serve(),
    // which needs it to fetch the task.
    std::lock_guard lock(mutex_);
    auto it = settings_.find({name_space, key});
    if (it == settings_.end()) throw std::logic_error("no such setting: " + name_space + " " + key);
    setting = it->second;
  }
  on_loop([&] {
    auto signal = object_->createSignal(kInterface, "SettingChanged");
    signal << name_space << key;
    write_value(signal, setting, 1 + setting.extra_layers);
    object_->emitSignal(signal);
  });
}

void FakePortal::change(const std::string& name_space, const std::string& key, PortalSetting setting) {
  set(name_space, key, std::move(setting));
  emit_changed(name_space, key);
}

void FakePortal::emit_unreadable_change(const std::string& name_space, const std::string& key, std::uint32_t value) {
  on_loop([&] {
    auto signal = object_->createSignal(kInterface, "SettingChanged");
    signal << name_space << key << value;
    object_->emitSignal(signal);
  });
}

void FakePortal::release_name() {
  on_loop([&] { connection_->releaseName(kService); });
}

void FakePortal::acquire_name() {
  on_loop([&] { connection_->requestName(kService); });
}

std::vector<FakePortal::Call> FakePortal::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Checks a fresh copy of the log every 5 ms, with the lock released while `done` runs. The check
// precedes the deadline test, so even a zero limit gets one.
bool FakePortal::wait_for_calls(const std::function<bool(const std::vector<Call>&)>& done,
                                std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done(calls())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qo::testing
