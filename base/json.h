// The strict JSON reader and the ordered writer that every document and
// stored file of the system goes through.
//
// One reader, written here: `Cursor` pulls a document value by value straight
// from its text, so a record reader checks ignored members for syntax with
// `skip` and never stores them; `parse_json` and `Cursor::read_value` build a
// compact tree (`Value`, 16 bytes a node, arrays sized exactly) only where a
// generic value is needed. Members keep their order and their repeats,
// integers keep their exact value, a number with a fraction or an exponent is
// never mistaken for an integer, and each value keeps the byte offset it was
// read at (`position_at` turns it into a line and a column). Record readers
// then decide what a repeated member means (`read_record`). Nothing here
// throws but allocation failure.
//
// Refused anywhere in a document: a leading byte-order mark, a NUL or other
// control byte outside JSON whitespace and string escapes, invalid UTF-8
// (overlong forms, encoded surrogates, beyond U+10FFFF), a lone surrogate
// escape, trailing text, more open containers than the depth limit.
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
  Syntax,          // not JSON, trailing bytes, a NUL, invalid UTF-8 or a lone surrogate
  ByteOrderMark,   // a leading byte-order mark
  TooDeep,         // more nested containers than allowed
  NumberRange,     // a number outside the range of a double, where one is read
};

// A line and a column, both from 1; the column counts characters (UTF-8 code
// points) from the start of the line.
struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

// The position of byte `offset` of `text` (clamped to its end).
Position position_at(std::string_view text, std::size_t offset);

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
  using Member = std::pair<std::string, Value>;

  Value() noexcept = default;
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { release(); }

  static Value null() { return Value(); }
  static Value boolean(bool b);
  static Value integer(std::int64_t i);    // negative values are kept as Int
  static Value unsigned_integer(std::uint64_t u);
  // A number with a fraction or an exponent; it keeps `text` (the shortest
  // form of `d` when `text` is empty) and reads its double from it.
  static Value floating(double d, std::string_view text = {});
  static Value string(std::string_view s);
  static Value array(std::vector<Value> items = {});
  static Value object(std::vector<Member> members = {});

  Kind kind() const { return static_cast<Kind>(tag_ & kKindMask); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_number() const { return kind() == Kind::Int || kind() == Kind::UInt || kind() == Kind::Float; }
  // A number written without fraction or exponent.
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }

  // Typed reads: nothing when the kind differs or the value is out of range.
  std::optional<bool> get_bool() const;
  std::optional<std::uint64_t> get_uint(std::uint64_t max = UINT64_MAX) const;
  std::optional<std::int64_t> get_int(std::int64_t min = INT64_MIN, std::int64_t max = INT64_MAX) const;
  std::optional<double> get_double() const;  // any number within a double's range
  std::optional<std::string_view> get_string() const;

  // The string of a String value, or the number's text as written for Float;
  // empty for other kinds. Valid while the value lives unchanged.
  std::string_view text() const;
  // Elements of an array, in order (empty for other kinds).
  std::span<const Value> items() const;
  std::span<Value> items();
  // Members of an object, in order, repeats included (empty for other kinds).
  std::span<const Member> members() const;
  std::span<Member> members();
  // The last member with this name, as a record read from a parsed value sees it.
  const Value* find(std::string_view name) const;

  // Building by hand (tests, fixtures): each call reallocates, so build large
  // values with `array` and `object` instead. Array and Object only.
  void push_back(Value item);
  void add_member(std::string name, Value value);
  void erase_members(std::string_view name);

  // The byte offset in the parsed text at which the value starts (0 for
  // values built by hand; offsets past 256 MiB are kept as that bound).
  std::size_t offset() const { return tag_ >> kKindBits; }

  // Equal kinds and contents; offsets do not count.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class Cursor;
  static constexpr unsigned kKindBits = 4;
  static constexpr std::uint32_t kKindMask = (1u << kKindBits) - 1;
  static constexpr std::size_t kMaxOffset = (std::size_t{1} << (32 - kKindBits)) - 1;
  static constexpr std::size_t kInline = 8;  // strings and number texts this short live in the node

  void set_kind(Kind k) { tag_ = (tag_ & ~kKindMask) | static_cast<std::uint32_t>(k); }
  void set_offset(std::size_t offset);
  void set_chars(Kind k, std::string_view s);
  void release() noexcept;

  std::uint32_t tag_ = 0;   // kind in the low bits, offset above
  std::uint32_t size_ = 0;  // bytes of a text, elements or members of a container
  union Data {
    std::uint64_t u;
    std::int64_t i;
    bool b;
    char small[kInline];
    char* chars;
    Value* items;
    Member* members;
  } data_{};
};

struct ParseOptions {
  // Containers that may be open at once; the outermost value counts as one.
  std::size_t max_depth = 128;
};

// A pull reader over one JSON text. Each call looks at or consumes the next
// value; the first fault (see the file comment) stops the cursor, and every
// later call then returns false, nothing or End. Strings and keys returned as
// views stay valid until the next call.
class Cursor {
 public:
  enum class Next : std::uint8_t { Null, Bool, Number, String, Array, Object, End };

