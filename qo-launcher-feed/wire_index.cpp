#include "qo-launcher-feed/wire_index.h"

#include "qo-launcher-feed/channel_index.h"
#include "qo-launcher-feed/record_fields.h"

namespace qo::feed {
namespace {

using detail::read_fail;

// The outer records are read straight from the text in one pass; only the
// value of each `platforms` member is built as a tree.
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
    auto platforms = read_platform_map(cursor);
    if (!platforms) {
      error = platforms.error();
      return false;
    }
    product.platforms = std::move(*platforms);
    has_platforms = true;
    return true;
  });
  if (error) return fail(std::move(*error));
  if (!shape || (shape->form == json::Record::Form::Array && shape->array_length != std::size(kFields))) {
    return read_fail("product: expected a record of 2 members, each named once");
  }
  if (!has_id) return read_fail("missing field `id`");
  if (!has_platforms) return read_fail("missing field `platforms`");
  return product;
}

// `published` never makes an entry unreadable.
std::optional<std::int64_t> read_published(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return parse_feed_time(value->text());
  if (value->is_integer()) return value->get_int();
  return std::nullopt;
}

}  // namespace

namespace {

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
  if (!cursor.ok()) return read_fail("not a JSON document");
  if (error) return fail(std::move(*error));
  if (!shape || (shape->form == json::Record::Form::Array && shape->array_length != std::size(kFields))) {
    return read_fail("index: expected a record of 4 members, each named once");
  }
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    if (!present[i]) return read_fail("missing field `" + std::string(kFields[i]) + "`");
  }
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
    if (!product) return fail(product.error());
    if (each != nullptr) {
      (*each)(std::move(*product));
    } else {
      products.push_back(std::move(*product));
    }
  }
  if (!cursor.ok()) return read_fail("not a JSON document");
  return products;
}

Expected<PlatformMap, ReadError> read_platform_map(json::Cursor& cursor) {
  if (!cursor.begin_object()) {
    cursor.skip();
    return read_fail("`platforms`: expected an object");
  }
  PlatformMap map;
  std::string name;
  while (cursor.next_member()) {
    name = cursor.key();
    json::Value value;
    if (!cursor.read_value(value)) break;
    map.insert_or_assign(name, std::move(value));
  }
  if (!cursor.ok()) return read_fail("not a JSON document");
  return map;
}

Expected<WireEntry, ReadError> read_wire_entry(const json::Value& value) {
  static constexpr std::string_view kFields[] = {
      "product", "platform", "version",  "upstream_version", "revision",      "machine_version", "url", "artifact_sha256",
      "size",    "min_os",   "requirements", "published",    "release_notes", "sha256",          "manifest_url"};
  auto record = detail::read_exact_record(value, kFields, json::Origin::Parsed);
  if (!record) return read_fail("entry: expected a record of 15 members");
  const auto& r = *record;
  WireEntry entry;

  std::string* strings[] = {&entry.product, &entry.version, &entry.upstream_version, &entry.machine_version,
                            &entry.url, &entry.artifact_sha256, &entry.sha256, &entry.manifest_url};
  constexpr std::size_t kStringFields[] = {0, 2, 3, 5, 6, 7, 13, 14};
  for (std::size_t i = 0; i < std::size(kStringFields); ++i) {
    auto s = detail::required_string(r[kStringFields[i]], kFields[kStringFields[i]]);
    if (!s) return fail(s.error());
    *strings[i] = std::move(*s);
  }

  if (r[1] == nullptr) return read_fail("missing field `platform`");
  auto platform = read_feed_platform_from_value(*r[1], json::Origin::Parsed);
  if (!platform) return fail(platform.error());
  entry.platform = *platform;

  auto revision = detail::required_uint(r[4], UINT32_MAX, "revision");
  if (!revision) return fail(revision.error());
  entry.revision = static_cast<std::uint32_t>(*revision);
  auto size = detail::required_uint(r[8], UINT64_MAX, "size");
  if (!size) return fail(size.error());
  entry.size = *size;

  auto min_os = detail::optional_string(r[9], "min_os");
  if (!min_os) return fail(min_os.error());
  entry.min_os = std::move(*min_os);

  if (r[10] != nullptr) {
    auto requirements = read_requirements(*r[10], json::Origin::Parsed);
    if (!requirements) return fail(requirements.error());
    entry.requirements = std::move(*requirements);
  }

  entry.published = read_published(r[11]);

  if (const json::Value* notes = r[12]; notes != nullptr) {
    if (!notes->is_object()) return read_fail("`release_notes`: expected an object of strings");
    // A parsed object keeps one value per name, the later: only that one is read.
    const auto members = notes->members();
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
      auto [slot, added] = entry.release_notes.try_emplace(it->first);
      if (!added) continue;
      if (!it->second.is_string()) return read_fail("`release_notes`: expected an object of strings");
      slot->second = it->second.text();
    }
  }
  return entry;
}

}  // namespace qo::feed
