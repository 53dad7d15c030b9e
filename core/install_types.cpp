/*
 * Reads stored releases, assets and package kinds strictly from a JSON cursor, and writes releases
 * and assets back. One cursor moves forward through all the nested readers: read_struct matches
 * each member to its place in a field table and calls back with that index, and the callback reads
 * the value into a local record. The first refusal ends the read and passes up through every level
 * with its byte offset, so a half-filled record is never returned. The order of each field table
 * must therefore match the case numbers in the reader that uses it.
 */
#include "core/install_types.h"

#include <fmt/format.h>

namespace qo::core {

namespace {
// Indexed by the numeric value of PackageKind, as is kLabels, so all three must keep the same
// order. These texts are also what the reader matches, so renaming one makes files holding the old
// name unreadable.
constexpr std::array<std::string_view, 8> kNames = {"Msi", "PortableZip", "Dmg",     "AppImage",
                                                    "Deb", "Rpm",         "Flatpak", "TarGz"};
constexpr std::array<std::string_view, 8> kLabels = {
    "Installer (.msi)",      "Portable (.zip)",     "Disk image (.dmg)", "AppImage",
    "Debian package (.deb)", "RPM package (.rpm)", "Flatpak bundle",    "Tarball (.tar.gz)"};

using json::Cursor;

// Called after a cursor operation has failed. When the cursor itself records no error, the text
// was sound so far but no value stood where one was needed.
StoredError fault_at(const Cursor& c) {
  std::string_view what = "syntax error";
  if (const auto e = c.error()) {
    switch (*e) {
      case json::JsonError::Syntax: what = "syntax error"; break;
      case json::JsonError::ByteOrderMark: what = "byte order mark"; break;
      case json::JsonError::TooDeep: what = "recursion limit exceeded"; break;
      case json::JsonError::NumberRange: what = "number out of range"; break;
    }
  } else {
    what = "expected value";
  }
  return StoredError{std::string(what), c.offset()};
}

// The type error at the next value, naming what was expected.
StoredError type_error(Cursor& c, std::string_view expected) {
  // The peek comes before the offset is taken, so that the position reported is that of the
  // offending value. At the end there is no value to name, and the cursor's own fault is reported
  // instead.
  const Cursor::Next next = c.peek();
  std::string_view found;
  switch (next) {
    case Cursor::Next::Null: found = "null"; break;
    case Cursor::Next::Bool: found = "boolean"; break;
    case Cursor::Next::Number: found = "number"; break;
    case Cursor::Next::String: found = "string"; break;
    case Cursor::Next::Array: found = "array"; break;
    case Cursor::Next::Object: found = "object"; break;
    case Cursor::Next::End: return fault_at(c);
  }
  return StoredError{fmt::format("invalid type: {}, expected {}", found, expected), c.offset()};
}

// Shared by the integer readers, which check the range themselves afterwards. The offset is saved
// before the value is consumed, so a number such as 1.5 is reported where it starts and not where
// it ends.
StoredRead<json::Value> read_number(Cursor& c, std::string_view expected) {
  if (c.peek() != Cursor::Next::Number) return fail(type_error(c, expected));
  const std::size_t at = c.offset();
  json::Value v;
  if (!c.read_value(v)) return fail(fault_at(c));
  if (!v.is_integer()) {
    return fail(StoredError{fmt::format("invalid type: floating point `{}`, expected {}", v.text(), expected), at});
  }
  return v;
}

std::string array_description(const StructShape& shape) {
  return fmt::format("struct {} with {} element{}", shape.name, shape.fields.size(),
                     shape.fields.size() == 1 ? "" : "s");
}

std::string expected_kinds() {
  std::string out = "one of ";
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (i != 0) out += ", ";
    out += fmt::format("`{}`", kNames[i]);
  }
  return out;
}

// The caller passes the offset because the cursor may already have moved past the name by the time
// it is found to be unknown.
StoredRead<PackageKind> kind_of_name(std::string_view name, std::size_t at) {
  if (const auto kind = package_kind_from_name(name)) return *kind;
  return fail(StoredError{fmt::format("unknown variant `{}`, expected {}", name, expected_kinds()), at});
}

// A field's position here is the index that read_asset switches on. An Optional field may be
// absent only from the object form; the array form must still hold all four values, with null for
// no sha256.
constexpr std::array<FieldSpec, 4> kAssetFields{{{"name", FieldRule::Required},
                                                 {"size", FieldRule::Required},
                                                 {"url", FieldRule::Required},
                                                 {"sha256", FieldRule::Optional}}};
// Same contract with read_release, whose default case takes index 7, the assets. A new field needs
// its entry here, its case there and its key in write_release.
constexpr std::array<FieldSpec, 8> kReleaseFields{{{"tag", FieldRule::Required},
                                                   {"version", FieldRule::Optional},
                                                   {"name", FieldRule::Required},
                                                   {"published_at", FieldRule::Optional},
                                                   {"html_url", FieldRule::Required},
                                                   {"notes", FieldRule::Required},
                                                   {"prerelease", FieldRule::Required},
                                                   {"assets", FieldRule::Required}}};

}  // namespace