  explicit Cursor(std::string_view text, ParseOptions options = {});

  // What the next value is, after JSON whitespace; End at the end of the text,
  // before a closing bracket, or after a fault (a byte that starts no value is one).
  Next peek();

  // A string value, decoded; nothing (and nothing consumed) when the next
  // value is not a string.
  std::optional<std::string_view> read_string();
  // Any value, built as a compact tree.
  bool read_value(Value& out);
  // Passes over one value, checking its syntax and storing nothing.
  void skip();
  // Whether `skip` also refuses a number beyond a double's range (the
  // NumberRange fault): off by default, so an ignored member never costs
  // the document; a reader whose skipped values still count as read turns it on.
  void check_ranges(bool on) { check_ranges_ = on; }
  bool checks_ranges() const { return check_ranges_; }

  // Containers: `begin_*` consumes the bracket (false when the next value is
  // not that container: nothing consumed). Then each `next_member` gives the
  // next key (the cursor is then at its value, which the caller must read or
  // skip) or false after the closing bracket; `next_item` likewise for arrays.
  bool begin_object();
  bool begin_array();
  bool next_member();
  std::string_view key() const { return key_; }
  bool next_item();

  // True when only JSON whitespace is left; otherwise a fault.
  bool finish();

  bool ok() const { return !error_; }
  std::optional<JsonError> error() const { return error_; }
  // Where the fault was found, or where the next value starts.
  std::size_t offset() const;
  std::string_view text() const { return std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)); }
  std::size_t depth() const { return depth_; }

 private:
  struct Number;
  void fail(JsonError e, const char* at);
  void skip_ws();
  bool scan_string(std::string_view* out, std::string* buffer);
  bool scan_number(Number* out, bool check_range);
  bool scan_literal(std::string_view word);
  bool skip_value(std::vector<std::uint32_t>* counts, bool check_range);
  bool build(Value& out, const std::uint32_t*& counts);
  int build_direct(Value& out);
  bool open(char bracket);

  const char* begin_;
  const char* p_;
  const char* end_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool check_ranges_ = false;
  // One byte per open container: its bracket, upper-cased once it has an element.
  std::string open_;
  std::optional<JsonError> error_;
  const char* error_at_ = nullptr;
  std::string_view key_;
  std::string key_buffer_;
  std::string string_buffer_;
  std::vector<std::uint32_t> counts_;
  // Children of the containers being built in one pass, at most
  // `scratch_limit_` of them; past that a value is counted first instead.
  std::vector<Value> scratch_items_;
  std::vector<std::pair<std::string, Value>> scratch_members_;
  std::size_t scratch_limit_;
};

// Turns the cursor's range check on for a scope: inside a value that counts as
// read whole, a skipped number must lie within a double's range too.
class CheckRanges {
 public:
  explicit CheckRanges(Cursor& cursor) : cursor_(cursor), was_(cursor.checks_ranges()) { cursor_.check_ranges(true); }
  ~CheckRanges() { cursor_.check_ranges(was_); }
  CheckRanges(const CheckRanges&) = delete;
  CheckRanges& operator=(const CheckRanges&) = delete;

 private:
  Cursor& cursor_;
  bool was_;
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

// The shape of a record read straight from text.
struct RecordShape {
  Record::Form form = Record::Form::Object;
  std::size_t array_length = 0;  // elements of the array form (0 for an object)
};

// Reads the record at the cursor by the rules of `read_record`, straight from
// text: unknown members are skipped (syntax only, never stored). For each
// member found, `read_field(i)` runs with the cursor at its value and must
// consume that value, also when it returns false (which fails the record).
// With Origin::Text a known member named twice fails the record; with
// Origin::Parsed `read_field` runs again and the later value should win. A
// record that fails is passed over to its end, so the cursor stays usable
// for a lenient caller; nothing when it fails or the cursor faults.
template <class ReadField>
std::optional<RecordShape> read_record(Cursor& cursor, std::span<const std::string_view> field_names, Origin origin,
                                       ReadField&& read_field) {
  RecordShape shape;
  bool failed = false;
  if (cursor.begin_array()) {
    shape.form = Record::Form::Array;
    while (cursor.next_item()) {
      if (failed || shape.array_length >= field_names.size()) {
        failed = true;
        cursor.skip();
      } else if (!read_field(shape.array_length)) {
        failed = true;
      }
      ++shape.array_length;
    }
  } else if (cursor.begin_object()) {
    std::uint64_t seen = 0;  // records have fewer than 64 members
    while (cursor.next_member()) {
      const std::string_view name = cursor.key();
      std::size_t i = 0;
      while (i < field_names.size() && field_names[i] != name) ++i;
      if (failed || i == field_names.size()) {
        cursor.skip();
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << (i % 64);
      if ((seen & bit) != 0 && origin == Origin::Text) {
        failed = true;
        cursor.skip();
        continue;
      }
      seen |= bit;
      if (!read_field(i)) failed = true;
    }
  } else {
    cursor.skip();
    return std::nullopt;
  }
  if (failed || !cursor.ok()) return std::nullopt;
  return shape;
}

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
