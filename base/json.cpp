/*
 * Reads JSON text with a pull cursor, holds it as a tree of tagged values, and writes such trees
 * back as text. The cursor keeps its first error and jumps to the end of the text, so later calls
 * stop by themselves. A caller either steps through members and items or has a whole value built,
 * as `parse_json` does before it checks that nothing follows. Building tries one pass with bounded
 * scratch lists and, when these would grow too long, counts all containers first and builds from
 * the counts. Numbers that fit no 64-bit integer keep their source text, which the writer repeats
 * unchanged.
 */
#include "base/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.h"

namespace qo::json {

namespace {

// The double of a JSON number's text. Nothing when its magnitude is beyond a
// double's range; a number too small for a double reads as zero.
std::optional<double> number_to_double(std::string_view text) {
  double d = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc() && std::isfinite(d)) return d;
  // Malformed text ends here; what goes on is a well-formed number that is either far too large or
  // far too small.
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: tell overflow from underflow by the decimal exponent of
  // the first significant digit.
  std::size_t i = text.starts_with('-') ? 1 : 0;
  // The decimal exponent of the first nonzero digit. "123e400" gives 2 + 400 = 402, so it
  // overflows and yields nothing; "0.001e-400" gives -3 - 400 = -403, so it reads as zero.
  std::int64_t lead = 0;
  bool found = false;
  std::int64_t int_digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++int_digits) {
    if (!found && text[i] != '0') {
      found = true;
      lead = -int_digits;  // corrected by the integer length below
    }
  }
  if (found) lead += int_digits - 1;
  if (i < text.size() && text[i] == '.') {
    // The increment in the condition first steps over the point and then over each digit, so `k`
    // is the digit's place after the point.
    for (std::int64_t k = 1; ++i < text.size() && text[i] >= '0' && text[i] <= '9'; ++k) {
      if (!found && text[i] != '0') {
        found = true;
        lead = -k;
      }
    }
  }
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    bool negative = false;
    if (++i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // Stops growing once it reaches a thousand million, so a very long exponent cannot overflow;
      // the largest value it can take is 9,999,999,999.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (!found || lead + exponent >= 0) return std::nullopt;
  // The sign survives underflow, so a tiny negative number becomes negative zero.
  return text.starts_with('-') ? -0.0 : 0.0;
}

constexpr bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the valid UTF-8 sequence of two to four bytes at `p`, or 0:
// overlong forms, encoded surrogates and code points past U+10FFFF are not.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left) {
  const unsigned c = p[0];
  auto cont = [&](std::size_t k) { return (p[k] & 0xC0) == 0x80; };
  // Covers stray continuation bytes (0x80 to 0xBF) and the leads 0xC0 and 0xC1, which could only
  // start overlong forms of ASCII.
  if (c < 0xC2) return 0;
  if (c < 0xE0) return left >= 2 && cont(1) ? 2 : 0;
  if (c < 0xF0) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    // After 0xE0 a second byte under 0xA0 would encode less than U+0800, an overlong form; after
    // 0xED one from 0xA0 up would encode a surrogate.
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0)) return 0;
    return 3;
  }
  if (c < 0xF5) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    // The same for four bytes: 0xF0 0x90 starts at U+10000, and 0xF4 0x90 would already be
    // U+110000.
    if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

// The high bit of each of eight bytes that may end a plain run of a string: a
// quotation mark, a backslash, a control byte or a byte of a multi-byte
// character. Borrows may mark bytes after the first such byte too, never one
// before it, so the lowest mark is exact.
inline std::uint64_t attention_marks(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  // The XOR turns a wanted byte into zero, and subtracting one from a zero byte sets its high bit.
  // The `~` terms drop bytes whose high bit was set before the subtraction.
  const std::uint64_t quote = x ^ (kOnes * '"');
  const std::uint64_t backslash = x ^ (kOnes * '\\');
  // Subtracting 0x20 marks control bytes: 0x1F wraps to 0xFF, while a space becomes 0 and stays
  // unmarked. The final `| x` marks bytes from 0x80 up.
  const std::uint64_t hits = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                             ((x - kOnes * 0x20) & ~x) | x;
  return hits & kHigh;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


}  // namespace

// Columns count characters, not bytes, because continuation bytes are passed over: a two-byte "é"
// moves the column by one. An offset past the end is treated as the end.
Position position_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  Position pos;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++pos.line;
      pos.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++pos.column;
    }
  }
  return pos;
}

// ---- Value ----

Value::Value(const Value& other) : tag_(other.tag_), size_(other.size_), data_(other.data_) {
  // The initializers have copied the other value's pointer. Each branch that owns heap storage
  // must replace it with its own copy, or both values would free the same block. Short texts lie
  // inside `data_` and are already copied.
  switch (kind()) {
    case Kind::String:
    case Kind::Float:
      if (size_ > kInline) {
        data_.chars = new char[size_];
        std::memcpy(data_.chars, other.data_.chars, size_);
      }
      break;
    case Kind::Array:
      if (size_ > 0) {
        data_.items = new Value[size_];
        for (std::uint32_t k = 0; k < size_; ++k) data_.items[k] = other.data_.items[k];
      }
      break;
    case Kind::Object:
      if (size_ > 0) {
        data_.members = new Member[size_];
        for (std::uint32_t k = 0; k < size_; ++k) data_.members[k] = other.data_.members[k];
      }
      break;
    default: break;
  }
}

