// The strict JSON reader and the ordered writer that every document and
// stored file of the system goes through.
//
// `parse_json` builds a small lossless tree: members keep their order and
// their repeats, integers keep their exact value, and a number with a fraction
// or an exponent is never mistaken for an integer. Record readers then decide
// what a repeated member means (`read_record`). Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace qo::json {

enum class JsonError : std::uint8_t {
  Syntax,          // not JSON, trailing bytes, invalid UTF-8 or a lone surrogate
  ByteOrderMark,   // a leading byte-order mark
  TooDeep,         // more nested containers than allowed
  NumberRange,     // a number outside the range of a double
};

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
  using Member = std::pair<std::string, Value>;

  Value() = default;
  static Value null() { return Value(); }
  static Value boolean(bool b);
  static Value integer(std::int64_t i);    // negative values are kept as Int
  static Value unsigned_integer(std::uint64_t u);
  static Value floating(double d, std::string text);
  static Value string(std::string s);
  static Value array(std::vector<Value> items = {});
  static Value object(std::vector<Member> members = {});

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_number() const { return kind_ == Kind::Int || kind_ == Kind::UInt || kind_ == Kind::Float; }
  // A number written without fraction or exponent.
  bool is_integer() const { return kind_ == Kind::Int || kind_ == Kind::UInt; }

  // Typed reads: nothing when the kind differs or the value is out of range.
  std::optional<bool> get_bool() const;
  std::optional<std::uint64_t> get_uint(std::uint64_t max = UINT64_MAX) const;
  std::optional<std::int64_t> get_int(std::int64_t min = INT64_MIN, std::int64_t max = INT64_MAX) const;
  std::optional<double> get_double() const;  // any number
  const std::string* get_string() const;

  // The string of a String value, or the number's text as written for Float.
  const std::string& text() const { return text_; }
  // Elements of an array, in order.
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  // Members of an object, in order, repeats included.
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }
  // The last member with this name, as a record read from a parsed value sees it.
  const Value* find(std::string_view name) const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  double double_ = 0;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct ParseOptions {
  // Containers that may be open at once; the outermost value counts as one.
  std::size_t max_depth = 128;
};

// Parses one complete JSON text; JSON whitespace may surround it, nothing else.
Expected<Value, JsonError> parse_json(std::string_view text, ParseOptions options = {});

// Where a record's value came from: straight from text, a known member named
// twice makes the record unreadable; from an already parsed value, the later
// one counts.
enum class Origin : std::uint8_t { Text, Parsed };

// A record's members found by their declared names, in declaration order.
// A record is an object (unknown members ignored) or an array of its members'
// values in declaration order; a shorter array leaves the trailing members
// absent, a longer one is unreadable.
class Record {
 public:
  enum class Form : std::uint8_t { Object, Array };
  // Nullptr when the member is absent.
  const Value* operator[](std::size_t field) const { return fields_[field]; }
  std::size_t size() const { return fields_.size(); }
  Form form() const { return form_; }
  // Elements of the array form (0 for an object).
  std::size_t array_length() const { return array_length_; }

 private:
  friend std::optional<Record> read_record(const Value&, std::span<const std::string_view>, Origin);
  std::vector<const Value*> fields_;
  Form form_ = Form::Object;
  std::size_t array_length_ = 0;
};

std::optional<Record> read_record(const Value& value, std::span<const std::string_view> field_names,
                                  Origin origin);

// Appends `s` as a JSON string: quotation mark and backslash escaped, \b \t \n
// \f \r, other bytes below 0x20 as \u00xx (lower-case hex), the rest as is.
void append_json_string(std::string& out, std::string_view s);

// Writes JSON in the order it is told. Compact by default; with an indent,
// one member or element a line, "key": value, empty containers as {} and [].
class Writer {
 public:
  explicit Writer(int indent = 0) : indent_(indent) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);
  Writer& value(std::string_view s);
  Writer& value(const char* s) { return value(std::string_view(s)); }
  Writer& value(const std::string& s) { return value(std::string_view(s)); }
  Writer& value(std::int64_t i);
  Writer& value(std::uint64_t u);
  Writer& value(int i) { return value(static_cast<std::int64_t>(i)); }
  Writer& value(unsigned u) { return value(static_cast<std::uint64_t>(u)); }
  Writer& value(bool b);
  Writer& null();
  // A parsed value written back; floats keep the text they were read with.
  Writer& value(const Value& v);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline();
  void open(char c);
  void close(char c);

  struct Level {
    bool empty = true;
  };
  int indent_;
  bool after_key_ = false;
  std::vector<Level> levels_;
  std::string out_;
};

}  // namespace qo::json