std::string_view package_kind_name(PackageKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kNames.size() ? kNames[i] : std::string_view();
}

std::optional<PackageKind> package_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<PackageKind>(i);
  }
  return std::nullopt;
}

std::string_view package_kind_label(PackageKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kLabels.size() ? kLabels[i] : std::string_view();
}

// The text must be the very document the cursor read, since the offset counts bytes from its
// start.
std::string stored_error_text(const StoredError& error, std::string_view text) {
  const json::Position p = json::position_at(text, error.offset);
  return fmt::format("{} at line {} column {}", error.message, p.line, p.column);
}

StoredRead<void> read_struct(Cursor& c, const StructShape& shape, const FieldReader& read_field) {
  const Cursor::Next next = c.peek();
  if (next == Cursor::Next::Array) {
    // Trailing default keys may be left out of the array form, nothing else.
    std::size_t shortest = shape.fields.size();
    while (shortest > 0 && shape.fields[shortest - 1].rule == FieldRule::Default) --shortest;
    // The shortest accepted array is now known: rules Required, Default, Default give 1, while the
    // Asset table has no Default field and gives 4.
    c.begin_array();
    std::size_t n = 0;
    while (c.next_item()) {
      // Surplus elements are skipped but still counted, so five values for an Asset give "invalid
      // length 5, expected struct Asset with 4 elements".
      if (n < shape.fields.size()) {
        if (auto r = read_field(n); !r) return r;
      } else {
        c.skip();
      }
      ++n;
    }
    // The loop ends both at the closing bracket and on a fault. Checking the cursor first keeps a
    // truncated array from being reported as one of the wrong length.
    if (!c.ok()) return fail(fault_at(c));
    if (n < shortest || n > shape.fields.size()) {
      return fail(StoredError{fmt::format("invalid length {}, expected {}", n, array_description(shape)), c.offset()});
    }
    return {};
  }
  if (next != Cursor::Next::Object) return fail(type_error(c, fmt::format("struct {}", shape.name)));
  c.begin_object();
  std::vector<bool> seen(shape.fields.size(), false);
  while (c.next_member()) {
    const std::string_view key = c.key();
    std::size_t i = 0;
    while (i < shape.fields.size() && shape.fields[i].name != key) ++i;
    if (i == shape.fields.size()) {
      c.skip();
      continue;
    }
    // Refused before the second value is read, so the first is never overwritten. The peek moves
    // on to that value, which is where the error is placed.
    if (seen[i]) {
      c.peek();
      return fail(StoredError{fmt::format("duplicate field `{}`", shape.fields[i].name), c.offset()});
    }
    seen[i] = true;
    if (auto r = read_field(i); !r) return r;
  }
  if (!c.ok()) return fail(fault_at(c));
  // Runs only once the object has closed properly. Fields are checked in table order, so an empty
  // object read as a Release reports `tag`; absent Optional and Default fields just keep what the
  // caller initialised.
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (!seen[i] && shape.fields[i].rule == FieldRule::Required) {
      return fail(StoredError{fmt::format("missing field `{}`", shape.fields[i].name), c.offset()});
    }
  }
  return {};
}

// The key is handed over as its own string, because the callback moves the cursor on while it
// reads the value. The callback must consume that value or return a refusal.
StoredRead<void> read_map(Cursor& c, const std::function<StoredRead<void>(std::string key)>& read_entry) {
  if (!c.begin_object()) return fail(type_error(c, "a map"));
  while (c.next_member()) {
    if (auto r = read_entry(std::string(c.key())); !r) return r;
  }
  if (!c.ok()) return fail(fault_at(c));
  return {};
}

