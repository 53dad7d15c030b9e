#include "base/json.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace qo::json {

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}
Value Value::integer(std::int64_t i) {
  if (i >= 0) return unsigned_integer(static_cast<std::uint64_t>(i));
  Value v;
  v.kind_ = Kind::Int;
  v.int_ = i;
  return v;
}
Value Value::unsigned_integer(std::uint64_t u) {
  Value v;
  v.kind_ = Kind::UInt;
  v.uint_ = u;
  return v;
}
Value Value::floating(double d, std::string text) {
  Value v;
  v.kind_ = Kind::Float;
  v.double_ = d;
  v.text_ = std::move(text);
  return v;
}
Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(s);
  return v;
}
Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}
Value Value::object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::Object;
  v.members_ = std::move(members);
  return v;
}

std::optional<bool> Value::get_bool() const {
  if (kind_ != Kind::Bool) return std::nullopt;
  return bool_;
}

std::optional<std::uint64_t> Value::get_uint(std::uint64_t max) const {
  if (kind_ != Kind::UInt || uint_ > max) return std::nullopt;
  return uint_;
}

std::optional<std::int64_t> Value::get_int(std::int64_t min, std::int64_t max) const {
  std::int64_t v;
  if (kind_ == Kind::Int) {
    v = int_;
  } else if (kind_ == Kind::UInt && uint_ <= static_cast<std::uint64_t>(INT64_MAX)) {
    v = static_cast<std::int64_t>(uint_);
  } else {
    return std::nullopt;
  }
  if (v < min || v > max) return std::nullopt;
  return v;
}

std::optional<double> Value::get_double() const {
  switch (kind_) {
    case Kind::Int: return static_cast<double>(int_);
    case Kind::UInt: return static_cast<double>(uint_);
    case Kind::Float: return double_;
    default: return std::nullopt;
  }
}

const std::string* Value::get_string() const { return kind_ == Kind::String ? &text_ : nullptr; }

const Value* Value::find(std::string_view name) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

namespace {

// Builds the tree from nlohmann's SAX events, keeping what its own DOM loses.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(Value()); }
  bool boolean(bool b) { return put(Value::boolean(b)); }
  bool number_integer(std::int64_t i) { return put(Value::integer(i)); }
  bool number_unsigned(std::uint64_t u) { return put(Value::unsigned_integer(u)); }
  bool number_float(double d, const std::string& text) {
    if (!std::isfinite(d)) {
      error_ = JsonError::NumberRange;
      return false;
    }
    return put(Value::floating(d, text));
  }
  bool string(std::string& s) { return put(Value::string(std::move(s))); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value::object()); }
  bool key(std::string& k) {
    stack_.back().members().emplace_back(std::move(k), Value());
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // 406: a number that overflows a double.
    if (!error_) error_ = e.id == 406 ? JsonError::NumberRange : JsonError::Syntax;
    return false;
  }

  std::optional<JsonError> error() const { return error_; }
  Value take() { return std::move(root_); }

 private:
  bool open(Value container) {
    if (stack_.size() >= max_depth_) {
      error_ = JsonError::TooDeep;
      return false;
    }
    stack_.push_back(std::move(container));
    return true;
  }
  bool close() {
    Value done = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(done));
  }
  bool put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (stack_.back().is_array()) {
      stack_.back().items().push_back(std::move(v));
    } else {
      stack_.back().members().back().second = std::move(v);
    }
    return true;
  }

  std::size_t max_depth_;
  std::vector<Value> stack_;
  Value root_;
  std::optional<JsonError> error_;
};

}  // namespace

Expected<Value, JsonError> parse_json(std::string_view text, ParseOptions options) {
  // nlohmann skips a byte-order mark silently; our documents must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail(JsonError::ByteOrderMark);
  TreeBuilder builder(options.max_depth);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return fail(builder.error().value_or(JsonError::Syntax));
  return builder.take();
}

std::optional<Record> read_record(const Value& value, std::span<const std::string_view> field_names,
                                  Origin origin) {
  Record record;
  record.fields_.assign(field_names.size(), nullptr);
  if (value.is_array()) {
    const auto& items = value.items();
    if (items.size() > field_names.size()) return std::nullopt;
    record.form_ = Record::Form::Array;
    record.array_length_ = items.size();
    for (std::size_t i = 0; i < items.size(); ++i) record.fields_[i] = &items[i];
    return record;
  }
  if (!value.is_object()) return std::nullopt;
  for (const auto& [name, member] : value.members()) {
    for (std::size_t i = 0; i < field_names.size(); ++i) {
      if (name != field_names[i]) continue;
      if (record.fields_[i] != nullptr && origin == Origin::Text) return std::nullopt;
      record.fields_[i] = &member;
      break;
    }
  }
  return record;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void Writer::newline() {
  if (indent_ <= 0) return;
  out_.push_back('\n');
  out_.append(levels_.size() * static_cast<std::size_t>(indent_), ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  if (!levels_.back().empty) out_.push_back(',');
  levels_.back().empty = false;
  newline();
}

void Writer::open(char c) {
  before_value();
  out_.push_back(c);
  levels_.push_back({});
}

void Writer::close(char c) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newline();
  out_.push_back(c);
}

Writer& Writer::begin_object() {
  open('{');
  return *this;
}
Writer& Writer::end_object() {
  close('}');
  return *this;
}
Writer& Writer::begin_array() {
  open('[');
  return *this;
}
Writer& Writer::end_array() {
  close(']');
  return *this;
}
Writer& Writer::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += indent_ > 0 ? ": " : ":";
  after_key_ = true;
  return *this;
}
Writer& Writer::value(std::string_view s) {
  before_value();
  append_json_string(out_, s);
  return *this;
}
Writer& Writer::value(std::int64_t i) {
  before_value();
  out_ += std::to_string(i);
  return *this;
}
Writer& Writer::value(std::uint64_t u) {
  before_value();
  out_ += std::to_string(u);
  return *this;
}
Writer& Writer::value(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}
Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return null();
    case Value::Kind::Bool: return value(*v.get_bool());
    case Value::Kind::Int: return value(*v.get_int());
    case Value::Kind::UInt: return value(*v.get_uint());
    case Value::Kind::Float:
      before_value();
      out_ += v.text();
      return *this;
    case Value::Kind::String: return value(v.text());
    case Value::Kind::Array:
      begin_array();
      for (const auto& item : v.items()) value(item);
      return end_array();
    case Value::Kind::Object:
      begin_object();
      for (const auto& [name, member] : v.members()) key(name).value(member);
      return end_object();
  }
  return *this;
}

}  // namespace qo::json
