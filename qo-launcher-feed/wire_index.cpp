/*
 * Reads the feed index in one pass over a JSON cursor, strict about the frame and lenient about
 * single platform entries. read_index takes the top level and hands the products to
 * read_wire_products, which reads each through read_wire_product and read_platform_entries. An
 * entry that cannot be read leaves its platform named but empty, while a fault in the frame around
 * it fails the whole read. Products are either gathered in the result or moved one by one to a
 * callback, which may have received some before a later error is found.
 */
#include "qo-launcher-feed/wire_index.h"

#include <algorithm>
#include <array>
#include <set>

#include "qo-launcher-feed/channel_index.h"
#include "qo-launcher-feed/record_fields.h"

namespace qo::feed {
namespace {

using detail::read_fail;

// The member callback can only answer true or false, so it leaves its reason in `error`. That is
// looked at first afterwards, so a precise message wins over the general one about the shape.
Expected<WireProduct, ReadError> read_wire_product(json::Cursor& cursor) {
  static constexpr std::string_view kFields[] = {"id", "platforms"};
  WireProduct product;
  bool has_id = false;
  bool has_platforms = false;
  std::optional<ReadError> error;
  auto shape = json::read_record(cursor, kFields, json::Origin::Text, [&](std::size_t i) {
    if (i == 0) {
      auto id = cursor.read_string();
      if (!id) {
        error = ReadError{"`id`: expected a string"};
        cursor.skip();
        return false;
      }
      product.id = *id;
      has_id = true;
      return true;
    }
    auto platforms = read_platform_entries(cursor);
    if (!platforms) {
      error = platforms.error();
      return false;
    }
    product.platforms = std::move(*platforms);
    has_platforms = true;
    return true;
  });
  if (error) return fail(std::move(*error));
  // The array form has no names to miss, so its length is compared here: ["x"] has 1 member, not
  // 2, and is refused. Members missing from an object are caught by the two flags below.
  if (!shape || (shape->form == json::Record::Form::Array && shape->array_length != std::size(kFields))) {
    return read_fail("product: expected a record of 2 members, each named once");
  }
  if (!has_id) return read_fail("missing field `id`");
  if (!has_platforms) return read_fail("missing field `platforms`");
  return product;
}

// `published` never makes an entry unreadable.
std::optional<std::int64_t> read_published(json::Cursor& cursor) {
  // Text goes through parse_feed_time and a number counts only if it is an integer, so 1.5 gives
  // no time. Null and the other kinds are skipped, which leaves the cursor behind the value for
  // the next member.
  switch (cursor.peek()) {
    case json::Cursor::Next::String: {
      auto s = cursor.read_string();
      return s ? parse_feed_time(*s) : std::nullopt;
    }
    case json::Cursor::Next::Number: {
      json::Value v;
      if (!cursor.read_value(v) || !v.is_integer()) return std::nullopt;
      return v.get_int();
    }
    default:
      cursor.skip();
      return std::nullopt;
  }
}

// An object of strings. A name given twice keeps its later value, so an
// earlier value that is no string does not count, a later one does.
bool read_release_notes(json::Cursor& cursor, std::map<std::string, std::string>& notes) {
  // {"en": 1, "en": "x"} succeeds, as the later text clears the name from `bad`. {"en": "x", "en":
  // 1} fails and drops the note that was already stored.
  notes.clear();
  if (!cursor.begin_object()) {
    cursor.skip();
    return false;
  }
  std::set<std::string, std::less<>> bad;
  while (cursor.next_member()) {
    // Copied before the value is read, so the name does not depend on the cursor keeping its key
    // while it moves on.
    std::string name(cursor.key());
    if (auto s = cursor.read_string()) {
      // Must come before the next line, which moves the name away.
      if (!bad.empty()) bad.erase(name);
      notes.insert_or_assign(std::move(name), std::string(*s));
    } else {
      cursor.skip();
      notes.erase(name);
      bad.insert(std::move(name));
    }
  }
  return bad.empty();
}

// The order is tied to the case numbers in read_entry_into and to the range 9 to 12 in
// is_optional_entry_field; a name inserted here shifts both.
constexpr std::string_view kEntryFields[] = {
    "product", "platform", "version",      "upstream_version", "revision",      "machine_version", "url",
    "artifact_sha256", "size", "min_os", "requirements", "published", "release_notes", "sha256", "manifest_url"};
// Members that may be left out: min_os, requirements, published, release_notes.
constexpr bool is_optional_entry_field(std::size_t i) { return i >= 9 && i <= 12; }

// Reads the entry at the cursor into `entry`, which must be fresh, consuming
// the value whatever it holds; why it cannot be read, if it cannot.
std::optional<ReadError> read_entry_into(json::Cursor& cursor, WireEntry& entry) {
  json::CheckRanges whole(cursor);
  std::array<detail::FieldState, std::size(kEntryFields)> state{};
  auto text = [&](std::string& out) { return detail::read_string(cursor, out); };
  const bool shaped = detail::read_fields(cursor, kEntryFields, json::Origin::Parsed, state, [&](std::size_t i) {
    switch (i) {
      case 0: return text(entry.product);
      case 1: {
        auto platform = read_feed_platform(cursor, json::Origin::Parsed);
        if (platform) entry.platform = *platform;
        return platform.has_value();
      }
      case 2: return text(entry.version);
      case 3: return text(entry.upstream_version);
      case 4: {
        // The bound passed here is what lets the cast to 32 bits keep the value.
        auto revision = detail::read_uint(cursor, UINT32_MAX);
        if (revision) entry.revision = static_cast<std::uint32_t>(*revision);
        return revision.has_value();
      }
      case 5: return text(entry.machine_version);
      case 6: return text(entry.url);
      case 7: return text(entry.artifact_sha256);
      case 8: {
        auto size = detail::read_uint(cursor, UINT64_MAX);
        if (size) entry.size = *size;
        return size.has_value();
      }
      case 9: return detail::read_optional_string(cursor, entry.min_os);
      case 10: {
        auto requirements = read_requirements(cursor, json::Origin::Parsed);
        if (requirements) entry.requirements = std::move(*requirements);
        return requirements.has_value();
      }
      case 11: entry.published = read_published(cursor); return true;
      case 12: return read_release_notes(cursor, entry.release_notes);
      case 13: return text(entry.sha256);
      default: return text(entry.manifest_url);
    }
  });
  if (!shaped) return ReadError{"entry: expected a record of 15 members"};
  // Reports the first fault in the order of kEntryFields, not of the text: with `size` of the
  // wrong kind and `sha256` missing, the message names `size`.
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state[i] == detail::FieldState::Bad) return ReadError{"`" + std::string(kEntryFields[i]) + "`: not of its kind"};
    // Optional covers absence only. Release notes that are present but hold a number have already
    // failed the entry as Bad.
    if (state[i] == detail::FieldState::Absent && !is_optional_entry_field(i)) {
      return ReadError{"missing field `" + std::string(kEntryFields[i]) + "`"};
    }
  }
  return std::nullopt;
}


}  // namespace