// An empty array succeeds without calling the callback. Items accepted before a refusal have
// already reached the caller, who must discard them.
StoredRead<void> read_sequence(Cursor& c, const std::function<StoredRead<void>()>& read_item) {
  if (!c.begin_array()) return fail(type_error(c, "a sequence"));
  while (c.next_item()) {
    if (auto r = read_item(); !r) return r;
  }
  if (!c.ok()) return fail(fault_at(c));
  return {};
}

StoredRead<std::string> read_string_field(Cursor& c) {
  if (c.peek() != Cursor::Next::String) return fail(type_error(c, "a string"));
  const auto s = c.read_string();
  // The peek only shows that a string begins; its contents can still be malformed, which is
  // noticed here.
  if (!s) return fail(fault_at(c));
  return std::string(*s);
}

StoredRead<std::optional<std::string>> read_optional_string_field(Cursor& c) {
  if (c.peek() == Cursor::Next::Null) {
    // The null has to be consumed, or the cursor would still stand on it when the enclosing object
    // looks for its next member.
    c.skip();
    return std::optional<std::string>();
  }
  auto s = read_string_field(c);
  if (!s) return fail(std::move(s.error()));
  return std::optional<std::string>(std::move(*s));
}

StoredRead<bool> read_bool_field(Cursor& c) {
  if (c.peek() != Cursor::Next::Bool) return fail(type_error(c, "a boolean"));
  json::Value v;
  if (!c.read_value(v)) return fail(fault_at(c));
  // The peek has already shown a boolean, so the optional is known to hold a value.
  return *v.get_bool();
}

StoredRead<std::uint64_t> read_u64_field(Cursor& c) {
  // The comma expression peeks first and then takes the offset, which fixes the start of the value
  // before read_number moves past it. A whole number that does not fit, such as -1 here, is then
  // reported at that place.
  const std::size_t at = (c.peek(), c.offset());
  auto v = read_number(c, "u64");
  if (!v) return fail(std::move(v.error()));
  if (const auto u = v->get_uint()) return *u;
  return fail(StoredError{"invalid value: integer out of range, expected u64", at});
}

StoredRead<std::int64_t> read_i64_field(Cursor& c) {
  const std::size_t at = (c.peek(), c.offset());
  auto v = read_number(c, "i64");
  if (!v) return fail(std::move(v.error()));
  if (const auto i = v->get_int()) return *i;
  return fail(StoredError{"invalid value: integer out of range, expected i64", at});
}

StoredRead<std::optional<std::int64_t>> read_optional_i64_field(Cursor& c) {
  if (c.peek() == Cursor::Next::Null) {
    c.skip();
    return std::optional<std::int64_t>();
  }
  // Only null means none; a fraction or a number out of range is still refused, with the error of
  // the plain reader.
  auto i = read_i64_field(c);
  if (!i) return fail(std::move(i.error()));
  return std::optional<std::int64_t>(*i);
}

// Accepts "Deb" as well as {"Deb": null}. The starting offset is kept for both forms, so an
// unknown name is reported at the start of the string or object.
StoredRead<PackageKind> read_package_kind(Cursor& c) {
  const Cursor::Next next = c.peek();
  const std::size_t at = c.offset();
  if (next == Cursor::Next::String) {
    const auto name = c.read_string();
    if (!name) return fail(fault_at(c));
    return kind_of_name(*name, at);
  }
  if (next != Cursor::Next::Object) return fail(type_error(c, "variant identifier"));
  // {"Deb": null}: a variant without data written as an object.
  c.begin_object();
  // No first member means either a fault or an empty object, and only the cursor's state tells the
  // two apart.
  if (!c.next_member()) {
    if (!c.ok()) return fail(fault_at(c));
    return fail(StoredError{"invalid type: empty object, expected variant identifier", at});
  }
  auto kind = kind_of_name(c.key(), at);
  if (!kind) return kind;
  if (c.peek() != Cursor::Next::Null) return fail(type_error(c, "unit variant"));
  c.skip();
  // This call is needed even for a valid object, as it moves the cursor past the closing brace. A
  // second key, as in {"Deb": null, "Rpm": null}, is refused even when its name is known.
  if (c.next_member()) {
    return fail(StoredError{"invalid type: object with more than one key, expected variant identifier", at});
  }
  if (!c.ok()) return fail(fault_at(c));
  return kind;
}