// The source is left with size 0, for which `release` frees nothing, so the storage keeps exactly
// one owner.
Value::Value(Value&& other) noexcept : tag_(other.tag_), size_(other.size_), data_(other.data_) {
  other.tag_ = 0;
  other.size_ = 0;
  other.data_.u = 0;
}

Value& Value::operator=(const Value& other) {
  // Copies first and then moves the copy in, so assigning a child of this value to it still reads
  // the child before the old tree is freed.
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  // `other` may live inside this value: take it over before releasing.
  Value taken(static_cast<Value&&>(other));
  release();
  tag_ = taken.tag_;
  size_ = taken.size_;
  data_ = taken.data_;
  // Emptied so that `taken` does not free, at the end of the scope, what this value now owns.
  taken.tag_ = 0;
  taken.size_ = 0;
  taken.data_.u = 0;
  return *this;
}

// Frees the storage this value owns; deleting the array of children destroys them in turn, down
// the whole tree. The test on `size_` must match the one used when storing, since it alone tells
// heap text from inline text.
void Value::release() noexcept {
  switch (kind()) {
    case Kind::String:
    case Kind::Float:
      if (size_ > kInline) delete[] data_.chars;
      break;
    case Kind::Array:
      if (size_ > 0) delete[] data_.items;
      break;
    case Kind::Object:
      if (size_ > 0) delete[] data_.members;
      break;
    default: break;
  }
  // Clears only the kind bits; the source offset stored above them stays.
  tag_ &= ~kKindMask;
  size_ = 0;
  data_.u = 0;
}

void Value::set_offset(std::size_t offset) {
  // The offset shares `tag_` with the kind. One beyond `kMaxOffset` is stored as `kMaxOffset`
  // rather than spilling out of its bits.
  tag_ = (tag_ & kKindMask) | static_cast<std::uint32_t>(std::min(offset, kMaxOffset) << kKindBits);
}

// Releases the old content before copying, so `s` must not view this value's own characters. Up to
// `kInline` bytes are stored inside the value, longer text on the heap.
void Value::set_chars(Kind k, std::string_view s) {
  release();
  set_kind(k);
  size_ = static_cast<std::uint32_t>(s.size());
  if (s.size() <= kInline) {
    if (!s.empty()) std::memcpy(data_.small, s.data(), s.size());
  } else {
    data_.chars = new char[s.size()];
    std::memcpy(data_.chars, s.data(), s.size());
  }
}

Value Value::boolean(bool b) {
  Value v;
  v.set_kind(Kind::Bool);
  v.data_.b = b;
  return v;
}
Value Value::integer(std::int64_t i) {
  // Non-negative numbers go to the unsigned kind, so an integer has one representation. Equality
  // compares kinds first and would otherwise tell 5 from 5.
  if (i >= 0) return unsigned_integer(static_cast<std::uint64_t>(i));
  Value v;
  v.set_kind(Kind::Int);
  v.data_.i = i;
  return v;
}
Value Value::unsigned_integer(std::uint64_t u) {
  Value v;
  v.set_kind(Kind::UInt);
  v.data_.u = u;
  return v;
}
// A given text is stored as it stands, without a check against `d`. Otherwise the shortest text
// that reads back as `d` is stored: 2.0 becomes "2" but stays a Float, so it does not equal the
// integer 2.
Value Value::floating(double d, std::string_view text) {
  Value v;
  if (!text.empty()) {
    v.set_chars(Kind::Float, text);
    return v;
  }
  // The shortest form of a finite double takes at most 24 characters, as in
  // "-1.7976931348623157e+308".
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, d).ptr;
  v.set_chars(Kind::Float, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
  return v;
}
Value Value::string(std::string_view s) {
  Value v;
  v.set_chars(Kind::String, s);
  return v;
}
// Moves the elements into a block of exactly their number; an empty list allocates nothing, which
// is why the accessors test `size_` before they use the pointer.
Value Value::array(std::vector<Value> items) {
  Value v;
  v.set_kind(Kind::Array);
  v.size_ = static_cast<std::uint32_t>(items.size());
  if (!items.empty()) {
    v.data_.items = new Value[items.size()];
    for (std::size_t k = 0; k < items.size(); ++k) v.data_.items[k] = std::move(items[k]);
  }
  return v;
}
// Members keep their given order, and equal names are all kept.
Value Value::object(std::vector<Member> members) {
  Value v;
  v.set_kind(Kind::Object);
  v.size_ = static_cast<std::uint32_t>(members.size());
  if (!members.empty()) {
    v.data_.members = new Member[members.size()];
    for (std::size_t k = 0; k < members.size(); ++k) v.data_.members[k] = std::move(members[k]);
  }
  return v;
}

