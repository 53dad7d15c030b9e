#include "ui/widgets/open_url.h"

#include <unicode/uchar.h>

#include <string>
#include <utility>
#include <vector>

#include "base/child_process.h"
#include "base/log.h"
#include "base/utf8.h"
#include "native/install/process.h"
#include "native/install/system_error.h"
#include "qo-launcher-feed/url.h"

namespace qo::ui {
namespace {

constexpr std::size_t kLongestLoggedScheme = 32;

bool is_scheme_char(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme as a log line may show it: letters, digits, "+", "-" and "."
// before the first ":", else "none", so nothing else of the address (a
// token in its query, a control byte) reaches the log.
std::string loggable_scheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > kLongestLoggedScheme) return "none";
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i], i == 0)) return "none";
  }
  return std::string(text.substr(0, colon));
}

// Valid UTF-8 without any white space or control character.
bool is_plain_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = next_utf8_code_point(text, i);
    if (!cp) return false;
    const auto c = static_cast<UChar32>(*cp);
    if (u_isUWhiteSpace(c) || u_charType(c) == U_CONTROL_CHAR) return false;
  }
  return true;
}

// The address in the form the URL parser reads it, when it may be opened.
std::optional<std::string> openable_form(std::string_view text) {
  if (text.size() > kMaxOpenedUrlBytes) return std::nullopt;
  if (!text.starts_with("http://") && !text.starts_with("https://")) return std::nullopt;
  if (!is_plain_text(text)) return std::nullopt;
  const auto url = feed::parse_url(text);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  if (url->host.empty() || url->has_userinfo) return std::nullopt;
  // The serialised form: the browser gets exactly the address checked here,
  // whatever its own reading of the original spelling would be.
  return feed::serialize_url(*url);
}

}  // namespace

bool is_openable_url(std::string_view text) { return openable_form(text).has_value(); }

bool open_external_url(std::string_view text) {
  auto address = openable_form(text);
  if (!address) {
    log::warn(kOpenUrlLogTarget, "refused to open an address with the scheme {}", loggable_scheme(text));
    return false;
  }
  ChildCommand command;
  if (native::install::in_flatpak_sandbox()) {
    command.program = "flatpak-spawn";
    command.args = {"--host", "xdg-open", std::move(*address)};
  } else {
    command.program = "xdg-open";
    command.args = {std::move(*address)};
  }
  native::install::scrub_appimage_env(command);
  auto started = start_detached_child(std::move(command));
  if (!started) {
    if (started.error().no_thread) {
      log::warn(kOpenUrlLogTarget, "couldn't open an address: no thread to wait for xdg-open");
    } else {
      log::warn(kOpenUrlLogTarget, "couldn't open an address: xdg-open did not start ({})",
                native::install::system_error_text(started.error().error_number));
    }
    return false;
  }
  return true;
}

}  // namespace qo::ui
