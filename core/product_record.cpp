#include "core/product_record.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qo::core {

namespace {

using json::Cursor;
using json::Origin;
using json::Value;
using Kind = RecordError::Kind;
using FieldError = std::optional<RecordError>;

Unexpected<RecordError> error(Kind kind, std::string_view field = {}) {
  return fail(RecordError{kind, std::string(field)});
}

RecordError record_error(Kind kind, std::string_view field = {}) { return RecordError{kind, std::string(field)}; }

// What the reading of one record found, field by field.
template <std::size_t N>
struct Fields {
  std::array<bool, N> present{};
  std::array<FieldError, N> errors{};
  json::Record::Form form = json::Record::Form::Object;
};

// Reads the record at the cursor, handing each member found to `read_field(i)`,
// which consumes its value and returns its error, if any. A repeat read from a
// parsed value replaces the earlier value and its error. Returns the fault of
// the record's shape, found before any field is looked at: not a record, a
// known member twice in text, an element past the last field, or a fault of
// the text.
template <std::size_t N, class ReadField>
FieldError read_fields(Cursor& c, const std::array<std::string_view, N>& names, Origin origin, Fields<N>& f,
                       ReadField&& read_field) {
  const auto next = c.peek();
  if (next != Cursor::Next::Array && next != Cursor::Next::Object) {
    c.skip();
    return record_error(c.ok() ? Kind::InvalidType : Kind::Syntax);
  }
  f.form = next == Cursor::Next::Array ? json::Record::Form::Array : json::Record::Form::Object;
  FieldError duplicate;
  // Repeats reach `read_field` either way; text refuses them here.
  const auto shape = json::read_record(c, names, Origin::Parsed, [&](std::size_t i) {
    if (f.present[i] && origin == Origin::Text) {
      duplicate = record_error(Kind::DuplicateField, names[i]);
      c.skip();
      return false;
    }
    f.present[i] = true;
    f.errors[i] = read_field(i);
    return true;
  });
  if (!c.ok()) return record_error(Kind::Syntax);
  if (duplicate) return duplicate;
  if (!shape) return record_error(Kind::InvalidLength);
  return std::nullopt;
}

// The first error in declaration order: a field's own, or its absence when it
// has no default (bit i of `defaults`).
template <std::size_t N>
FieldError first_error(const Fields<N>& f, const std::array<std::string_view, N>& names,
                       std::uint32_t defaults = 0) {
  for (std::size_t i = 0; i < N; ++i) {
    if (f.errors[i]) return f.errors[i];
    if (!f.present[i] && (defaults & (1u << i)) == 0) {
      return record_error(f.form == json::Record::Form::Array ? Kind::InvalidLength : Kind::MissingField, names[i]);
    }
  }
  return std::nullopt;
}

// Scalar kinds: each consumes the value whatever it is.
FieldError read_text(Cursor& c, std::string& out, std::string_view name) {
  if (auto s = c.read_string()) {
    out.assign(*s);
    return std::nullopt;
  }
  c.skip();
  return record_error(Kind::InvalidType, name);
}

FieldError read_flag(Cursor& c, bool& out, std::string_view name) {
  Value v;
  if (c.peek() != Cursor::Next::Bool) {
    c.skip();
  } else if (c.read_value(v) && v.is_bool()) {
    out = *v.get_bool();
    return std::nullopt;
  }
  return record_error(Kind::InvalidType, name);
}

// An integer without fraction or exponent; nothing (after the error) otherwise.
std::optional<Value> read_integer(Cursor& c, std::string_view name, FieldError& err) {
  Value v;
  if (c.peek() != Cursor::Next::Number) {
    c.skip();
  } else if (c.read_value(v) && v.is_integer()) {
    return v;
  }
  err = record_error(Kind::InvalidType, name);
  return std::nullopt;
}

FieldError read_int32(Cursor& c, std::int32_t& out, std::string_view name) {
  FieldError err;
  auto v = read_integer(c, name, err);
  if (!v) return err;
  auto i = v->get_int(INT32_MIN, INT32_MAX);
  if (!i) return record_error(Kind::InvalidValue, name);
  out = static_cast<std::int32_t>(*i);
  return std::nullopt;
}

FieldError read_uint64(Cursor& c, std::uint64_t& out, std::string_view name) {
  FieldError err;
  auto v = read_integer(c, name, err);
  if (!v) return err;
  auto u = v->get_uint();
  if (!u) return record_error(Kind::InvalidValue, name);
  out = *u;
  return std::nullopt;
}

// A nested record's reader as a field reader.
template <class T>
FieldError read_into(RecordResult<T> result, T& out) {
  if (!result) return result.error();
  out = std::move(*result);
  return std::nullopt;
}

constexpr std::array<std::string_view, 2> kLocalizedFields = {"en", "ar"};
constexpr std::array<std::string_view, 3> kIconFields = {"url", "sha256", "size"};
constexpr std::array<std::string_view, 13> kProductFields = {
    "id",   "name",   "display_name", "app_id", "category", "tagline", "icon",
    "page", "status", "stage",        "order",  "source",   "listed"};
// display_name and listed have defaults.
constexpr std::uint32_t kProductDefaults = (1u << 2) | (1u << 12);

constexpr std::string_view kQorvelChannelTag = "qorvel-channel";
constexpr std::string_view kDoruzozCatalogTag = "doruzoz-catalog";
// The members of a source that some kind reads: its tag, then its texts.
constexpr std::array<std::string_view, 3> kSourceMembers = {"type", "index", "catalog"};

ProductSource source_for_tag(std::string_view tag) {
  if (tag == kQorvelChannelTag) return QorvelChannel{};
  if (tag == kDoruzozCatalogTag) return DoruzozCatalog{};
  return Unsupported{};
}

// How many texts, "index" then "catalog", a source kind carries.
std::size_t source_text_count(const ProductSource& source) {
  if (std::holds_alternative<QorvelChannel>(source)) return 1;
  if (std::holds_alternative<DoruzozCatalog>(source)) return 2;
  return 0;
}

void fill_source(ProductSource& source, std::string* texts) {
  if (auto* q = std::get_if<QorvelChannel>(&source)) {
    q->index = std::move(texts[0]);
  } else if (auto* d = std::get_if<DoruzozCatalog>(&source)) {
    d->index = std::move(texts[0]);
    d->catalog = std::move(texts[1]);
  }
}

// One member of a source object that a kind may read, as it stands at the
// object's end: how often it came, where its second occurrence was, and its
// last value, reduced to what every kind asks of it (a string or not).
struct KeptMember {
  std::size_t count = 0;
  std::size_t second_at = SIZE_MAX;
  bool is_string = false;
  std::string text;
};

// The value at the cursor into `kept`, consumed whatever it is.
void keep_value(Cursor& c, KeptMember& kept) {
  if (auto s = c.read_string()) {
    kept.is_string = true;
    kept.text.assign(*s);
  } else {
    kept.is_string = false;
    kept.text.clear();
    c.skip();
  }
}

RecordResult<ProductSource> source_from_array(Cursor& c) {
  // The tag and at most the two texts are kept; further elements only count.
  std::array<KeptMember, 3> kept;
  std::size_t length = 0;
  while (c.next_item()) {
    if (length < kept.size()) {
      keep_value(c, kept[length]);
    } else {
      c.skip();
    }
    ++length;
  }
  if (!c.ok()) return error(Kind::Syntax);
  if (length == 0) return error(Kind::MissingField, "type");
  if (!kept[0].is_string) return error(Kind::InvalidType, "type");
  ProductSource source = source_for_tag(kept[0].text);
  const std::size_t texts = source_text_count(source);
  if (length != texts + 1) return error(Kind::InvalidLength);
  std::string values[2];
  for (std::size_t i = 0; i < texts; ++i) {
    if (!kept[i + 1].is_string) return error(Kind::InvalidType, kSourceMembers[i + 1]);
    values[i] = std::move(kept[i + 1].text);
  }
  fill_source(source, values);
  return source;
}

RecordResult<ProductSource> source_from_object(Cursor& c, Origin origin) {
  std::array<KeptMember, 3> kept;
  for (std::size_t at = 0; c.next_member(); ++at) {
    const std::string_view key = c.key();
    std::size_t i = 0;
    while (i < kept.size() && kSourceMembers[i] != key) ++i;
    if (i == kept.size()) {
      c.skip();
      continue;
    }
    if (++kept[i].count == 2) kept[i].second_at = at;
    keep_value(c, kept[i]);
  }
  if (!c.ok()) return error(Kind::Syntax);
  // The tag first, wherever it stood; then the kind's own members.
  const bool text = origin == Origin::Text;
  if (text && kept[0].count > 1) return error(Kind::DuplicateField, "type");
  if (kept[0].count == 0) return error(Kind::MissingField, "type");
  if (!kept[0].is_string) return error(Kind::InvalidType, "type");
  ProductSource source = source_for_tag(kept[0].text);
  const std::size_t texts = source_text_count(source);
  if (text) {
    // Of the kind's members, the one named twice first.
    const KeptMember* twice = nullptr;
    std::size_t which = 0;
    for (std::size_t i = 1; i <= texts; ++i) {
      if (kept[i].count > 1 && (twice == nullptr || kept[i].second_at < twice->second_at)) {
        twice = &kept[i];
        which = i;
      }
    }
    if (twice != nullptr) return error(Kind::DuplicateField, kSourceMembers[which]);
  }
  std::string values[2];
  for (std::size_t i = 1; i <= texts; ++i) {
    if (kept[i].count == 0) return error(Kind::MissingField, kSourceMembers[i]);
    if (!kept[i].is_string) return error(Kind::InvalidType, kSourceMembers[i]);
    values[i - 1] = std::move(kept[i].text);
  }
  fill_source(source, values);
  return source;
}

// Reads a value through its compact written text with `read`.
template <class Read>
auto read_through_text(const Value& value, Read read) {
  json::Writer writer;
  writer.value(value);
  Cursor cursor(writer.str());
  auto result = read(cursor);
  if (result && !cursor.finish()) return decltype(result)(error(Kind::Syntax));
  return result;
}

void write_localized(json::Writer& w, const Localized& l) {
  w.begin_object().key("en").value(l.en).key("ar").value(l.ar).end_object();
}

}  // namespace

