// The thirteen error codes of the feed checks (channel index, signatures,
// manifests, repository documents, downloads) with their English and Arabic
// texts.
//
// Checks that can also pass return one byte: 0 to 12 are `FeedError` codes
// and `kCheckPassed` (255) means the check passed; 255 has no text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qo::feed {

enum class FeedError : std::uint8_t {
  Unsigned = 0,            // channel not signed, unsigned channels refused
  BadSignature = 1,        // signature invalid
  Expired = 2,             // index expired
  FutureDated = 3,         // index dated in the future
  TooLarge = 4,            // document or signature larger than its limit
  Unreadable = 5,          // document not the expected JSON
  UnsupportedSchema = 6,   // schema not supported
  InvalidRelease = 7,      // invalid release data
  InvalidAddress = 8,      // download address invalid
  ManifestMismatch = 9,    // release manifest does not match the index
  SizeMismatch = 10,       // downloaded size unexpected
  DigestMismatch = 11,     // integrity (digest) check failed
  DownloadUnreadable = 12, // downloaded file unreadable for checking
};

inline constexpr std::uint8_t kFeedErrorCount = 13;
// The check byte of a check that passed.
inline constexpr std::uint8_t kCheckPassed = 255;

constexpr std::uint8_t check_byte(FeedError error) { return static_cast<std::uint8_t>(error); }

// The error a check byte names; nothing for 255 or any other byte above 12.
constexpr std::optional<FeedError> feed_error_from_check(std::uint8_t byte) {
  if (byte >= kFeedErrorCount) return std::nullopt;
  return static_cast<FeedError>(byte);
}

// The Arabic text when `language` is at least two bytes and begins with the
// bytes "ar", the English text otherwise. Static text; empty only for a value
// that is no code (cast from a byte above 12).
std::string_view feed_error_message(FeedError error, std::string_view language);

// The display form: English text, " / ", Arabic text.
std::string fmt_feed_error(FeedError error);

}  // namespace qo::feed