namespace {

// A null `each` gathers the products in the result. Values are only checked for kind and range: no
// particular schema number is demanded, nor any order between `created` and `expires`.
Expected<WireIndex, ReadError> read_index(std::string_view text, const std::function<void(WireProduct&&)>* each) {
  static constexpr std::string_view kFields[] = {"schema", "created", "expires", "products"};
  json::Cursor cursor(text, {.max_depth = kFeedJsonDepth});
  WireIndex index;
  bool present[std::size(kFields)] = {};
  std::optional<ReadError> error;
  auto shape = json::read_record(cursor, kFields, json::Origin::Text, [&](std::size_t i) {
    present[i] = true;
    if (i == 3) {
      auto products = read_wire_products(cursor, each);
      if (!products) error = products.error();
      if (!products) return false;
      index.products = std::move(*products);
      return true;
    }
    json::Value v;
    if (!cursor.read_value(v)) return false;
    if (i == 0) {
      auto schema = detail::required_uint(&v, UINT32_MAX, "schema");
      if (!schema) error = schema.error();
      if (!schema) return false;
      index.schema = static_cast<std::uint32_t>(*schema);
      return true;
    }
    auto n = v.get_int();
    if (!n) error = ReadError{std::string("`") + std::string(kFields[i]) + "`: expected a signed integer"};
    if (!n) return false;
    (i == 1 ? index.created : index.expires) = *n;
    return true;
  });
  // Asked before `error`, because in broken text a member's complaint may be no more than a
  // consequence of the break.
  if (!cursor.ok()) return read_fail("not a JSON document");
  if (error) return fail(std::move(*error));
  if (!shape || (shape->form == json::Record::Form::Array && shape->array_length != std::size(kFields))) {
    return read_fail("index: expected a record of 4 members, each named once");
  }
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    if (!present[i]) return read_fail("missing field `" + std::string(kFields[i]) + "`");
  }
  // A complete record does not yet make a complete document, so this has the last word. By then a
  // callback may have been given every product, and a caller must be ready to discard them.
  if (!cursor.finish()) return read_fail("not a JSON document");
  return index;
}

}  // namespace