std::optional<bool> Value::get_bool() const {
  if (kind() != Kind::Bool) return std::nullopt;
  return data_.b;
}

// Only the unsigned kind qualifies: a negative integer or a Float such as "5.0" gives nothing.
std::optional<std::uint64_t> Value::get_uint(std::uint64_t max) const {
  if (kind() != Kind::UInt || data_.u > max) return std::nullopt;
  return data_.u;
}

std::optional<std::int64_t> Value::get_int(std::int64_t min, std::int64_t max) const {
  std::int64_t v;
  if (kind() == Kind::Int) {
    // The unsigned kind is compared with INT64_MAX before the cast below, so a larger number gives
    // nothing instead of turning negative.
    v = data_.i;
  } else if (kind() == Kind::UInt && data_.u <= static_cast<std::uint64_t>(INT64_MAX)) {
    v = static_cast<std::int64_t>(data_.u);
  } else {
    return std::nullopt;
  }
  if (v < min || v > max) return std::nullopt;
  return v;
}

// Large integers may be rounded: 9007199254740993 gives 9007199254740992. A Float is parsed from
// its text on each call.
std::optional<double> Value::get_double() const {
  switch (kind()) {
    case Kind::Int: return static_cast<double>(data_.i);
    case Kind::UInt: return static_cast<double>(data_.u);
    case Kind::Float: return number_to_double(text());
    default: return std::nullopt;
  }
}

std::optional<std::string_view> Value::get_string() const {
  if (kind() != Kind::String) return std::nullopt;
  return text();
}

// Short text is viewed inside this very object, so moving, changing or destroying the value ends
// the view's life.
std::string_view Value::text() const {
  if (kind() != Kind::String && kind() != Kind::Float) return {};
  return size_ <= kInline ? std::string_view(data_.small, size_) : std::string_view(data_.chars, size_);
}

std::span<const Value> Value::items() const {
  if (kind() != Kind::Array || size_ == 0) return {};
  return {data_.items, size_};
}
std::span<Value> Value::items() {
  if (kind() != Kind::Array || size_ == 0) return {};
  return {data_.items, size_};
}
std::span<const Value::Member> Value::members() const {
  if (kind() != Kind::Object || size_ == 0) return {};
  return {data_.members, size_};
}
std::span<Value::Member> Value::members() {
  if (kind() != Kind::Object || size_ == 0) return {};
  return {data_.members, size_};
}

// Searches from the back, so the last of several equal names wins: for {"a":1,"a":2} it finds 2.
// The pointer is into this value's storage and dies when the members are rebuilt.
const Value* Value::find(std::string_view name) const {
  const auto list = members();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

// Moves all elements into a new block on each call, so earlier pointers and spans into this array
// become stale, and building a long list is cheaper with `array`. A value of another kind has no
// items and becomes an array of just `item`.
void Value::push_back(Value item) {
  std::vector<Value> all;
  all.reserve(size_ + 1u);
  for (auto& v : items()) all.push_back(std::move(v));
  all.push_back(std::move(item));
  *this = array(std::move(all));
}

// Does not look for an existing member of that name. A second one is added behind it, and `find`
// then returns the new one.
void Value::add_member(std::string name, Value value) {
  std::vector<Member> all;
  all.reserve(size_ + 1u);
  for (auto& m : members()) all.push_back(std::move(m));
  all.emplace_back(std::move(name), std::move(value));
  *this = object(std::move(all));
}

// Removes every member of that name and keeps the order of the rest. A value that is not an object
// ends up as an empty object.
void Value::erase_members(std::string_view name) {
  std::vector<Member> kept;
  for (auto& m : members()) {
    if (m.first != name) kept.push_back(std::move(m));
  }
  *this = object(std::move(kept));
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.data_.b == b.data_.b;
    case Value::Kind::Int: return a.data_.i == b.data_.i;
    case Value::Kind::UInt: return a.data_.u == b.data_.u;
    // Floats are equal only when their texts are, so "1.0" and "1.00" differ.
    case Value::Kind::Float:
    case Value::Kind::String: return a.text() == b.text();
    case Value::Kind::Array: return std::ranges::equal(a.items(), b.items());
    // Members are compared pairwise in order, so the same members in another order are not equal.
    // Source offsets play no part.
    case Value::Kind::Object: return std::ranges::equal(a.members(), b.members());
  }
  return false;
}

// ---- Cursor ----

struct Cursor::Number {
  Value::Kind kind = Value::Kind::UInt;
  // `u` is meaningful for UInt and `i` for Int; `text` views the source and is set for each kind.
  std::uint64_t u = 0;
  std::int64_t i = 0;
  std::string_view text;
};

// Keeps pointers into `text`, which must outlive the cursor. The scratch limit grows with the
// text: 1600 bytes allow 1600 / 16 + 64 = 164 entries.
Cursor::Cursor(std::string_view text, ParseOptions options)
    : begin_(text.data()),
      p_(text.data()),
      end_(text.data() + text.size()),
      max_depth_(options.max_depth),
      scratch_limit_(text.size() / 16 + 64) {
  // A byte order mark is recorded as an error at once, so the first read fails and reports it.
  if (text.starts_with("\xEF\xBB\xBF")) fail(JsonError::ByteOrderMark, begin_);
}

