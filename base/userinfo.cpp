/*
 * Finds the user-info in an address and either drops it from the address or masks it in other
 * text; both ways skip past the first scheme separator and let userinfo_prefix_length measure what
 * follows.
 */
#include "base/userinfo.h"

namespace qo {
namespace {

constexpr std::string_view kSchemeEnd = "://";

}  // namespace

std::size_t userinfo_prefix_length(std::string_view authority) {
  // Cutting at the first delimiter keeps an @ in the path out of it: for a:p@q@host/x@y the last @
  // before the slash is at 5, giving 6.
  const auto at = authority.substr(0, authority.find_first_of("/?#")).rfind('@');
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string redact_url(std::string_view url) {
  const auto scheme_end = url.find(kSchemeEnd);
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto start = scheme_end + kSchemeEnd.size();
  const auto length = userinfo_prefix_length(url.substr(start));
  std::string out(url.substr(0, start));
  out += url.substr(start + length);
  return out;
}

std::string scrub_userinfo(std::string text, std::string_view url) {
  const auto scheme_end = url.find(kSchemeEnd);
  if (scheme_end == std::string_view::npos) return text;
  const auto authority = url.substr(scheme_end + kSchemeEnd.size());
  const auto length = userinfo_prefix_length(authority);
  if (length <= 1) return text;
  const auto userinfo = authority.substr(0, length - 1);
  auto erase_all = [&](std::string_view secret) {
    if (secret.empty()) return;
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
      text.replace(pos, secret.size(), "***");
      // Goes on after the mask; a secret of a single asterisk would otherwise be found in it again
      // without end.
      pos += 3;
    }
  };
  // The whole goes first: masking the password first would break up this match and leave the user
  // name in the text.
  erase_all(userinfo);
  if (const auto colon = userinfo.find(':'); colon != std::string_view::npos) erase_all(userinfo.substr(colon + 1));
  return text;
}

}  // namespace qo
