// The records of a channel index document ("index.json") as it is written,
// and their readers. Nothing here checks ranges, digests or addresses: the
// index loader (channel_index.h) does, and turns entries into `ChannelEntry`.
//
// Everything is read straight from the text in one pass, without a tree. The
// outer records (`WireIndex`, `WireProduct`, the `platforms` object) refuse a
// known member named twice. A `platforms` member that names a platform has
// its value read as a `WireEntry` by the rules of a parsed value: the later
// of two equal names counts, and every number in it counts as read (one
// beyond a double's range makes the document unreadable). An entry that
// cannot be read costs only that entry; its value is still checked for
// syntax, as is the value of a member that names no platform.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/json.h"
#include "qo-launcher-feed/feed_platform.h"
#include "qo-launcher-feed/read_error.h"
#include "qo-launcher-feed/requirements.h"

namespace qo::feed {

// One release entry, 15 members in this (array-form) order.
struct WireEntry {
  std::string product;
  FeedPlatform platform = FeedPlatform::WindowsX64;
  std::string version;  // must equal machine_version; not kept after loading
  std::string upstream_version;
  std::uint32_t revision = 0;
  std::string machine_version;
  std::string url;
  std::string artifact_sha256;
  std::uint64_t size = 0;
  std::optional<std::string> min_os;
  std::optional<Requirements> requirements;
  std::optional<std::int64_t> published;             // lenient: unreadable gives none
  std::map<std::string, std::string> release_notes;  // absent: empty
  std::string sha256;                                // digest of the release manifest
  std::string manifest_url;

  friend bool operator==(const WireEntry&, const WireEntry&) = default;
};

// The `platforms` object of a product, as the loader visits it: the entry of
// each platform it names, and the names that are no platform's. A name given
// twice keeps its later value.
struct PlatformEntries {
  // By platform code: whether a member names the platform.
  std::array<bool, kFeedPlatformCount> named{};
  // By platform code: the entry of the member naming it, or none when its
  // value is no readable entry (or no member names it).
  std::array<std::optional<WireEntry>, kFeedPlatformCount> entries;
  // The member names that name no platform, in byte order, each once.
  std::vector<std::string> other_names;
};

struct WireProduct {
  std::string id;
  PlatformEntries platforms;
};

struct WireIndex {
  std::uint32_t schema = 0;
  std::int64_t created = 0;
  std::int64_t expires = 0;
  std::vector<WireProduct> products;
};

// The whole document: an object (or 4-value array) of schema, created,
// expires and products, with only JSON whitespace around it.
Expected<WireIndex, ReadError> read_wire_index(std::string_view text);

// The same, handing each product to `each` as soon as it is read instead of
// keeping it (`products` of the result stays empty), so that no more than one
// product's entries are held at a time.
Expected<WireIndex, ReadError> read_wire_index(std::string_view text,
                                               const std::function<void(WireProduct&&)>& each);

// The value of `products`, read from the text at the cursor; with `each`,
// every product goes to it and the result stays empty.
Expected<std::vector<WireProduct>, ReadError> read_wire_products(
    json::Cursor& cursor, const std::function<void(WireProduct&&)>* each = nullptr);

// The value of `platforms`, read from the text at the cursor: an object whose
// members are read as above.
Expected<PlatformEntries, ReadError> read_platform_entries(json::Cursor& cursor);

// The entry at the cursor, consumed whatever it holds.
Expected<WireEntry, ReadError> read_wire_entry(json::Cursor& cursor);
// The same rules over an already parsed value.
Expected<WireEntry, ReadError> read_wire_entry(const json::Value& value);

}  // namespace qo::feed
