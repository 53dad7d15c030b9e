// A `BackendHandle` for tests of a front end: it records every command in
// order, hands out scripted events (a list per drain, or events queued by a
// responder as the commands arrive), and tells the time of a clock the test
// sets. Main thread only, like the real one.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "native/backend/native_backend.h"

namespace qo::testing {

class RecordingBackend final : public native::backend::BackendHandle {
 public:
  using Command = native::backend::BackendCommand;
  using Event = native::backend::BackendEvent;

  void send_command(Command command) const override {
    commands.push_back(command);
    if (respond) respond(commands.back(), queued);
  }
  // The next scripted list when there is one, then whatever was queued.
  std::vector<Event> drain_events() const override {
    ++drains;
    std::vector<Event> out;
    if (!passes.empty()) {
      out = std::move(passes.front());
      passes.pop_front();
    }
    for (Event& e : queued) out.push_back(std::move(e));
    queued.clear();
    return out;
  }
  native::backend::RevealInfo reveal_label() const override { return reveal; }
  std::pair<std::uint8_t, std::uint8_t> platform() const override { return platform_bytes; }
  std::int64_t now_unix() const override { return now; }

  // The test's settings.
  std::int64_t now = 1'800'000'000;
  native::backend::RevealInfo reveal{"Show in Files", true, false};
  std::pair<std::uint8_t, std::uint8_t> platform_bytes{2, 0};
  // Called after each command is recorded; it may queue events for the next drain.
  std::function<void(const Command&, std::vector<Event>& queue)> respond;

  // What happened.
  mutable std::vector<Command> commands;
  mutable std::deque<std::vector<Event>> passes;
  mutable std::vector<Event> queued;
  mutable std::atomic<int> drains{0};  // read by other threads too

  std::vector<Command> take_commands() { return std::exchange(commands, {}); }
  // The commands so far as `describe_command` writes them, which are forgotten.
  std::vector<std::string> take_lines() {
    std::vector<std::string> out;
    for (const Command& c : take_commands()) out.push_back(describe_command(c));
    return out;
  }
  // How many commands of this kind were sent so far.
  template <class C>
  std::size_t count() const {
    std::size_t n = 0;
    for (const Command& c : commands) n += std::holds_alternative<C>(c) ? 1 : 0;
    return n;
  }

  // "CheckForUpdates user", "CheckForUpdates timed", "InstallOrUpdate qostudio",
  // "ApplySettings 3 keep prereleases", "SetRepositories 2" and so on.
  static std::string describe_command(const Command& command) {
    namespace c = native::backend::command;
    return std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, c::CheckForUpdates>) {
            return v.user_requested ? "CheckForUpdates user" : "CheckForUpdates timed";
          } else if constexpr (std::is_same_v<T, c::EnableAutomaticUpdates>) {
            return fmt::format("EnableAutomaticUpdates {}", v.enabled);
          } else if constexpr (std::is_same_v<T, c::SetRepositories>) {
            return fmt::format("SetRepositories {}", v.repositories.size());
          } else if constexpr (std::is_same_v<T, c::ApplySettings>) {
            return fmt::format("ApplySettings {}{}{}", v.preferences.preferred_kinds.size(),
                               v.preferences.keep_installers ? " keep" : "",
                               v.preferences.prereleases ? " prereleases" : "");
          } else if constexpr (requires { v.product; }) {
            return fmt::format("{} {}", name_of<T>(), v.product);
          } else {
            return std::string(name_of<T>());
          }
        },
        command);
  }

 private:
  template <class T>
  static std::string_view name_of() {
    namespace c = native::backend::command;
    if constexpr (std::is_same_v<T, c::UpdateApps>) return "UpdateApps";
    if constexpr (std::is_same_v<T, c::SetAutomaticUpdate>) return "SetAutomaticUpdate";
    if constexpr (std::is_same_v<T, c::AddRepository>) return "AddRepository";
    if constexpr (std::is_same_v<T, c::ManageDownloadCache>) return "ManageDownloadCache";
    if constexpr (std::is_same_v<T, c::ScanLocalState>) return "ScanLocalState";
    if constexpr (std::is_same_v<T, c::InstallOrUpdate>) return "InstallOrUpdate";
    if constexpr (std::is_same_v<T, c::Rollback>) return "Rollback";
    if constexpr (std::is_same_v<T, c::Uninstall>) return "Uninstall";
    if constexpr (std::is_same_v<T, c::OpenApp>) return "OpenApp";
    if constexpr (std::is_same_v<T, c::RevealApp>) return "RevealApp";
    if constexpr (std::is_same_v<T, c::PauseDownload>) return "PauseDownload";
    if constexpr (std::is_same_v<T, c::DiscardDownload>) return "DiscardDownload";
    if constexpr (std::is_same_v<T, c::UpdateLauncher>) return "UpdateLauncher";
    if constexpr (std::is_same_v<T, c::InstallLauncherManually>) return "InstallLauncherManually";
    if constexpr (std::is_same_v<T, c::FetchScreenshot>) return "FetchScreenshot";
    if constexpr (std::is_same_v<T, c::CheckOpenApps>) return "CheckOpenApps";
    if constexpr (std::is_same_v<T, c::SwitchToApp>) return "SwitchToApp";
    if constexpr (std::is_same_v<T, c::DownloadOnly>) return "DownloadOnly";
    return "?";
  }
};

// The real backend with every command's readable form kept on the way in,
// for tests that drive a front end over it. Any thread may send.
class RecordedBackend final : public native::backend::BackendHandle {
 public:
  explicit RecordedBackend(std::unique_ptr<native::backend::NativeBackend> real) : real_(std::move(real)) {}
  void send_command(native::backend::BackendCommand command) const override {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(RecordingBackend::describe_command(command));
    }
    real_->send_command(std::move(command));
  }
  std::vector<native::backend::BackendEvent> drain_events() const override { return real_->drain_events(); }
  native::backend::RevealInfo reveal_label() const override { return real_->reveal_label(); }
  std::pair<std::uint8_t, std::uint8_t> platform() const override { return real_->platform(); }
  std::int64_t now_unix() const override { return real_->now_unix(); }

  std::vector<std::string> take_lines() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }
  native::backend::NativeBackend& real() { return *real_; }

 private:
  std::unique_ptr<native::backend::NativeBackend> real_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> lines_;
};

}  // namespace qo::testing

