#include "core/product_record.h"

#include <array>
#include <span>
#include <string_view>

namespace qo::core {

namespace {

using json::Origin;
using json::Value;
using Kind = RecordError::Kind;

Unexpected<RecordError> error(Kind kind, std::string_view field = {}) {
  return fail(RecordError{kind, std::string(field)});
}

// The members of a record found by name, or why the record's shape is wrong.
RecordResult<json::Record> open_record(const Value& value, std::span<const std::string_view> names,
                                       Origin origin) {
  if (!value.is_object() && !value.is_array()) return error(Kind::InvalidType);
  if (auto record = json::read_record(value, names, origin)) return *record;
  if (value.is_array()) return error(Kind::InvalidLength);
  // Only a known member named twice makes an object unreadable: find which.
  std::vector<bool> seen(names.size(), false);
  for (const auto& member : value.members()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (member.first != names[i]) continue;
      if (seen[i]) return error(Kind::DuplicateField, names[i]);
      seen[i] = true;
    }
  }
  return error(Kind::DuplicateField);
}

// Field `i` of a record, or the error of its absence. `has_default` lets the
// caller apply the default when the field is absent.
RecordResult<const Value*> field(const json::Record& record, std::span<const std::string_view> names,
                                 std::size_t i, bool has_default = false) {
  if (const Value* v = record[i]) return v;
  if (has_default) return nullptr;
  return error(record.form() == json::Record::Form::Array ? Kind::InvalidLength : Kind::MissingField, names[i]);
}

RecordResult<std::string> text_of(const Value& v, std::string_view name) {
  const auto s = v.get_string();
  if (!s) return error(Kind::InvalidType, name);
  return std::string(*s);
}

RecordResult<bool> flag_of(const Value& v, std::string_view name) {
  auto b = v.get_bool();
  if (!b) return error(Kind::InvalidType, name);
  return *b;
}

RecordResult<std::int32_t> int32_of(const Value& v, std::string_view name) {
  if (!v.is_integer()) return error(Kind::InvalidType, name);
  auto i = v.get_int(INT32_MIN, INT32_MAX);
  if (!i) return error(Kind::InvalidValue, name);
  return static_cast<std::int32_t>(*i);
}

RecordResult<std::uint64_t> uint64_of(const Value& v, std::string_view name) {
  if (!v.is_integer()) return error(Kind::InvalidType, name);
  auto u = v.get_uint();
  if (!u) return error(Kind::InvalidValue, name);
  return *u;
}

// Reads field `i` into `out` with `reader`; the error, if any, ends the record.
template <class T, class Reader>
std::optional<RecordError> take(const json::Record& record, std::span<const std::string_view> names,
                                std::size_t i, T& out, Reader reader) {
  auto v = field(record, names, i);
  if (!v) return v.error();
  auto r = reader(**v, names[i]);
  if (!r) return r.error();
  out = std::move(*r);
  return std::nullopt;
}

constexpr std::array<std::string_view, 2> kLocalizedFields = {"en", "ar"};
constexpr std::array<std::string_view, 3> kIconFields = {"url", "sha256", "size"};
constexpr std::array<std::string_view, 13> kProductFields = {
    "id",   "name",   "display_name", "app_id", "category", "tagline", "icon",
    "page", "status", "stage",        "order",  "source",   "listed"};

constexpr std::string_view kQorvelChannelTag = "qorvel-channel";
constexpr std::string_view kDoruzozCatalogTag = "doruzoz-catalog";

ProductSource source_for_tag(std::string_view tag) {
  if (tag == kQorvelChannelTag) return QorvelChannel{};
  if (tag == kDoruzozCatalogTag) return DoruzozCatalog{};
  return Unsupported{};
}

// The texts a source kind carries, in order.
std::span<const std::string_view> source_fields(const ProductSource& source) {
  static constexpr std::array<std::string_view, 2> kFields = {"index", "catalog"};
  if (std::holds_alternative<QorvelChannel>(source)) return std::span(kFields).first(1);
  if (std::holds_alternative<DoruzozCatalog>(source)) return kFields;
  return {};
}

void fill_source(ProductSource& source, std::vector<std::string> texts) {
  if (auto* q = std::get_if<QorvelChannel>(&source)) {
    q->index = std::move(texts[0]);
  } else if (auto* d = std::get_if<DoruzozCatalog>(&source)) {
    d->index = std::move(texts[0]);
    d->catalog = std::move(texts[1]);
  }
}

void write_localized(json::Writer& w, const Localized& l) {
  w.begin_object().key("en").value(l.en).key("ar").value(l.ar).end_object();
}

}  // namespace

RecordResult<Localized> read_localized(const Value& value, Origin origin) {
  auto record = open_record(value, kLocalizedFields, origin);
  if (!record) return fail(record.error());
  Localized out;
  if (auto e = take(*record, kLocalizedFields, 0, out.en, text_of)) return fail(*e);
  if (auto e = take(*record, kLocalizedFields, 1, out.ar, text_of)) return fail(*e);
  return out;
}

RecordResult<RepositoryIcon> read_repository_icon(const Value& value, Origin origin) {
  auto record = open_record(value, kIconFields, origin);
  if (!record) return fail(record.error());
  RepositoryIcon out;
  if (auto e = take(*record, kIconFields, 0, out.url, text_of)) return fail(*e);
  if (auto e = take(*record, kIconFields, 1, out.sha256, text_of)) return fail(*e);
  if (auto e = take(*record, kIconFields, 2, out.size, uint64_of)) return fail(*e);
  return out;
}

