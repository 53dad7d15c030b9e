// Small helpers the feed record readers share: the exact array form, the
// "unit variant" spelling of an enumeration (a name, or {"name": null}), and
// optional members where null means none. Internal to this folder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// The variant name of a string, or of an object with exactly one member whose
// value is null. A parsed object keeps one value per name, so repeats of that
// one name count once there; read from text, a repeat is refused.
inline std::optional<std::string_view> unit_variant_name(const json::Value& value, json::Origin origin) {
  if (value.is_string()) return std::string_view(value.text());
  if (!value.is_object() || value.members().empty()) return std::nullopt;
  const auto& members = value.members();
  const std::string& name = members.front().first;
  for (const auto& m : members) {
    if (m.first != name) return std::nullopt;
  }
  if (members.size() > 1 && origin == json::Origin::Text) return std::nullopt;
  if (!members.back().second.is_null()) return std::nullopt;
  return std::string_view(name);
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

}  // namespace qo::feed::detail
