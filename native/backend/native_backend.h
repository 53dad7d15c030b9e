// The backend record both front ends drive: built once at start-up by the
// program's main sequence and kept until the program ends. It owns the
// folders, the HTTP agents, what is known of how the running launcher copy is
// installed, the release source, the platform bytes and one reference to the
// state it shares with every job thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.h"
#include "core/status.h"
#include "native/backend/commands.h"
#include "native/backend/event_queue.h"
#include "native/backend/launcher_dirs.h"
#include "native/backend/shared_state.h"
#include "native/install/records.h"
#include "native/net/environment.h"
#include "native/net/http.h"
#include "native/net/source.h"

namespace qo::native::backend {

// Operating systems and processor architectures in their byte order.
inline constexpr std::uint8_t kPlatformLinux = 2;
inline constexpr std::uint8_t kArchX64 = 0;

// What the window shows beside an installed app.
struct RevealInfo {
  std::string_view label;
  bool reveal_supported = true;
  bool self_update_supported = false;  // the running launcher copy can be located
  friend bool operator==(const RevealInfo&, const RevealInfo&) = default;
};

// What the window holds of the backend; the record below is the one thing
// that implements it, and dropping the handle drops the record. Every
// operation runs on the front end's main thread.
class BackendHandle {
 public:
  virtual ~BackendHandle() = default;
  // Does the short work here and leaves the rest to a job or the request
  // queue; answers only through events, never fails.
  virtual void send_command(BackendCommand command) const = 0;
  // Every event queued before the call, oldest first; also closes finished
  // requests and starts the next one.
  virtual std::vector<BackendEvent> drain_events() const = 0;
  virtual RevealInfo reveal_label() const = 0;
  virtual std::pair<std::uint8_t, std::uint8_t> platform() const = 0;
  virtual std::int64_t now_unix() const = 0;
};

class NativeBackend final : public BackendHandle {
 public:
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  std::optional<HttpAgents> http_agents;  // none when they could not be built
  std::optional<install::InstalledLayout> own_layout;
  std::shared_ptr<BackendShared> shared;
  std::shared_ptr<ReleaseSource> release_source;  // only with agents
  std::uint8_t platform_os = kPlatformLinux;
  std::uint8_t platform_arch = kArchX64;
  // Whether a finished self-update starts the new copy. The companion clears
  // it: it never starts the launcher.
  bool restart_after_self_update = true;

  void send_command(BackendCommand command) const override;
  std::vector<BackendEvent> drain_events() const override;
  // "Show in Explorer", "Show in Finder" or, here, "Show in Files".
  RevealInfo reveal_label() const override;
  // (operating system, processor architecture).
  std::pair<std::uint8_t, std::uint8_t> platform() const override { return {platform_os, platform_arch}; }
  // Whole Unix seconds; 0 before 1970.
  std::int64_t now_unix() const override;

  // The folders as the jobs get them (`keep_installers` false).
  install::LauncherDirs dirs() const { return {data_dir, cache_dir, false}; }
  // The operating system, or none for one that is none of the four.
  std::optional<core::HostOs> host_os() const {
    if (platform_os > 3) return std::nullopt;
    return static_cast<core::HostOs>(platform_os);
  }
};

// What start-up reads from outside, for tests to replace.
struct BackendSources {
  EnvLookup env = process_environment;
  std::optional<std::filesystem::path> program = running_program_path();
  HttpAgentOptions http;
};

// Builds the record: the folders (the private temporary folder when the user
// has none, logged), the HTTP agents ("HTTPS unavailable: {}" logged when
// they cannot be built), the release source over the cache in
// "releases.json", and the shared state with the install records of
// "installed.json" and the request budget of "feed-throttle.json". Missing or
// unreadable files give empty values. In plain mode the apps' states of the
// stored "feed.json" are pushed; then the first scan of the local state
// starts on its own thread. Fails only when no private folder can hold
// the launcher's files.
Expected<std::unique_ptr<NativeBackend>, std::string> new_native_backend(RepaintWaker waker,
                                                                         const BackendSources& sources = {});

}  // namespace qo::native::backend
