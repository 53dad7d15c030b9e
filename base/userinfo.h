// Removing the user-info ("user:password@") of an address from what is
// logged or shown, so that no credential reaches a log line or the screen.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qo {

// The length of the "user[:password]@" that opens `authority`, the text just
// after an address's "scheme://": up to and with the last "@" before the
// first "/", "?" or "#". 0 when there is none.
std::size_t userinfo_prefix_length(std::string_view authority);

// `url` without the user-info after its first "://"; a text without "://"
// comes back as it is.
std::string redact_url(std::string_view url);

// `text` with every appearance of `url`'s "user[:password]", and of its
// password alone, replaced by "***" (for texts a client built from `url`).
std::string scrub_userinfo(std::string text, std::string_view url);

}  // namespace qo
