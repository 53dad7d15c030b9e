// The window's short messages (toasts): outcomes of jobs, backend notices,
// new apps, errors. Pushed on the main thread; the window frame draws them
// and drops the expired ones.
#pragma once

#include <string>
#include <string_view>

#include "ui/state/frame_context.h"

namespace qo::ui {

struct UiApp;
struct Language;

inline constexpr std::size_t kMostNotices = 4;
inline constexpr double kErrorNoticeSeconds = 8.0;
inline constexpr double kInfoNoticeSeconds = 4.5;

struct Notice {
  std::string message;
  double expires_at = 0;  // toolkit input time
  bool is_error = false;
  // The message as `notice_text` last gave it, and in which language: it is
  // drawn every frame but translated once per language.
  mutable std::string shown = {};
  mutable const Language* shown_language = nullptr;

  friend bool operator==(const Notice& a, const Notice& b) {
    return a.message == b.message && a.expires_at == b.expires_at && a.is_error == b.is_error;
  }
};

// The message as the window draws it: what the backend wrote in English goes
// through the interface language's message templates, so a stored notice
// follows a later change of language. Texts translated when they were pushed
// are left alone: the templates are English. Valid until the notice changes
// or the next call for it.
const std::string& notice_text(const Notice& notice);

// Appends the notice, expiring 8.0 s (errors) or 4.5 s after the context's
// input time; the oldest goes when more than four are held.
void push_notice(UiApp& app, const FrameContext& context, std::string message, bool is_error);
void push_notice_str(UiApp& app, const FrameContext& context, std::string_view message, bool is_error);

}  // namespace qo::ui
