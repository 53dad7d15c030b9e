// The one way the window opens an address in the desktop's browser. The
// addresses come from repositories, feed notices and release records, so only
// plain web addresses are handed on: "http://" or "https://" (lower case)
// with a host, no user name or password, no white space or control character
// anywhere, at most 2,048 bytes. Anything else is refused and, where it is
// shown, shown as plain text.
#pragma once

#include <cstddef>
#include <string_view>

namespace qo::ui {

inline constexpr std::size_t kMaxOpenedUrlBytes = 2048;
inline constexpr std::string_view kOpenUrlLogTarget = "kestrum_launcher_ui::app";

// Whether `open_external_url` would hand `text` on.
bool is_openable_url(std::string_view text);

// Starts `xdg-open` (taken only from an absolute PATH element; inside a
// Flatpak sandbox through "flatpak-spawn --host") with the address as its one
// argument, through the child-process runner, without a shell and without
// waiting for it. True when it was started. A refused address logs one
// warning naming only its scheme and starts nothing. Any thread.
bool open_external_url(std::string_view text);

}  // namespace qo::ui
