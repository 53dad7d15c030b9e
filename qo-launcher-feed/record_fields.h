// Small helpers the feed record readers share: the exact array form, the
// "unit variant" spelling of an enumeration (a name, or {"name": null}), and
// optional members where null means none, over parsed values and straight
// from the text at a cursor. Internal to this folder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.h"
#include "base/json.h"
#include "qo-launcher-feed/read_error.h"

namespace qo::feed::detail {

inline Unexpected<ReadError> read_fail(std::string message) { return fail(ReadError{std::move(message)}); }

// A record in object form, or in array form with exactly `fields.size()`
// values (`min_array` or more when trailing members may be left out).
inline std::optional<json::Record> read_exact_record(const json::Value& value,
                                                     std::span<const std::string_view> fields, json::Origin origin,
                                                     std::size_t min_array = SIZE_MAX) {
  auto record = json::read_record(value, fields, origin);
  if (!record) return std::nullopt;
  if (record->form() == json::Record::Form::Array) {
    const std::size_t least = min_array == SIZE_MAX ? fields.size() : min_array;
    if (record->array_length() < least || record->array_length() > fields.size()) return std::nullopt;
  }
  return record;
}

inline bool absent_or_null(const json::Value* v) { return v == nullptr || v->is_null(); }

inline Expected<std::optional<std::uint64_t>, ReadError> optional_uint(const json::Value* v, std::uint64_t max,
                                                                       std::string_view name) {
  if (absent_or_null(v)) return std::optional<std::uint64_t>();
  auto n = v->get_uint(max);
  if (!n) return read_fail("`" + std::string(name) + "`: expected an unsigned integer in range");
  return std::optional<std::uint64_t>(*n);
}

inline Expected<std::optional<std::string>, ReadError> optional_string(const json::Value* v, std::string_view name) {
  if (absent_or_null(v)) return std::optional<std::string>();
  if (!v->is_string()) return read_fail("`" + std::string(name) + "`: expected a string or null");
  return std::optional<std::string>(std::string(v->text()));
}

inline Expected<std::string, ReadError> required_string(const json::Value* v, std::string_view name) {
  if (v == nullptr) return read_fail("missing field `" + std::string(name) + "`");
  if (!v->is_string()) return read_fail("`" + std::string(name) + "`: expected a string");
  return std::string(v->text());
}

inline Expected<std::uint64_t, ReadError> required_uint(const json::Value* v, std::uint64_t max,
                                                        std::string_view name) {
  if (v == nullptr) return read_fail("missing field `" + std::string(name) + "`");
  auto n = v->get_uint(max);
  if (!n) return read_fail("`" + std::string(name) + "`: expected an unsigned integer in range");
  return *n;
}

// ---- Straight from the text at a cursor ----
//
// Each reader consumes the value at the cursor whatever it holds (a fault of
// the text stops the cursor) and says whether it had the kind asked for.

// The state of one member of a record read from text.
enum class FieldState : std::uint8_t { Absent, Good, Bad };

// Reads the record at the cursor by the common rules: an object (unknown
// members skipped), or an array of N values (`min_array` or more when
// trailing members may be left out). `read_field(i)` reads the value of each
// member found and says whether it was good. A member named twice: the later
// one counts (Origin::Parsed) or the record is unreadable (Origin::Text).
// False when the record's shape is wrong.
template <std::size_t N, class ReadField>
bool read_fields(json::Cursor& cursor, const std::string_view (&fields)[N], json::Origin origin,
                 std::array<FieldState, N>& state, ReadField&& read_field, std::size_t min_array = N) {
  const auto shape = json::read_record(cursor, fields, origin, [&](std::size_t i) {
    state[i] = read_field(i) ? FieldState::Good : FieldState::Bad;
    return true;
  });
  if (!shape) return false;
  return shape->form == json::Record::Form::Object || shape->array_length >= min_array;
}

inline bool read_string(json::Cursor& cursor, std::string& out) {
  if (auto s = cursor.read_string()) {
    out.assign(*s);
    return true;
  }
  cursor.skip();
  return false;
}

inline bool read_optional_string(json::Cursor& cursor, std::optional<std::string>& out) {
  if (cursor.peek() == json::Cursor::Next::Null) {
    cursor.skip();
    out.reset();
    return true;
  }
  if (auto s = cursor.read_string()) {
    out.emplace(*s);
    return true;
  }
  cursor.skip();
  return false;
}

// A number, read whole; nothing for any other value.
inline std::optional<json::Value> read_number(json::Cursor& cursor) {
  if (cursor.peek() != json::Cursor::Next::Number) {
    cursor.skip();
    return std::nullopt;
  }
  json::Value v;
  if (!cursor.read_value(v)) return std::nullopt;
  return v;
}

inline std::optional<std::uint64_t> read_uint(json::Cursor& cursor, std::uint64_t max) {
  auto v = read_number(cursor);
  return v ? v->get_uint(max) : std::nullopt;
}

inline bool read_optional_uint(json::Cursor& cursor, std::uint64_t max, std::optional<std::uint64_t>& out) {
  if (cursor.peek() == json::Cursor::Next::Null) {
    cursor.skip();
    out.reset();
    return true;
  }
  out = read_uint(cursor, max);
  return out.has_value();
}

// The variant name of a string, or of an object with exactly one member whose
// value is null (from Origin::Parsed, repeats of that one name count once).
// The name is valid until the next call on the cursor; `buffer` may hold it.
inline std::optional<std::string_view> read_unit_variant_name(json::Cursor& cursor, json::Origin origin,
                                                              std::string& buffer) {
  if (auto s = cursor.read_string()) return s;
  if (!cursor.begin_object()) {
    cursor.skip();
    return std::nullopt;
  }
  std::size_t count = 0;
  bool one_name = true;
  bool last_null = false;
  while (cursor.next_member()) {
    if (count == 0) {
      buffer.assign(cursor.key());
    } else if (cursor.key() != buffer) {
      one_name = false;
    }
    ++count;
    last_null = cursor.peek() == json::Cursor::Next::Null;
    cursor.skip();
  }
  if (!cursor.ok() || count == 0 || !one_name || !last_null) return std::nullopt;
  if (count > 1 && origin == json::Origin::Text) return std::nullopt;
  return std::string_view(buffer);
}

// Reads a parsed value with a reader of text, through the value's compact
// written form: one set of rules for both kinds of input.
template <class Read>
auto read_through_text(const json::Value& value, Read&& read) -> decltype(read(std::declval<json::Cursor&>())) {
  json::Writer writer;
  writer.value(value);
  json::Cursor cursor(writer.str(), {.max_depth = kFeedJsonDepth});
  auto result = read(cursor);
  if (result && !cursor.finish()) return read_fail("not a JSON value within the nesting limit");
  return result;
}

}  // namespace qo::feed::detail