Expected<WireIndex, ReadError> read_wire_index(std::string_view text) { return read_index(text, nullptr); }

Expected<WireIndex, ReadError> read_wire_index(std::string_view text,
                                               const std::function<void(WireProduct&&)>& each) {
  return read_index(text, &each);
}

Expected<std::vector<WireProduct>, ReadError> read_wire_products(json::Cursor& cursor,
                                                                const std::function<void(WireProduct&&)>* each) {
  if (!cursor.begin_array()) {
    cursor.skip();
    return read_fail("`products`: expected an array");
  }
  std::vector<WireProduct> products;
  while (cursor.next_item()) {
    auto product = read_wire_product(cursor);
    // The first unreadable product ends the read; those already handed to the callback are not
    // taken back.
    if (!product) return fail(product.error());
    // With a callback the vector returned stays empty, and so does `products` in the index.
    if (each != nullptr) {
      (*each)(std::move(*product));
    } else {
      products.push_back(std::move(*product));
    }
  }
  // The loop ends at the closing bracket and at broken text alike; only this tells them apart.
  if (!cursor.ok()) return read_fail("not a JSON document");
  return products;
}

// For a known platform, `named` set with no entry means that it was listed but could not be read,
// which differs from not being listed at all.
Expected<PlatformEntries, ReadError> read_platform_entries(json::Cursor& cursor) {
  if (!cursor.begin_object()) {
    cursor.skip();
    return read_fail("`platforms`: expected an object");
  }
  PlatformEntries out;
  auto& others = out.other_names;
  // Sorting comes first because std::unique drops only neighbours: b, a, b becomes a, b, b and
  // then a, b. Erasing keeps the capacity, on which the growth rule below relies.
  auto keep_once = [&others] {
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
  };
  while (cursor.next_member()) {
    if (const auto platform = feed_platform_of_name(cursor.key())) {
      const auto code = static_cast<std::size_t>(*platform);
      out.named[code] = true;
      // Read in place: an entry is large, and the loader moves it on once more.
      auto& slot = out.entries[code];
      // Gives read_entry_into the fresh entry it needs. When a platform is repeated this discards
      // the earlier entry, even if the later one then proves unreadable.
      slot.emplace();
      if (read_entry_into(cursor, *slot).has_value()) slot.reset();
      continue;
    }
    // Repeats are dropped before the list grows; it grows all the same when
    // that frees less than half of it, so each sort is paid for by as many
    // new names and the list holds at most four times its different names.
    if (others.size() == others.capacity()) {
      // With capacity 8 and 8 names held, 3 different ones leave room enough and nothing is
      // reserved; 5 exceed half, so 16 are reserved. At capacity 0 nothing is reserved either, and
      // emplace_back makes the first room.
      keep_once();
      if (others.size() > others.capacity() / 2) others.reserve(others.capacity() * 2);
    }
    others.emplace_back(cursor.key());
    // The value counts as read, as an entry's would.
    json::CheckRanges whole(cursor);
    cursor.skip();
  }
  if (!cursor.ok()) return read_fail("not a JSON document");
  // Names added since the last sort may still repeat, so the list is put in order once more before
  // it is returned.
  keep_once();
  return out;
}

// Unlike read_platform_entries, which drops the reason, this hands the caller why the entry cannot
// be read.
Expected<WireEntry, ReadError> read_wire_entry(json::Cursor& cursor) {
  WireEntry entry;
  if (auto error = read_entry_into(cursor, entry)) return fail(std::move(*error));
  return entry;
}

// Goes through the cursor reader, so an entry held as a value meets the same field rules.
Expected<WireEntry, ReadError> read_wire_entry(const json::Value& value) {
  return detail::read_through_text(value, [](json::Cursor& c) { return read_wire_entry(c); });
}

}  // namespace qo::feed
