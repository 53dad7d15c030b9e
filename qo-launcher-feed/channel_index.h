// Loading a channel index: size limits, the detached signature, the document
// records, schema and times, and every entry checked into a `ChannelEntry`.
//
// The signature verdict is kept in `trust` instead of failing the load, so a
// caller can say why a channel is not trusted; only a structural fault fails
// the load. Entries of an index whose trust is below 4 are still returned:
// callers must not download from a channel unless `is_trusted` holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "qo-launcher-feed/channel_entry.h"
#include "qo-launcher-feed/feed_error.h"
#include "qo-launcher-feed/index_times.h"
#include "qo-launcher-feed/signature_trust.h"

namespace qo::feed {

inline constexpr std::size_t kMaxChannelIndexBytes = 1'048'576;
inline constexpr std::size_t kMaxSignatureBytes = 16'384;
inline constexpr std::uint32_t kChannelIndexSchema = 2;

struct ChannelIndex {
  // Products in document order; within a product, platforms in byte order.
  std::vector<ChannelEntry> entries;
  // "{product id}/{platform key}" of every platform value that was left out.
  std::vector<std::string> skipped;
  std::int64_t created = 0;
  std::int64_t expires = 0;
  std::uint8_t trust = 0;  // a `SignatureTrust`

  friend bool operator==(const ChannelIndex&, const ChannelIndex&) = default;
};

// Verified and current (4), or unsigned, admitted and current (5).
constexpr bool is_trusted(const ChannelIndex& index) {
  return index.trust == trust_byte(SignatureTrust::Signed) || index.trust == trust_byte(SignatureTrust::UnsignedTest);
}

// Loads an index. `signature_bytes` none means no signature was fetched
// (different from an empty one); `allow_unsigned` admits an index without
// one. Errors: 4 too large, 5 unreadable, 6 schema, 7 bad data, 8 bad address.
Expected<ChannelIndex, FeedError> load_channel_index(std::string_view index_bytes,
                                                     std::optional<std::string_view> signature_bytes,
                                                     bool allow_unsigned, std::int64_t now,
                                                     std::string_view expected_key_id,
                                                     std::string_view public_key_base64);

// The check byte of one entry: `kCheckPassed`, or the code of the first rule
// broken (7 versions, size or digests; 8 addresses).
std::uint8_t validate_channel_entry(const ChannelEntry& entry);

// The stored trust when it is below 4; else 2 when expired at `now`, 3 when
// dated more than 300 s ahead of it, `kCheckPassed` when current.
std::uint8_t recheck_index_times(const ChannelIndex& index, std::int64_t now);
// The same against the system clock.
std::uint8_t recheck_index_times(const ChannelIndex& index);

// The system clock as Unix seconds, 0 before 1970.
std::int64_t unix_now();

// Strict time stamps: YYYY-MM-DDTHH:MM:SSZ or with +HH:MM / -HH:MM ("T" may
// be "t" or a space, "Z" may be "z"); no fraction. Nothing otherwise.
std::optional<std::int64_t> parse_feed_time(std::string_view text);

}  // namespace qo::feed