// The first error wins; later ones are often only its consequences. `error_at_` keeps the place,
// because `p_` is moved to the end to stop every scanning loop.
void Cursor::fail(JsonError e, const char* at) {
  if (error_) return;
  error_ = e;
  error_at_ = at;
  p_ = end_;
}

std::size_t Cursor::offset() const { return static_cast<std::size_t>((error_ ? error_at_ : p_) - begin_); }

void Cursor::skip_ws() {
  while (p_ < end_ && is_ws(*p_)) ++p_;
}

// Looks only at the word itself: in "truex" it accepts "true", and the "x" is refused by whatever
// expects a separator or the end next.
bool Cursor::scan_literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
    fail(JsonError::Syntax, p_);
    return false;
  }
  p_ += word.size();
  return true;
}

// At a quotation mark. Checks the string; with `out`, decodes it (into
// `buffer` only when it holds escapes).
bool Cursor::scan_string(std::string_view* out, std::string* buffer) {
  const char* start = ++p_;
  // Start of the plain bytes not yet copied to `decoded`. They are appended in one piece at the
  // next escape or at the closing quotation mark.
  const char* run = start;
  std::string* decoded = nullptr;
  for (;;) {
    // Passes over eight plain bytes at a time. The last few bytes, and on a big-endian machine
    // each word holding a mark, are handled one byte at a time below.
    while (end_ - p_ >= 8) {
      std::uint64_t x;
      std::memcpy(&x, p_, 8);
      if (const std::uint64_t marks = attention_marks(x); marks != 0) {
        // Straight to the first marked byte; the bytes before it are plain.
        if constexpr (std::endian::native == std::endian::little) p_ += std::countr_zero(marks) / 8;
        break;
      }
      p_ += 8;
    }
    if (p_ >= end_) {
      fail(JsonError::Syntax, p_);
      return false;
    }
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (out != nullptr) {
        // Without escapes `out` views the source text and nothing is copied. With escapes it views
        // `buffer`, which the next string decoded into the same buffer overwrites.
        if (decoded != nullptr) {
          decoded->append(run, p_);
          *out = *decoded;
        } else {
          *out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        }
      }
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (out != nullptr && decoded == nullptr) {
        decoded = buffer;
        decoded->clear();
      }
      if (decoded != nullptr) decoded->append(run, p_);
      // Faults inside an escape are reported at its backslash, not at the character where the scan
      // noticed them.
      const char* at = p_;
      if (end_ - p_ < 2) {
        fail(JsonError::Syntax, at);
        return false;
      }
      const char e = p_[1];
      p_ += 2;
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: fail(JsonError::Syntax, at); return false;
      }
      if (e != 'u') {
        if (decoded != nullptr) decoded->push_back(plain);
      } else {
        // Reads four hexadecimal digits and moves on only when all of them are valid.
        auto hex4 = [&](std::uint32_t& cp) {
          if (end_ - p_ < 4) return false;
          cp = 0;
          for (int k = 0; k < 4; ++k) {
            const int h = hex_value(p_[k]);
            if (h < 0) return false;
            cp = cp * 16 + static_cast<std::uint32_t>(h);
          }
          p_ += 4;
          return true;
        };
        std::uint32_t cp = 0;
        // A low surrogate cannot come first, so one found here has no partner.
        if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) {
          fail(JsonError::Syntax, at);
          return false;
        }
        // A high surrogate must be followed directly by an escaped low one; together they make a
        // single character.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low = 0;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
            fail(JsonError::Syntax, at);
            return false;
          }
          p_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) {
            fail(JsonError::Syntax, at);
            return false;
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (decoded != nullptr) append_utf8(*decoded, cp);
      }
      // The escape has been dealt with, so the next plain run starts after it.
      run = p_;
      continue;
    }
    if (c < 0x20) {
      fail(JsonError::Syntax, p_);
      return false;
    }
    // Multi-byte characters are only checked and stepped over; they stay part of the current run
    // and are copied with it.
    if (c >= 0x80) {
      const std::size_t n =
          utf8_sequence(reinterpret_cast<const unsigned char*>(p_), static_cast<std::size_t>(end_ - p_));
      if (n == 0) {
        fail(JsonError::Syntax, p_);
        return false;
      }
      p_ += n;
      continue;
    }
    ++p_;
  }
}