RecordResult<Localized> read_localized(Cursor& c, Origin origin) {
  Localized out;
  Fields<kLocalizedFields.size()> f;
  if (auto e = read_fields(c, kLocalizedFields, origin, f,
                           [&](std::size_t i) { return read_text(c, i == 0 ? out.en : out.ar, kLocalizedFields[i]); })) {
    return fail(std::move(*e));
  }
  if (auto e = first_error(f, kLocalizedFields)) return fail(std::move(*e));
  return out;
}

RecordResult<RepositoryIcon> read_repository_icon(Cursor& c, Origin origin) {
  RepositoryIcon out;
  Fields<kIconFields.size()> f;
  if (auto e = read_fields(c, kIconFields, origin, f, [&](std::size_t i) {
        if (i == 2) return read_uint64(c, out.size, kIconFields[i]);
        return read_text(c, i == 0 ? out.url : out.sha256, kIconFields[i]);
      })) {
    return fail(std::move(*e));
  }
  if (auto e = first_error(f, kIconFields)) return fail(std::move(*e));
  return out;
}

RecordResult<ProductSource> read_product_source(Cursor& c, Origin origin) {
  // Every value inside a source counts as read, so skipped ones are range-checked too.
  json::CheckRanges kept(c);
  if (c.begin_array()) return source_from_array(c);
  if (c.begin_object()) return source_from_object(c, origin);
  c.skip();
  return error(c.ok() ? Kind::InvalidType : Kind::Syntax);
}