RecordResult<ProductSource> read_product_source(const Value& value, Origin origin) {
  if (value.is_array()) {
    const auto& items = value.items();
    if (items.empty()) return error(Kind::MissingField, "type");
    auto tag = text_of(items[0], "type");
    if (!tag) return fail(tag.error());
    ProductSource source = source_for_tag(*tag);
    const auto names = source_fields(source);
    if (items.size() != names.size() + 1) return error(Kind::InvalidLength);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto t = text_of(items[i + 1], names[i]);
      if (!t) return fail(t.error());
      texts.push_back(std::move(*t));
    }
    fill_source(source, std::move(texts));
    return source;
  }
  if (!value.is_object()) return error(Kind::InvalidType);

  // The tag first, wherever it stands; then the kind's own members.
  static constexpr std::array<std::string_view, 1> kTag = {"type"};
  auto tag_record = open_record(value, kTag, origin);
  if (!tag_record) return fail(tag_record.error());
  const Value* tag_value = (*tag_record)[0];
  if (tag_value == nullptr) return error(Kind::MissingField, "type");
  auto tag = text_of(*tag_value, "type");
  if (!tag) return fail(tag.error());
  ProductSource source = source_for_tag(*tag);
  const auto names = source_fields(source);
  if (names.empty()) return source;

  auto record = open_record(value, names, origin);
  if (!record) return fail(record.error());
  std::vector<std::string> texts(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto e = take(*record, names, i, texts[i], text_of)) return fail(*e);
  }
  fill_source(source, std::move(texts));
  return source;
}

RecordResult<RepositoryProduct> read_repository_product(const Value& value, Origin origin) {
  const auto& names = kProductFields;
  auto opened = open_record(value, names, origin);
  if (!opened) return fail(opened.error());
  const json::Record& r = *opened;
  auto localized = [origin](const Value& v, std::string_view) { return read_localized(v, origin); };
  auto icon = [origin](const Value& v, std::string_view) { return read_repository_icon(v, origin); };
  auto source = [origin](const Value& v, std::string_view) { return read_product_source(v, origin); };

  RepositoryProduct p;
  if (auto e = take(r, names, 0, p.id, text_of)) return fail(*e);
  if (auto e = take(r, names, 1, p.name, text_of)) return fail(*e);
  auto display_name = field(r, names, 2, /*has_default=*/true);
  if (*display_name != nullptr) {
    auto t = text_of(**display_name, names[2]);
    if (!t) return fail(t.error());
    p.display_name = std::move(*t);
  }
  if (auto e = take(r, names, 3, p.app_id, text_of)) return fail(*e);
  if (auto e = take(r, names, 4, p.category, localized)) return fail(*e);
  if (auto e = take(r, names, 5, p.tagline, localized)) return fail(*e);
  if (auto e = take(r, names, 6, p.icon, icon)) return fail(*e);
  if (auto e = take(r, names, 7, p.page, localized)) return fail(*e);
  if (auto e = take(r, names, 8, p.status, text_of)) return fail(*e);
  if (auto e = take(r, names, 9, p.stage, text_of)) return fail(*e);
  if (auto e = take(r, names, 10, p.order, int32_of)) return fail(*e);
  if (auto e = take(r, names, 11, p.source, source)) return fail(*e);
  auto listed = field(r, names, 12, /*has_default=*/true);
  if (*listed != nullptr) {
    auto b = flag_of(**listed, names[12]);
    if (!b) return fail(b.error());
    p.listed = *b;
  }
  return p;
}

RecordResult<std::vector<RepositoryProduct>> read_repository_products(const Value& value, Origin origin) {
  if (!value.is_array()) return error(Kind::InvalidType);
  std::vector<RepositoryProduct> products;
  products.reserve(value.items().size());
  for (const auto& item : value.items()) {
    auto p = read_repository_product(item, origin);
    if (!p) return fail(p.error());
    products.push_back(std::move(*p));
  }
  return products;
}

void write_repository_product(json::Writer& w, const RepositoryProduct& p) {
  w.begin_object();
  w.key("id").value(p.id);
  w.key("name").value(p.name);
  w.key("display_name").value(p.display_name);
  w.key("app_id").value(p.app_id);
  w.key("category");
  write_localized(w, p.category);
  w.key("tagline");
  write_localized(w, p.tagline);
  w.key("icon").begin_object();
  w.key("url").value(p.icon.url).key("sha256").value(p.icon.sha256).key("size").value(p.icon.size);
  w.end_object();
  w.key("page");
  write_localized(w, p.page);
  w.key("status").value(p.status);
  w.key("stage").value(p.stage);
  w.key("order").value(static_cast<std::int64_t>(p.order));
  w.key("source").begin_object();
  if (const auto* q = std::get_if<QorvelChannel>(&p.source)) {
    w.key("type").value(kQorvelChannelTag).key("index").value(q->index);
  } else if (const auto* d = std::get_if<DoruzozCatalog>(&p.source)) {
    w.key("type").value(kDoruzozCatalogTag).key("index").value(d->index).key("catalog").value(d->catalog);
  } else {
    w.key("type").value("Unsupported");
  }
  w.end_object();
  w.key("listed").value(p.listed);
  w.end_object();
}

std::string repository_product_json(const RepositoryProduct& product) {
  json::Writer w;
  write_repository_product(w, product);
  return w.take();
}

}  // namespace qo::core