// At a minus sign or a digit. Integers that fit keep their exact value; the
// rest keep their text, checked against a double's range when asked.
bool Cursor::scan_number(Number* out, bool check_range) {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  std::uint64_t value = 0;
  bool overflow = false;
  // A leading zero stands alone: of "012" only "0" is taken, and the "1" left behind is refused as
  // a missing separator.
  if (p_ < end_ && *p_ == '0') {
    ++p_;
  } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && is_digit(*p_)) {
      const auto d = static_cast<std::uint64_t>(*p_ - '0');
      // Tests before multiplying. After 1844674407370955161 a further digit 5 gives exactly
      // UINT64_MAX, while a 6 sets the flag. `value` may then wrap, but the number becomes a Float
      // and lives on as text.
      if (value > (UINT64_MAX - d) / 10) overflow = true;
      value = value * 10 + d;
      ++p_;
    }
  } else {
    fail(JsonError::Syntax, start);
    return false;
  }
  bool integral = true;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    // At least one digit must follow the point, so "1." is refused.
    if (p_ >= end_ || !is_digit(*p_)) {
      fail(JsonError::Syntax, start);
      return false;
    }
    while (p_ < end_ && is_digit(*p_)) ++p_;
    integral = false;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_ || !is_digit(*p_)) {
      fail(JsonError::Syntax, start);
      return false;
    }
    while (p_ < end_ && is_digit(*p_)) ++p_;
    integral = false;
  }
  const std::string_view text(start, static_cast<std::size_t>(p_ - start));
  Value::Kind kind = Value::Kind::Float;
  if (integral && !overflow) {
    // "-0" becomes the unsigned 0 and loses its sign; "-0.0" is a Float and keeps it in its text.
    if (!negative || value == 0) {
      kind = Value::Kind::UInt;
    } else if (value <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      // The bound is 2^63, one more than INT64_MAX, so -9223372036854775808 is still an integer.
      // Anything lower stays a Float.
      kind = Value::Kind::Int;
    }
  }
  // Asking for the number implies the range check, so a Float that is handed out has a finite
  // double. An integer too large for 64 bits passes here too.
  if (kind == Value::Kind::Float && (check_range || out != nullptr) && !number_to_double(text)) {
    fail(JsonError::NumberRange, start);
    return false;
  }
  if (out != nullptr) {
    out->kind = kind;
    out->text = text;
    out->u = value;
    // Negates in unsigned arithmetic, where 2^63 cannot overflow, and then converts: 5 becomes
    // 2^64 - 5, which is -5.
    out->i = kind == Value::Kind::Int ? static_cast<std::int64_t>(0 - value) : 0;
  }
  return true;
}

// Expects `p_` at the bracket. With a limit of 2, "[[" opens and a third bracket fails. `depth_`
// and `open_` grow together here, so whatever closes the container must shrink both.
bool Cursor::open(char bracket) {
  if (depth_ >= max_depth_) {
    fail(JsonError::TooDeep, p_);
    return false;
  }
  ++depth_;
  open_.push_back(bracket);
  ++p_;
  return true;
}

// Consumes nothing but whitespace and judges by the first character alone, so a misspelt literal
// shows up only when it is read. End means a closing bracket, the end of the text or an error;
// `error_` tells the last from the others.
Cursor::Next Cursor::peek() {
  if (error_) return Next::End;
  skip_ws();
  if (p_ >= end_) return Next::End;
  switch (*p_) {
    case '{': return Next::Object;
    case '[': return Next::Array;
    case '"': return Next::String;
    case 't':
    case 'f': return Next::Bool;
    case 'n': return Next::Null;
    case '}':
    case ']': return Next::End;
    default:
      if (*p_ == '-' || is_digit(*p_)) return Next::Number;
      fail(JsonError::Syntax, p_);
      return Next::End;
  }
}

// A value of another kind gives nothing but sets no error and stays unread, so the caller can
// still read or skip it. The view may lie in `string_buffer_` and should be used before the next
// string is read.
std::optional<std::string_view> Cursor::read_string() {
  if (peek() != Next::String) return std::nullopt;
  std::string_view s;
  if (!scan_string(&s, &string_buffer_)) return std::nullopt;
  return s;
}

bool Cursor::begin_object() {
  if (peek() != Next::Object) return false;
  return open('{');
}

bool Cursor::begin_array() {
  if (peek() != Next::Array) return false;
  return open('[');
}

// Call after `begin_object` and again after each member's value has been read or skipped. True
// leaves the cursor behind the colon with the name in `key_`; false means the object has closed or
// an error was recorded.
bool Cursor::next_member() {
  if (error_ || open_.empty()) return false;
  skip_ws();
  if (p_ >= end_) {
    fail(JsonError::Syntax, p_);
    return false;
  }
  // The entry is still the bracket before the first member and 'O' after it, so a comma is
  // demanded from the second member on.
  char& state = open_.back();
  if (*p_ == '}') {
    ++p_;
    open_.pop_back();
    --depth_;
    return false;
  }
  if (state == 'O') {
    if (*p_ != ',') {
      fail(JsonError::Syntax, p_);
      return false;
    }
    ++p_;
    skip_ws();
  } else {
    state = 'O';
  }
  // A closing brace after a comma ends up here and is refused, as in {"a":1,}.
  if (p_ >= end_ || *p_ != '"') {
    fail(JsonError::Syntax, p_);
    return false;
  }
  // An escaped name lives in `key_buffer_`, which building an object value also uses, so the key
  // must be used or copied before that.
  if (!scan_string(&key_, &key_buffer_)) return false;
  skip_ws();
  if (p_ >= end_ || *p_ != ':') {
    fail(JsonError::Syntax, p_);
    return false;
  }
  ++p_;
  return true;
}

