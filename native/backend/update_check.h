// A check for updates: the Refresh button, the tray's entry, the window's
// timer and the start-up check all end in `start_update_check`. In
// verified-channel mode it runs the update check on its own thread: the
// user's repositories and the signed download channels are refreshed, the
// resulting catalogue is published, the front end learns what is installed
// and what can be rolled back, every product gets its channel answer, and
// release notes are fetched last. The job reports only through events and
// the log; however its first phase ends, the front end gets a
// `CheckFinished`.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "native/backend/shared_state.h"
#include "native/channels/fetch.h"
#include "native/install/dirs.h"
#include "native/net/http.h"

namespace qo::native::backend {

class NativeBackend;

// A check nobody asked for runs only this long after the last one ended normally.
inline constexpr std::int64_t kCheckInterval = 240;

inline constexpr std::string_view kNoSecureConnectionsText =
    "Secure connections are unavailable on this computer, so updates cannot be checked. / "
    "الاتصالات الآمنة غير متاحة على هذا الجهاز، لذا يتعذّر التحقق من التحديثات.";
inline constexpr std::string_view kStaleRepositoriesText =
    "Repository settings changed during the check. Press Refresh to try again. / "
    "تغيّرت إعدادات المستودعات أثناء التحقق. اضغط «تحديث» لإعادة المحاولة.";
inline constexpr std::string_view kCatalogRejectedText =
    "The app list could not be updated. Restart Qorvel Launcher, then press Refresh. / "
    "تعذّر تحديث قائمة التطبيقات. أعد تشغيل Qorvel Launcher ثم اضغط «تحديث».";
inline constexpr std::string_view kCheckStoppedText =
    "The update check stopped unexpectedly. Press Refresh to try again. / "
    "توقّف التحقق من التحديثات على نحو غير متوقع. اضغط «تحديث» لإعادة المحاولة.";
// What every app is told in plain mode when there is nothing to ask with.
inline constexpr std::string_view kNoConnectionRefusal = "secure connections aren't available";

// Reports the check as stopped unexpectedly when it is dropped before its
// first phase ended normally; moving it hands that duty on.
class UpdateCheckGuard {
 public:
  explicit UpdateCheckGuard(std::shared_ptr<BackendShared> shared) : shared_(std::move(shared)) {}
  UpdateCheckGuard(UpdateCheckGuard&& other) noexcept
      : shared_(std::move(other.shared_)), finished_(other.finished_) {}
  UpdateCheckGuard& operator=(UpdateCheckGuard&&) = delete;
  UpdateCheckGuard(const UpdateCheckGuard&) = delete;
  UpdateCheckGuard& operator=(const UpdateCheckGuard&) = delete;
  ~UpdateCheckGuard();

  void finish() { finished_ = true; }

 private:
  std::shared_ptr<BackendShared> shared_;
  bool finished_ = false;
};

// What the check's thread owns.
struct UpdateCheckJob {
  install::LauncherDirs dirs;
  HttpAgents agents;
  UpdateCheckGuard update_check_guard;
  std::shared_ptr<BackendShared> shared;
  bool user_requested = false;
};

// Decides on the caller's thread whether a check starts: a check nobody asked
// for within 240 s of the last normal end, or while one runs, does nothing.
// Without HTTP agents the check fails at once. In plain mode the
// release-information fetch answers instead; without agents or a release
// source every app is told at once that secure connections aren't available.
void start_update_check(const NativeBackend& backend, bool user_requested);

// The check itself, on its own thread.
void update_check_job(UpdateCheckJob job);

// How the check fetches with its agents: `agents_fetcher` unless replaced
// (tests keep every request on loopback hosts). An empty function restores it.
using UpdateCheckFetcher = std::function<DocumentFetcher(const HttpAgents& agents)>;
void set_update_check_fetcher(UpdateCheckFetcher fetcher);

}  // namespace qo::native::backend