StoredRead<Asset> read_asset(Cursor& c) {
  Asset a;
  auto r = read_struct(c, {"Asset", kAssetFields}, [&](std::size_t field) -> StoredRead<void> {
    switch (field) {
      case 0: return read_string_field(c).map([&](std::string s) { a.name = std::move(s); });
      case 1: return read_u64_field(c).map([&](std::uint64_t u) { a.size = u; });
      case 2: return read_string_field(c).map([&](std::string s) { a.url = std::move(s); });
      // Index 3, the sha256. Its text is stored as found: neither length nor digits are checked
      // here.
      default: return read_optional_string_field(c).map([&](std::optional<std::string> s) { a.sha256 = std::move(s); });
    }
  });
  if (!r) return fail(std::move(r.error()));
  return a;
}

StoredRead<Release> read_release(Cursor& c) {
  Release out;
  auto r = read_struct(c, {"Release", kReleaseFields}, [&](std::size_t field) -> StoredRead<void> {
    switch (field) {
      case 0: return read_string_field(c).map([&](std::string s) { out.tag = std::move(s); });
      case 1: {
        // Saved before the string is consumed, because the version is parsed only afterwards and a
        // bad one should be reported where its text starts.
        const std::size_t at = (c.peek(), c.offset());
        auto text = read_optional_string_field(c);
        if (!text) return fail(std::move(text.error()));
        out.version.reset();
        // Null leaves the release without a version, which is valid. Text that does not parse
        // refuses the whole release: "1.2" fails because the strict grammar wants three numbers.
        if (!*text) return {};
        out.version = parse_strict_version(**text);
        if (!out.version) {
          return fail(StoredError{fmt::format("invalid semantic version `{}`", **text), at});
        }
        return {};
      }
      case 2: return read_string_field(c).map([&](std::string s) { out.name = std::move(s); });
      case 3: return read_optional_i64_field(c).map([&](std::optional<std::int64_t> t) { out.published_at = t; });
      case 4: return read_string_field(c).map([&](std::string s) { out.html_url = std::move(s); });
      case 5: return read_string_field(c).map([&](std::string s) { out.notes = std::move(s); });
      case 6: return read_bool_field(c).map([&](bool b) { out.prerelease = b; });
      default:
        // Assets are appended in document order, and one bad asset refuses the release.
        return read_sequence(c, [&]() -> StoredRead<void> {
          auto asset = read_asset(c);
          if (!asset) return fail(std::move(asset.error()));
          out.assets.push_back(std::move(*asset));
          return {};
        });
    }
  });
  if (!r) return fail(std::move(r.error()));
  return out;
}

// The callback must read from this same cursor. Its own refusal comes first, then a fault of the
// cursor, and only then the check for leftover text, so the earliest cause is the one reported.
StoredRead<void> read_document(Cursor& c, const std::function<StoredRead<void>()>& read) {
  if (auto r = read(); !r) return r;
  if (!c.ok()) return fail(fault_at(c));
  if (!c.finish()) return fail(StoredError{"trailing characters", c.offset()});
  return {};
}

void write_asset(json::Writer& w, const Asset& a) {
  w.begin_object();
  w.key("name").value(a.name);
  w.key("size").value(a.size);
  w.key("url").value(a.url);
  w.key("sha256");
  // Tests for presence and not content, so an empty digest would be written as a string and only a
  // missing one as null.
  if (a.sha256) {
    w.value(*a.sha256);
  } else {
    w.null();
  }
  w.end_object();
}

void write_release(json::Writer& w, const Release& r) {
  w.begin_object();
  w.key("tag").value(r.tag);
  w.key("version");
  if (r.version) {
    // The text written here must satisfy parse_strict_version, or read_release will refuse the
    // stored record.
    w.value(to_string(*r.version));
  } else {
    w.null();
  }
  w.key("name").value(r.name);
  w.key("published_at");
  // A time of 0 is a real value and is written as 0; null is kept for an unknown time.
  if (r.published_at) {
    w.value(*r.published_at);
  } else {
    w.null();
  }
  w.key("html_url").value(r.html_url);
  w.key("notes").value(r.notes);
  w.key("prerelease").value(r.prerelease);
  w.key("assets").begin_array();
  // A release without assets still writes an empty array, which the reader needs because the field
  // is Required.
  for (const auto& a : r.assets) write_asset(w, a);
  w.end_array();
  w.end_object();
}

}  // namespace qo::core