// The counterpart of `next_member` for arrays, with 'A' as the mark that an item has been seen. It
// consumes the comma and leaves the value itself to the caller.
bool Cursor::next_item() {
  if (error_ || open_.empty()) return false;
  skip_ws();
  if (p_ >= end_) {
    fail(JsonError::Syntax, p_);
    return false;
  }
  char& state = open_.back();
  if (*p_ == ']') {
    ++p_;
    open_.pop_back();
    --depth_;
    return false;
  }
  if (state == 'A') {
    if (*p_ != ',') {
      fail(JsonError::Syntax, p_);
      return false;
    }
    ++p_;
  } else {
    state = 'A';
  }
  return true;
}

// Only whitespace may follow the value, so "1 2" fails at the 2.
bool Cursor::finish() {
  if (error_) return false;
  skip_ws();
  if (p_ != end_) fail(JsonError::Syntax, p_);
  return !error_;
}

void Cursor::skip() { skip_value(nullptr, check_ranges_); }

// Passes over one value without recursion. With `counts`, appends the number
// of elements or members of each container, in the order they open.
bool Cursor::skip_value(std::vector<std::uint32_t>* counts, bool check_range) {
  if (error_) return false;
  // The value may lie inside containers the caller has open; coming back to this depth means the
  // value is complete.
  const std::size_t base = depth_;
  std::vector<std::size_t> slots;  // the count of each open container
  auto bump = [&] {
    // Goes through an index, because `counts` may move its storage when an inner container is
    // appended.
    if (counts != nullptr) ++(*counts)[slots.back()];
  };
  auto key = [&] {
    skip_ws();
    if (p_ >= end_ || *p_ != '"' || !scan_string(nullptr, nullptr)) {
      // When `scan_string` has already recorded its error, this call changes nothing, as the first
      // error stays.
      fail(JsonError::Syntax, p_);
      return false;
    }
    skip_ws();
    if (p_ >= end_ || *p_ != ':') {
      fail(JsonError::Syntax, p_);
      return false;
    }
    ++p_;
    return true;
  };
  auto close = [&] {
    ++p_;
    open_.pop_back();
    --depth_;
    if (counts != nullptr) slots.pop_back();
  };
  for (;;) {
    // A value starts here.
    skip_ws();
    if (p_ >= end_) {
      fail(JsonError::Syntax, p_);
      return false;
    }
    const char c = *p_;
    if (c == '{' || c == '[') {
      if (!open(c)) return false;
      if (counts != nullptr) {
        // The entry is made at the opening bracket, before those of inner containers:
        // {"a":[1,2,3]} gives 1 and then 3, the order in which `build` takes them.
        slots.push_back(counts->size());
        counts->push_back(0);
      }
      skip_ws();
      if (p_ < end_ && *p_ == (c == '{' ? '}' : ']')) {
        close();
      } else {
        // Counts the first element here and one more at each comma, so [1,2,3] gives 1 + 2 = 3.
        bump();
        if (c == '{' && !key()) return false;
        continue;
      }
    } else if (c == '"') {
      if (!scan_string(nullptr, nullptr)) return false;
    } else if (c == '-' || is_digit(c)) {
      if (!scan_number(nullptr, check_range)) return false;
    } else if (c == 't') {
      if (!scan_literal("true")) return false;
    } else if (c == 'f') {
      if (!scan_literal("false")) return false;
    } else if (c == 'n') {
      if (!scan_literal("null")) return false;
    } else {
      fail(JsonError::Syntax, p_);
      return false;
    }
    // After a value: close what ends here, or go on to the next element.
    for (;;) {
      // Returns before looking at what follows, since a comma or bracket there belongs to the
      // caller's container.
      if (depth_ == base) return true;
      skip_ws();
      if (p_ >= end_) {
        fail(JsonError::Syntax, p_);
        return false;
      }
      const char top = open_.back();
      if (*p_ == ',') {
        ++p_;
        bump();
        if (top == '{' && !key()) return false;
        // Goes back to reading a value, where a closing bracket is refused, so [1,] fails.
        break;
      }
      if (*p_ == (top == '{' ? '}' : ']')) {
        close();
        continue;
      }
      fail(JsonError::Syntax, p_);
      return false;
    }
  }
}