RecordResult<RepositoryProduct> read_repository_product(Cursor& c, Origin origin) {
  const auto& names = kProductFields;
  RepositoryProduct p;
  Fields<kProductFields.size()> f;
  auto read_field = [&](std::size_t i) -> FieldError {
    switch (i) {
      case 0: return read_text(c, p.id, names[i]);
      case 1: return read_text(c, p.name, names[i]);
      case 2: return read_text(c, p.display_name, names[i]);
      case 3: return read_text(c, p.app_id, names[i]);
      case 4: return read_into(read_localized(c, origin), p.category);
      case 5: return read_into(read_localized(c, origin), p.tagline);
      case 6: return read_into(read_repository_icon(c, origin), p.icon);
      case 7: return read_into(read_localized(c, origin), p.page);
      case 8: return read_text(c, p.status, names[i]);
      case 9: return read_text(c, p.stage, names[i]);
      case 10: return read_int32(c, p.order, names[i]);
      case 11: return read_into(read_product_source(c, origin), p.source);
      default: return read_flag(c, p.listed, names[i]);
    }
  };
  if (auto e = read_fields(c, names, origin, f, read_field)) return fail(std::move(*e));
  if (auto e = first_error(f, names, kProductDefaults)) return fail(std::move(*e));
  return p;
}

RecordResult<std::vector<RepositoryProduct>> read_repository_products(Cursor& c, Origin origin) {
  if (!c.begin_array()) {
    c.skip();
    return error(c.ok() ? Kind::InvalidType : Kind::Syntax);
  }
  std::vector<RepositoryProduct> products;
  FieldError first;
  while (c.next_item()) {
    if (first) {
      c.skip();
      continue;
    }
    auto p = read_repository_product(c, origin);
    if (p) {
      products.push_back(std::move(*p));
    } else {
      first = std::move(p.error());
    }
  }
  if (!c.ok()) return error(Kind::Syntax);
  if (first) return fail(std::move(*first));
  return products;
}

RecordResult<Localized> read_localized(const Value& value, Origin origin) {
  return read_through_text(value, [origin](Cursor& c) { return read_localized(c, origin); });
}

RecordResult<RepositoryIcon> read_repository_icon(const Value& value, Origin origin) {
  return read_through_text(value, [origin](Cursor& c) { return read_repository_icon(c, origin); });
}

RecordResult<ProductSource> read_product_source(const Value& value, Origin origin) {
  return read_through_text(value, [origin](Cursor& c) { return read_product_source(c, origin); });
}

RecordResult<RepositoryProduct> read_repository_product(const Value& value, Origin origin) {
  return read_through_text(value, [origin](Cursor& c) { return read_repository_product(c, origin); });
}

RecordResult<std::vector<RepositoryProduct>> read_repository_products(const Value& value, Origin origin) {
  return read_through_text(value, [origin](Cursor& c) { return read_repository_products(c, origin); });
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
