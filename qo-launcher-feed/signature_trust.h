// The signature verdict of a loaded signed document. Values 0 to 3 are the
// `FeedError` codes of the same meaning, so a caller can show a value below 4
// with `fmt_feed_error`.
#pragma once

#include <cstdint>

namespace qo::feed {

enum class SignatureTrust : std::uint8_t {
  MissingSignature = 0,  // no signature, unsigned documents not admitted
  InvalidSignature = 1,  // a signature was given and did not verify
  Expired = 2,           // verified or admitted, but now is at or after `expires`
  FutureIndex = 3,       // verified or admitted, but `created` is more than 300 s ahead
  Signed = 4,            // signature verified, times current
  UnsignedTest = 5,      // unsigned but admitted (test channel), times current
};

constexpr std::uint8_t trust_byte(SignatureTrust t) { return static_cast<std::uint8_t>(t); }

}  // namespace qo::feed