// Builds the value at the cursor, already checked by `skip_value`, taking the
// size of each container from `counts`.
bool Cursor::build(Value& out, const std::uint32_t*& counts) {
  skip_ws();
  if (p_ >= end_) {
    fail(JsonError::Syntax, p_);
    return false;
  }
  const std::size_t at = static_cast<std::size_t>(p_ - begin_);
  const char c = *p_;
  if (c == '{' || c == '[') {
    // Only containers take a count, so scalars may be built with a null `counts`.
    const std::uint32_t n = *counts++;
    ++p_;
    if (c == '[') {
      out = Value();
      out.set_kind(Value::Kind::Array);
      if (n > 0) {
        out.data_.items = new Value[n];
        out.size_ = n;
        for (std::uint32_t k = 0; k < n; ++k) {
          // The result can be ignored because `skip_value` has already accepted this text, ranges
          // included. That pass also bounds the depth of this recursion.
          build(out.data_.items[k], counts);
          skip_ws();
          ++p_;  // the comma or the closing bracket
        }
      } else {
        skip_ws();
        ++p_;
      }
    } else {
      out = Value();
      out.set_kind(Value::Kind::Object);
      if (n > 0) {
        out.data_.members = new Value::Member[n];
        out.size_ = n;
        for (std::uint32_t k = 0; k < n; ++k) {
          skip_ws();
          std::string_view name;
          scan_string(&name, &key_buffer_);
          // Copied before the member's value is built, because names inside that value reuse
          // `key_buffer_`.
          out.data_.members[k].first.assign(name);
          skip_ws();
          ++p_;  // the colon
          build(out.data_.members[k].second, counts);
          skip_ws();
          ++p_;
        }
      } else {
        skip_ws();
        ++p_;
      }
    }
  } else if (c == '"') {
    std::string_view s;
    if (!scan_string(&s, &string_buffer_)) return false;
    out.set_chars(Value::Kind::String, s);
  } else if (c == '-' || is_digit(c)) {
    Number n;
    if (!scan_number(&n, true)) return false;
    if (n.kind == Value::Kind::Float) {
      out.set_chars(Value::Kind::Float, n.text);
    } else if (n.kind == Value::Kind::Int) {
      out = Value::integer(n.i);
    } else {
      out = Value::unsigned_integer(n.u);
    }
  } else if (c == 't') {
    if (!scan_literal("true")) return false;
    out = Value::boolean(true);
  } else if (c == 'f') {
    if (!scan_literal("false")) return false;
    out = Value::boolean(false);
  } else if (c == 'n') {
    if (!scan_literal("null")) return false;
    out = Value();
  } else {
    fail(JsonError::Syntax, p_);
    return false;
  }
  // Done last, as assigning a fresh value to `out` replaces the whole tag, offset included.
  out.set_offset(at);
  return true;
}

// Builds the value at the cursor in one pass, holding the children of open
// containers in the scratch lists. 1 when built, 0 on a fault, -1 (nothing
// consumed for good) when the scratch lists would pass their limit.
int Cursor::build_direct(Value& out) {
  skip_ws();
  if (p_ >= end_) {
    fail(JsonError::Syntax, p_);
    return 0;
  }
  const std::size_t at = static_cast<std::size_t>(p_ - begin_);
  const char c = *p_;
  if (c != '[' && c != '{') {
    const std::uint32_t* none = nullptr;
    return build(out, none) ? 1 : 0;
  }
  if (depth_ >= max_depth_) {
    fail(JsonError::TooDeep, p_);
    return 0;
  }
  ++depth_;
  ++p_;
  const bool is_array = c == '[';
  // All open containers share the scratch lists as stacks; this one's children start at `base`. An
  // inner container cuts the list back to its own base before its parent goes on.
  const std::size_t base = is_array ? scratch_items_.size() : scratch_members_.size();
  // Each level undoes its own depth and entries on the way out, so the counting pass can start
  // from a clean state after -1.
  auto give_up = [&](int result) {
    --depth_;
    if (is_array) {
      scratch_items_.resize(base);
    } else {
      scratch_members_.resize(base);
    }
    return result;
  };
  skip_ws();
  if (p_ < end_ && *p_ == (is_array ? ']' : '}')) {
    ++p_;
  } else {
    for (;;) {
      if (scratch_items_.size() + scratch_members_.size() >= scratch_limit_) return give_up(-1);
      std::string_view key;
      if (!is_array) {
        skip_ws();
        if (p_ >= end_ || *p_ != '"') {
          fail(JsonError::Syntax, p_);
          return give_up(0);
        }
        if (!scan_string(&key, &key_buffer_)) return give_up(0);
        skip_ws();
        if (p_ >= end_ || *p_ != ':') {
          fail(JsonError::Syntax, p_);
          return give_up(0);
        }
        ++p_;
        // The member is stored with an empty value first, since building the value may overwrite
        // the buffer that `key` views.
        scratch_members_.emplace_back(std::string(key), Value());
      }
      // Built in a local variable, because inner containers can make the scratch lists move their
      // storage.
      Value item;
      if (const int r = build_direct(item); r != 1) {
        return give_up(r);
      }
      if (is_array) {
        scratch_items_.push_back(std::move(item));
      } else {
        // Inner objects have removed their members by now, so the last entry is the one added
        // above.
        scratch_members_[scratch_members_.size() - 1].second = std::move(item);
      }
      skip_ws();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ < end_ && *p_ == (is_array ? ']' : '}')) {
        ++p_;
        break;
      }
      fail(JsonError::Syntax, p_);
      return give_up(0);
    }
  }
  --depth_;
  out = Value();
  if (is_array) {
    // Everything from `base` up belongs to this container, so the final block is allocated once at
    // its exact size.
    const std::size_t n = scratch_items_.size() - base;
    out.set_kind(Value::Kind::Array);
    if (n > 0) {
      out.data_.items = new Value[n];
      out.size_ = static_cast<std::uint32_t>(n);
      for (std::size_t k = 0; k < n; ++k) out.data_.items[k] = std::move(scratch_items_[base + k]);
    }
    scratch_items_.resize(base);
  } else {
    const std::size_t n = scratch_members_.size() - base;
    out.set_kind(Value::Kind::Object);
    if (n > 0) {
      out.data_.members = new Value::Member[n];
      out.size_ = static_cast<std::uint32_t>(n);
      for (std::size_t k = 0; k < n; ++k) out.data_.members[k] = std::move(scratch_members_[base + k]);
    }
    scratch_members_.resize(base);
  }
  out.set_offset(at);
  return 1;
}

