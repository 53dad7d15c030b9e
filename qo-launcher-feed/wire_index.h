// The records of a channel index document ("index.json") as it is written,
// and their readers. Nothing here checks ranges, digests or addresses: the
// index loader (channel_index.h) does, and turns entries into `ChannelEntry`.
//
// The outer records (`WireIndex`, `WireProduct`, the `platforms` object) are
// read as text: a known member named twice makes the document unreadable. The
// value of each `platforms` member is kept parsed and read as a `WireEntry`
// afterwards, where the later of two equal names counts; an unreadable entry
// costs only that entry.
#pragma once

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

// Platform name -> parsed entry value, ordered by the bytes of the names.
using PlatformMap = std::map<std::string, json::Value>;

struct WireProduct {
  std::string id;
  PlatformMap platforms;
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
// product's parsed entries are held at a time.
Expected<WireIndex, ReadError> read_wire_index(std::string_view text,
                                               const std::function<void(WireProduct&&)>& each);

// The value of `products`, read from the text at the cursor; with `each`,
// every product goes to it and the result stays empty.
Expected<std::vector<WireProduct>, ReadError> read_wire_products(
    json::Cursor& cursor, const std::function<void(WireProduct&&)>* each = nullptr);

// The value of `platforms`, read from the text at the cursor: an object whose
// member values are kept parsed; a name given twice keeps its later value.
Expected<PlatformMap, ReadError> read_platform_map(json::Cursor& cursor);

// One entry from a parsed value.
Expected<WireEntry, ReadError> read_wire_entry(const json::Value& value);

}  // namespace qo::feed
