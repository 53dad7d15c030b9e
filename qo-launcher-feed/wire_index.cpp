#include "qo-launcher-feed/wire_index.h"

#include "qo-launcher-feed/channel_index.h"
#include "qo-launcher-feed/record_fields.h"

namespace qo::feed {
namespace {

using detail::read_fail;

// Record fields point into a tree the reader owns; moving the entry values
// out of it saves a deep copy of most of the document.
json::Value&& take(const json::Value* field) { return std::move(const_cast<json::Value&>(*field)); }

Expected<WireProduct, ReadError> read_wire_product(json::Value& value) {
  static constexpr std::string_view kFields[] = {"id", "platforms"};
  auto record = detail::read_exact_record(value, kFields, json::Origin::Text);
  if (!record) return read_fail("product: expected a record of 2 members, each named once");
  WireProduct product;
  auto id = detail::required_string((*record)[0], "id");
  if (!id) return fail(id.error());
  product.id = std::move(*id);
  if ((*record)[1] == nullptr) return read_fail("missing field `platforms`");
  auto platforms = read_platform_map(take((*record)[1]));
  if (!platforms) return fail(platforms.error());
  product.platforms = std::move(*platforms);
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

Expected<WireIndex, ReadError> read_wire_index(std::string_view text) {
  static constexpr std::string_view kFields[] = {"schema", "created", "expires", "products"};
  auto value = json::parse_json(text, {.max_depth = kFeedJsonDepth});
  if (!value) return read_fail("not a JSON document");
  auto record = detail::read_exact_record(*value, kFields, json::Origin::Text);
  if (!record) return read_fail("index: expected a record of 4 members, each named once");
  WireIndex index;
  auto schema = detail::required_uint((*record)[0], UINT32_MAX, "schema");
  if (!schema) return fail(schema.error());
  index.schema = static_cast<std::uint32_t>(*schema);
  for (std::size_t i : {1u, 2u}) {
    const json::Value* v = (*record)[i];
    auto n = v != nullptr ? v->get_int() : std::nullopt;
    if (!n) return read_fail(std::string("`") + std::string(kFields[i]) + "`: expected a signed integer");
    (i == 1 ? index.created : index.expires) = *n;
  }
  if ((*record)[3] == nullptr) return read_fail("missing field `products`");
  auto products = read_wire_products(take((*record)[3]));
  if (!products) return fail(products.error());
  index.products = std::move(*products);
  return index;
}

Expected<std::vector<WireProduct>, ReadError> read_wire_products(json::Value&& value) {
  if (!value.is_array()) return read_fail("`products`: expected an array");
  std::vector<WireProduct> products;
  products.reserve(value.items().size());
  for (auto& item : value.items()) {
    auto product = read_wire_product(item);
    if (!product) return fail(product.error());
    products.push_back(std::move(*product));
  }
  return products;
}

Expected<PlatformMap, ReadError> read_platform_map(json::Value&& value) {
  if (!value.is_object()) return read_fail("`platforms`: expected an object");
  PlatformMap map;
  for (auto& [name, entry] : value.members()) map[name] = std::move(entry);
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
    for (const auto& [key, path] : notes->members()) {
      if (!path.is_string()) return read_fail("`release_notes`: expected an object of strings");
      entry.release_notes[key] = path.text();
    }
  }
  return entry;
}

}  // namespace qo::feed