bool Cursor::read_value(Value& out) {
  if (error_) return false;
  skip_ws();
  if (p_ < end_ && (*p_ == '{' || *p_ == '[')) {
    const char* start = p_;
    // Small values in one pass; a large one is counted first, so that every
    // container is allocated once at its exact size and no scratch list grows
    // with the document.
    if (const int r = build_direct(out); r >= 0) return r == 1;
    // Starts the text over; what the first pass had built is thrown away.
    p_ = start;
    // Swapping with an empty vector gives the memory back, which `clear` would not do, before the
    // large tree is allocated.
    std::vector<Value>().swap(scratch_items_);
    std::vector<Value::Member>().swap(scratch_members_);
    counts_.clear();
    // The checking pass finds any fault in the rest of the value, so `build` runs only on text
    // known to be well formed.
    if (!skip_value(&counts_, true)) return false;
    const char* after = p_;
    p_ = start;
    const std::uint32_t* counts = counts_.data();
    build(out, counts);
    p_ = after;
    return true;
  }
  const std::uint32_t* none = nullptr;
  return build(out, none);
}

// Both steps are needed: `read_value` stops right after the value, and `finish` refuses anything
// but whitespace behind it.
Expected<Value, JsonError> parse_json(std::string_view text, ParseOptions options) {
  Cursor cursor(text, options);
  Value value;
  if (!cursor.read_value(value) || !cursor.finish()) return fail(cursor.error().value_or(JsonError::Syntax));
  return value;
}

// The record points into `value`, which must stay alive and unchanged while the record is used. A
// field that is not given keeps a null pointer.
std::optional<Record> read_record(const Value& value, std::span<const std::string_view> field_names,
                                  Origin origin) {
  Record record;
  record.fields_.assign(field_names.size(), nullptr);
  if (value.is_array()) {
    const auto& items = value.items();
    // In the array form the position decides the field. A shorter array leaves the last fields
    // null; a longer one is refused.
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
      // A repeated field is refused when the value comes from text; for another origin the last
      // one wins. Members with unknown names are ignored.
      if (record.fields_[i] != nullptr && origin == Origin::Text) return std::nullopt;
      record.fields_[i] = &member;
      break;
    }
  }
  return record;
}

// Bytes from 0x80 up pass through unchecked, so the output is valid UTF-8 only when `s` is.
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

// Without an indent the output stays on one line. Otherwise the indentation follows the number of
// open levels, so callers must push or pop a level before or after this call with care.
void Writer::newline() {
  if (indent_ <= 0) return;
  out_.push_back('\n');
  out_.append(levels_.size() * static_cast<std::size_t>(indent_), ' ');
}

void Writer::before_value() {
  // A value right after its key needs no comma or line break, since `key` has already written
  // them.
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
  // Must run before the new level is pushed, so that the comma is decided by the parent's state.
  before_value();
  out_.push_back(c);
  levels_.push_back({});
}

// Needs an open level, and does not check that `c` matches the bracket that opened it.
void Writer::close(char c) {
  const bool empty = levels_.back().empty;
  // Popped before the line break, so the closing bracket lines up with the parent's indentation.
  // An empty container stays on one line as "[]" or "{}".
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
  // Writes the comma and line break for the whole member; the flag set below keeps the value from
  // adding its own.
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

// Writes a whole tree by calling itself for each child, so it nests as deeply as the value does.
Writer& Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return null();
    case Value::Kind::Bool: return value(*v.get_bool());
    case Value::Kind::Int: return value(*v.get_int());
    case Value::Kind::UInt: return value(*v.get_uint());
    case Value::Kind::Float:
      before_value();
      // The stored text goes out as it is, so a number read as "1.50" is not rewritten as "1.5".
      out_.append(v.text());
      return *this;
    case Value::Kind::String: return value(v.text());
    case Value::Kind::Array:
      begin_array();
      for (const auto& item : v.items()) value(item);
      return end_array();
    case Value::Kind::Object:
      begin_object();
      // Members are written in stored order, repeated names included.
      for (const auto& [name, member] : v.members()) key(name).value(member);
      return end_object();
  }
  return *this;
}

}  // namespace qo::json
