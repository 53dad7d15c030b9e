/*
 * Keeps the settings as text in two layers: a file holding a map of keys to texts, in which one
 * value is the whole settings record, rendered in a notation of named fields. Saving runs from
 * `render_settings` through `render_settings_map` to a replacement of the file; loading runs back
 * through `read_settings_map` and `read_stored_settings`. `Writer` and `Reader` carry the notation
 * for both layers, and each keeps only its first error. The name tables and field names are shared
 * knowledge of both directions and must change together.
 */
#include "apps/kestrum-launcher/settings_file.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/stored_file.h"
#include "base/utf8.h"
#include "native/install/dirs.h"

namespace qo::launcher {
namespace {

namespace fs = std::filesystem;
using feed::RepositoryConfig;
using ui::AutoCheck;
using ui::CheckEvery;
using ui::Filter;
using ui::QoSettings;
using ui::Settings;
using ui::SortKey;
using ui::ThemeChoice;
using ui::ViewMode;

constexpr std::string_view kFileTarget = "QorvelLauncher::settings_file";
// The launcher's own target, which the window shell's storage lines share.
constexpr std::string_view kLauncherTarget = "QorvelLauncher";

// These name tables are indexed by the enum's value in both directions: `Writer::variant` takes
// the name at that index, and `Reader::variant` casts the index it finds back to the enum. The
// order must therefore match the enum's declaration; an entry put in the middle would make the
// names stand for other values.
constexpr std::array<std::string_view, 2> kViewModeNames = {"Grid", "Table"};
constexpr std::array<std::string_view, 5> kFilterNames = {"All", "Installed", "Updates", "NotInstalled", "Hidden"};
constexpr std::array<std::string_view, 6> kSortKeyNames = {"Suite",     "Name",   "Status",
                                                           "Installed", "Latest", "Released"};
// What `Suite` was called before; read, never written.
constexpr std::string_view kOldSuiteName = "InspiredBy";
constexpr std::array<std::string_view, 3> kThemeChoiceNames = {"System", "Dark", "Light"};
constexpr std::array<std::string_view, 4> kCheckEveryNames = {"Hour", "FourHours", "Day", "Never"};
constexpr std::array<std::string_view, 6> kAutoCheckNames = {"Never", "OnStart", "EveryHours",
                                                             "Off",   "Daily",   "Weekly"};
constexpr std::array<std::string_view, 7> kRepositoryStatusNames = {
    "Ok", "OfflineCached", "SignatureInvalid", "Expired", "Unsupported", "Offline", "Disabled"};

// What the readers may spend on the values they keep, against the size of
// the text: generous for any real file, and a 3-byte "()," cannot make a
// record of hundreds of bytes a million times over.
constexpr std::size_t kMemoryPerInputByte = 16;
// The fixed part leaves room for short texts: one of 100 bytes may spend 100 * 16 + 65536 = 67136
// bytes.
constexpr std::size_t kMemoryAllowance = 64 * 1024;
// Estimated footprints of a kept element: a tree node with its text, or a
// vector slot (twice its size, for the vector's growth).
constexpr std::size_t kSetEntryCost = 80;
constexpr std::size_t kTextMapEntryCost = 112;
constexpr std::size_t kBoolMapEntryCost = 88;
template <class T>
constexpr std::size_t kSlotCost = 2 * sizeof(T);

// ---------------------------------------------------------------- writing

// Printable characters are written as they are; the rest is escaped.
bool is_printable(char32_t c) {
  // Settles visible ASCII without asking ICU. DEL, 0x7f, is left out on purpose and is refused
  // below as a control character.
  if (c >= 0x21 && c < 0x7f) return true;
  if (c == U' ') return true;
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_GRAPHEME_EXTEND)) return false;
  switch (u_charType(code)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// Appends `text` quoted; false when it is not UTF-8.
bool append_text(std::string& out, std::string_view text) {
  // Each escape written here is one that `Reader::text` reads back, so a text survives the round
  // trip. On bad UTF-8 the part already appended stays in `out` without a closing quote;
  // `Writer::text` records the error and the render functions then drop the whole output.
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const auto c = next_utf8_code_point(text, i);
    if (!c) return false;
    switch (*c) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'"': out += "\\\""; break;
      case U'\'': out += "\\'"; break;
      case U'\\': out += "\\\\"; break;
      default:
        if (is_printable(*c)) {
          // `i` is already past the code point, so the bytes from `start` to `i` are its own UTF-8
          // form and need no new encoding.
          out.append(text.substr(start, i - start));
        } else {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(*c));
        }
    }
  }
  out += '"';
  return true;
}

// Appends the notation to `out` and remembers the first error. Writing simply goes on after an
// error, which spares the write functions any checks, so `error` must be looked at before `out` is
// used.
class Writer {
 public:
  std::string out;
  std::optional<std::string> error;

  void raw(std::string_view bytes) { out += bytes; }
  void text(std::string_view value) {
    if (!append_text(out, value) && !error) error = "a text is not valid UTF-8";
  }
  void boolean(bool value) { out += value ? "true" : "false"; }
  template <class T>
  void integer(T value) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
  void optional_integer(const std::optional<std::int64_t>& value) {
    if (!value) {
      out += "None";
      return;
    }
    out += "Some(";
    integer(*value);
    out += ')';
  }
  template <class E, std::size_t N>
  void variant(E value, const std::array<std::string_view, N>& names, std::string_view type) {
    // A value outside the table becomes an error instead of a read past the array. A negative one
    // turns into a huge index in the cast and fails the same test.
    const auto index = static_cast<std::size_t>(value);
    if (index < N) {
      out += names[index];
    } else if (!error) {
      error = fmt::format("{} has no variant {}", type, index);
    }
  }
  template <class Texts>
  void texts(const Texts& values) {
    out += '[';
    bool first = true;
    for (const auto& value : values) {
      // `first` is true for one round only, so commas stand between elements and an empty
      // collection gives just the brackets.
      if (!std::exchange(first, false)) out += ',';
      text(value);
    }
    out += ']';
  }
  template <class Map, class Value>
  void map(const Map& values, Value&& write_value) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : values) {
      if (!std::exchange(first, false)) out += ',';
      text(key);
      out += ':';
      write_value(value);
    }
    out += '}';
  }
};

// The field names in this function and the two below must match those their readers compare with.
// A name changed on one side only would be skipped as unknown on reading, and the field would keep
// its starting value. The order of the fields is free, as the reader takes them as they come.
void write_repository(Writer& w, const RepositoryConfig& r) {
  w.raw("(id:");
  w.text(r.id);
  w.raw(",name:(en:");
  w.text(r.name.en);
  w.raw(",ar:");
  w.text(r.name.ar);
  w.raw("),url:");
  w.text(r.url);
  w.raw(",public_key:");
  w.text(r.public_key);
  w.raw(",enabled:");
  w.boolean(r.enabled);
  w.raw(",core:");
  w.boolean(r.core);
  w.raw(",product_count:");
  w.integer(r.product_count);
  w.raw(",last_refresh:");
  w.optional_integer(r.last_refresh);
  w.raw(",status:");
  w.variant(r.status, kRepositoryStatusNames, "RepositoryStatus");
  w.raw(",conflicts:");
  w.texts(r.conflicts);
  w.raw(")");
}

void write_qo_settings(Writer& w, const QoSettings& q) {
  // The type name before "(" is left out; `Reader::record` accepts a record with or without it.
  w.raw("(automatic_checks:");
  w.variant(q.automatic_checks, kAutoCheckNames, "AutoCheck");
  w.raw(",check_on_start:");
  w.boolean(q.check_on_start);
  w.raw(",check_hours:");
  w.integer(q.check_hours);
  w.raw(",auto_update_apps:");
  w.map(q.auto_update_apps, [&](bool on) { w.boolean(on); });
  w.raw(",keep_installers:");
  w.boolean(q.keep_installers);
  w.raw(",reduce_motion:");
  w.boolean(q.reduce_motion);
  w.raw(",repositories:[");
  bool first = true;
  for (const auto& repository : q.repositories) {
    if (!std::exchange(first, false)) w.raw(",");
    write_repository(w, repository);
  }
  w.raw("],navigation_visible:");
  w.boolean(q.navigation_visible);
  w.raw(",navigation_width:");
  w.integer(q.navigation_width);
  w.raw(",selected_navigation:");
  w.text(q.selected_navigation);
  w.raw(",seen_apps:");
  w.texts(q.seen_apps);
  w.raw(",seen_initialized:");
  w.boolean(q.seen_initialized);
  w.raw(",tray_notice_shown:");
  w.boolean(q.tray_notice_shown);
  w.raw(")");
}

void write_settings(Writer& w, const Settings& s) {
  w.raw("(qorvel:");
  write_qo_settings(w, s.qorvel);
  w.raw(",view:");
  w.variant(s.view, kViewModeNames, "ViewMode");
  w.raw(",filter:");
  w.variant(s.filter, kFilterNames, "Filter");
  w.raw(",sort:");
  w.variant(s.sort, kSortKeyNames, "SortKey");
  w.raw(",sort_descending:");
  w.boolean(s.sort_descending);
  w.raw(",theme:");
  w.variant(s.theme, kThemeChoiceNames, "ThemeChoice");
  w.raw(",language:");
  w.text(s.language);
  w.raw(",close_to_tray:");
  w.boolean(s.close_to_tray);
  w.raw(",show_on_current_desktop:");
  w.boolean(s.show_on_current_desktop);
  w.raw(",check_every:");
  w.variant(s.check_every, kCheckEveryNames, "CheckEvery");
  w.raw(",auto_update:");
  w.boolean(s.auto_update);
  w.raw(",notify:");
  w.boolean(s.notify);
  w.raw(",prereleases:");
  w.boolean(s.prereleases);
  w.raw(",preferred_kinds:[");
  bool first = true;
  for (const auto kind : s.preferred_kinds) {
    if (!std::exchange(first, false)) w.raw(",");
    const auto name = core::package_kind_name(kind);
    // An empty name means that the kind has none to write. It must be an error, because a list
    // such as "[,]" could not be read back.
    if (name.empty() && !w.error) w.error = fmt::format("PackageKind has no variant {}", static_cast<int>(kind));
    w.raw(name);
  }
  w.raw("],dismissed_notices:");
  w.texts(s.dismissed_notices);
  w.raw(",notified:");
  w.map(s.notified, [&](const std::string& version) { w.text(version); });
  w.raw(",last_check:");
  w.optional_integer(s.last_check);
  w.raw(",hidden:");
  w.texts(s.hidden);
  w.raw(")");
}

// ---------------------------------------------------------------- reading

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
// These tests are plain ASCII ranges, so the locale plays no part and the bytes of a non-ASCII
// character do not match.
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Recursive descent over the whole text, NUL bytes included. The first fault
// is kept with its place; every step starts by skipping blanks, so a step
// after a fault fails again and the fault travels up.
class Reader {
 public:
  // Keeps only a view, so the text must outlive the reader. The memory budget is fixed here from
  // the length of the text.
  explicit Reader(std::string_view text)
      : text_(text), budget_(text.size() * kMemoryPerInputByte + kMemoryAllowance) {}

  const std::string& error() const { return error_; }

  bool fail(std::string_view what) {
    if (!failed_) {
      failed_ = true;
      std::size_t line = 1;
      std::size_t line_start = 0;
      for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
          ++line;
          line_start = i + 1;
        }
      }
      error_ = fmt::format("{} at line {}, column {}", what, line, pos_ - line_start + 1);
    }
    return false;
  }

  // Skips blanks and comments; block comments nest.
  bool blank() {
    if (failed_) return false;
    const std::size_t n = text_.size();
    while (pos_ < n) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < n && text_[pos_ + 1] == '/') {
        const auto end = text_.find('\n', pos_);
        // A line comment that runs to the end of the text is complete; only block comments can be
        // unterminated.
        pos_ = end == std::string_view::npos ? n : end + 1;
      } else if (c == '/' && pos_ + 1 < n && text_[pos_ + 1] == '*') {
        const std::size_t start = pos_;
        std::size_t open = 1;
        pos_ += 2;
        while (open > 0) {
          if (pos_ + 1 >= n) {
            // The fault is placed at the comment's opening, which is easier to find than the end
            // of the text.
            pos_ = start;
            return fail("unterminated comment");
          }
          if (text_[pos_] == '/' && text_[pos_ + 1] == '*') {
            ++open;
            pos_ += 2;
          } else if (text_[pos_] == '*' && text_[pos_ + 1] == '/') {
            --open;
            pos_ += 2;
          } else {
            ++pos_;
          }
        }
      } else {
        break;
      }
    }
    return true;
  }

  // True, past it, when `c` comes next.
  bool eat(char c) {
    // A missing `c` is no fault here, which lets callers try one character and then another;
    // `expect` is the strict form. Blanks stay skipped either way, and the next step would skip
    // them too.
    if (!blank() || pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool expect(char c) {
    if (eat(c)) return true;
    return fail(fmt::format("expected `{}`", c));
  }
  bool next_is_ident() { return blank() && pos_ < text_.size() && is_ident_start(text_[pos_]); }

  // The identifier that comes next, or empty.
  std::string_view ident() {
    // An empty answer records no fault of its own, so the caller can give a message that fits what
    // it wanted.
    if (!next_is_ident()) return {};
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  bool finish() {
    if (!blank()) return false;
    // Without this test a complete record followed by stray text would be accepted.
    if (pos_ != text_.size()) return fail("unexpected text after the value");
    return true;
  }

  // Accounts for memory a kept element takes.
  bool charge(std::size_t bytes) {
    // Counts only what a kept element costs beyond its text. The characters need no charge,
    // because a decoded text is not longer than its quoted form. Nothing is given back: the sum
    // covers the whole parse.
    spent_ += bytes;
    if (spent_ > budget_) return fail("the value needs far more memory than its text is long");
    return true;
  }

  bool enter(char open) {
    if (!expect(open)) return false;
    // Each open bracket is also a level of recursion on the stack, so the limit stops a text of
    // endless "(" before the stack runs out.
    if (++depth_ > kMaxSettingsNesting) {
      // `expect` has already passed the bracket; the step back places the fault on it.
      --pos_;
      return fail(fmt::format("nesting deeper than {} levels", kMaxSettingsNesting));
    }
    return true;
  }
  // Called on success only. After a fault the reader does no more work, so the depth need not be
  // restored.
  void leave() { --depth_; }

  bool text(std::string& out) {
    if (!blank()) return false;
    if (pos_ >= text_.size() || text_[pos_] != '"') return fail("expected a text");
    ++pos_;
    // Whatever `out` held is replaced. On a fault it keeps the part read so far.
    out.clear();
    const std::size_t n = text_.size();
    std::string bytes;  // a run of \x escapes, which must be UTF-8 by itself
    // Runs before anything that is not a \x escape is added. So "\xc3\xa9" gives one "é", while
    // "\xc3" followed by a plain letter is a fault: the two cannot join into a character by
    // accident.
    const auto end_bytes = [&] {
      if (bytes.empty()) return true;
      if (!is_valid_utf8(bytes)) return fail("\\x escapes that are not UTF-8");
      out += bytes;
      bytes.clear();
      return true;
    };
    for (;;) {
      if (pos_ >= n) return fail("unterminated text");
      const char c = text_[pos_];
      if (c == '"') {
        if (!end_bytes()) return false;
        ++pos_;
        return true;
      }
      if (c != '\\') {
        if (!end_bytes()) return false;
        // Copies everything up to the next quote or backslash in one go, raw line feeds included.
        // Cutting there can't split a character, since neither byte occurs inside a longer UTF-8
        // sequence.
        const auto run_end = text_.find_first_of("\"\\", pos_);
        const std::size_t stop = run_end == std::string_view::npos ? n : run_end;
        out.append(text_.substr(pos_, stop - pos_));
        pos_ = stop;
        continue;
      }
      if (pos_ + 1 >= n) return fail("unterminated text");
      const char e = text_[pos_ + 1];
      if (e == 'x') {
        // A digit beyond the end counts as -1, so a cut-off escape fails like a wrong one. For
        // "\x41" the digits are 4 and 1, giving 4 * 16 + 1 = 65, the letter "A".
        const int high = pos_ + 2 < n ? hex_value(text_[pos_ + 2]) : -1;
        const int low = pos_ + 3 < n ? hex_value(text_[pos_ + 3]) : -1;
        if (high < 0 || low < 0) return fail("\\x needs two hexadecimal digits");
        bytes += static_cast<char>(high * 16 + low);
        pos_ += 4;
        continue;
      }
      if (!end_bytes()) return false;
      switch (e) {
        case '0': out += '\0'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case '\\': out += '\\'; break;
        case 'u': {
          // This helper moves `pos_` past the whole escape itself, hence the `continue`; the
          // shared step of two characters below would skip too much.
          if (!code_point_escape(out)) return false;
          continue;
        }
        default:
          return fail("unknown escape");
      }
      pos_ += 2;
    }
  }

  template <class T>
  bool integer(T& out, std::string_view type) {
    if (!blank()) return false;
    const std::size_t start = pos_;
    const std::size_t n = text_.size();
    bool negative = false;
    // A leading "+" is accepted and has no effect.
    if (pos_ < n && (text_[pos_] == '-' || text_[pos_] == '+')) negative = text_[pos_++] == '-';
    if (pos_ >= n || !is_digit(text_[pos_])) {
      pos_ = start;
      return fail("expected an integer");
    }
    // Gathered without its sign in 64 bits, because the smallest signed value has a magnitude that
    // its own type can't hold.
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; pos_ < n && is_digit(text_[pos_]); ++pos_) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tested before multiplying, as the product could wrap. With 1844674407370955161 gathered, a
      // digit 5 still fits and gives the largest 64-bit value; a digit 6 lowers the bound to
      // 1844674407370955160 and counts as overflow.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        // The loop goes on to the last digit so that the message below can quote the whole number.
        overflow = true;
      } else {
        magnitude = magnitude * 10 + digit;
      }
    }
    // Refuses "1.5", "12u" and "0x10" as a whole, where stopping at the first odd character would
    // leave a confusing fault about the rest.
    if (pos_ < n && (is_ident_char(text_[pos_]) || text_[pos_] == '.')) {
      pos_ = start;
      return fail("expected an integer");
    }
    bool fits = !overflow;
    if constexpr (std::is_signed_v<T>) {
      // The negative side reaches one further: for 64 bits up to 9223372036854775807 above zero,
      // and 9223372036854775808 below.
      const auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
      fits = fits && magnitude <= limit;
      // The subtraction is unsigned and wraps by rule: a magnitude of 5 becomes 2^64 - 5, which
      // the cast turns into -5. Negating a signed copy would overflow for the smallest value.
      if (fits) out = negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
    } else {
      // A minus sign is refused for unsigned types even before a zero, so "-0" does not fit.
      fits = fits && !negative && magnitude <= std::numeric_limits<T>::max();
      if (fits) out = static_cast<T>(magnitude);
    }
    if (!fits) {
      // Taken before `pos_` goes back, since the message needs the digits and the place needs
      // their start. `out` is left as it was.
      const auto digits = text_.substr(start, pos_ - start);
      pos_ = start;
      return fail(fmt::format("{} does not fit {}", digits, type));
    }
    return true;
  }

  bool boolean(bool& out) {
    if (!blank()) return false;
    const std::size_t start = pos_;
    const auto name = ident();
    if (name == "true" || name == "false") {
      out = name == "true";
      return true;
    }
    // `ident` may have passed a word such as "yes"; going back puts the fault at its beginning.
    pos_ = start;
    return fail("expected true or false");
  }

  // Reads a variant name; `find` gives its value or nothing.
  template <class E, class Find>
  bool variant(E& out, std::string_view type, Find&& find) {
    // Blanks are skipped before `start` is taken, so that it marks the name and not the space
    // before it.
    if (!blank()) return false;
    const std::size_t start = pos_;
    const auto name = ident();
    if (name.empty()) return fail(fmt::format("expected a {} variant", type));
    const std::optional<E> value = find(name);
    if (!value) {
      pos_ = start;
      return fail(fmt::format("unknown {} variant `{}`", type, name));
    }
    out = *value;
    return true;
  }
  template <class E, std::size_t N>
  bool variant(E& out, const std::array<std::string_view, N>& names, std::string_view type) {
    return variant(out, type, [&](std::string_view name) -> std::optional<E> {
      const auto it = std::find(names.begin(), names.end(), name);
      if (it == names.end()) return std::nullopt;
      return static_cast<E>(it - names.begin());
    });
  }

  bool optional_integer(std::optional<std::int64_t>& out) {
    if (!blank()) return false;
    const std::size_t start = pos_;
    const auto name = ident();
    if (name == "None") {
      out.reset();
      return true;
    }
    if (name != "Some") {
      pos_ = start;
      return fail("expected None or Some(...)");
    }
    std::int64_t value = 0;
    // The parentheses of "Some(5)" count as a nesting level like any others. Unlike a list, this
    // form takes no comma before the ")". `out` changes only once all of it has been read.
    if (!enter('(') || !integer(value, "a signed 64-bit integer") || !expect(')')) return false;
    leave();
    out = value;
    return true;
  }

  // "[" elements "]"; `element` reads one.
  template <class F>
  bool list(F&& element) {
    return sequence('[', ']', [&] { return element(); });
  }

  // "{" text ":" value "}"; `entry` gets each key and reads its value.
  template <class F>
  bool map(F&& entry) {
    return sequence('{', '}', [&] {
      // A key given twice is no fault at this level, unlike a field in `record`; what happens is
      // up to `entry`, and the callers here let the last value win.
      std::string key;
      return text(key) && expect(':') && entry(std::move(key));
    });
  }

  // A record, with its own type name or none before "(". `field` reads the
  // value of a field it knows and answers true (false on a fault), or
  // nothing for a field the record does not have, whose value is skipped.
  template <class F>
  bool record(std::string_view type, F&& field) {
    if (!blank()) return false;
    const std::size_t start = pos_;
    const auto name = ident();
    if (!name.empty() && name != type) {
      pos_ = start;
      return fail(fmt::format("expected a {} record, found `{}`", type, name));
    }
    std::vector<std::string_view> seen;
    return sequence('(', ')', [&] {
      if (!blank()) return false;
      // Kept for the duplicate test, which runs after the colon has been read but should point at
      // the name.
      const std::size_t key_at = pos_;
      const auto key = ident();
      if (key.empty()) return fail(fmt::format("expected a field of {}", type));
      if (!expect(':')) return false;
      // Comes before `field` is called, so a repeated field is refused before it can overwrite the
      // first value.
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
        pos_ = key_at;
        return fail(fmt::format("field `{}` given twice", key));
      }
      // Three answers: nothing means an unknown field, whose value is still checked as notation;
      // false is a fault already recorded; true is a value stored.
      const std::optional<bool> known = field(key);
      if (!known) return skip_value();
      if (!*known) return false;
      // Only known fields are remembered, which keeps the list no longer than the record's own set
      // of fields, however long the text is. An unknown field may therefore come twice.
      seen.push_back(key);
      return true;
    });
  }

  // Any value of the notation, checked and dropped.
  bool skip_value() {
    if (!blank()) return false;
    if (pos_ >= text_.size()) return fail("expected a value");
    const char c = text_[pos_];
    if (c == '"') {
      std::string dropped;
      return text(dropped);
    }
    if (c == '[') return sequence('[', ']', [&] { return skip_value(); });
    // Keys may be any value here, while `map` accepts texts only, since nothing is known about a
    // skipped map.
    if (c == '{') return sequence('{', '}', [&] { return skip_value() && expect(':') && skip_value(); });
    if (c == '(') return skip_parenthesised();
    if (is_digit(c) || c == '-' || c == '+' || c == '.') return skip_number();
    if (is_ident_start(c)) {
      // Covers a bare name such as "None" as well as one with parentheses, such as "Some(5)" or a
      // record with its type name.
      ident();
      if (blank() && pos_ < text_.size() && text_[pos_] == '(') return skip_parenthesised();
      // Not simply true: the blanks after the name may have held an unterminated comment, which is
      // a fault already recorded.
      return !failed_;
    }
    return fail("expected a value");
  }

 private:
  // `open` elements separated by "," with an optional last ",", `close`.
  template <class F>
  bool sequence(char open, char close, F&& element) {
    if (!enter(open)) return false;
    for (;;) {
      // Looking for the closing bracket before each element admits both "[]" and a last comma, as
      // in "[1,]". A lone "[,]" still fails, because an element is asked for where the comma
      // stands.
      if (eat(close)) break;
      if (!element()) return false;
      if (eat(',')) continue;
      if (eat(close)) break;
      return fail(fmt::format("expected `,` or `{}`", close));
    }
    leave();
    return true;
  }

  // A record or tuple of unknown shape: "name: value" fields or bare values.
  bool skip_parenthesised() {
    return sequence('(', ')', [&] {
      if (next_is_ident()) {
        const std::size_t start = pos_;
        ident();
        if (eat(':')) return skip_value();
        // The name had no colon after it, so it was the start of a value, as in "(Grid,Table)".
        // Going back lets `skip_value` read it from its first letter.
        pos_ = start;
      }
      return skip_value();
    });
  }

  bool skip_number() {
    const std::size_t n = text_.size();
    const std::size_t start = pos_;
    if (text_[pos_] == '-' || text_[pos_] == '+') ++pos_;
    while (pos_ < n) {
      const char c = text_[pos_];
      // A sign inside the number counts only right after an "e": "1e-5" is one number, while "1-5"
      // stops after the "1". The look back stays in the text, because a sign in first place has
      // been passed above.
      const bool exponent_sign = (c == '+' || c == '-') && (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E');
      // Only the extent of the number matters, as its value is dropped, so forms such as "0xff"
      // and "1_000" pass here though `integer` refuses them.
      if (!is_ident_char(c) && c != '.' && !exponent_sign) break;
      ++pos_;
    }
    // A sign or a dot alone is no number.
    if (pos_ == start + 1 && (text_[start] == '-' || text_[start] == '+' || text_[start] == '.')) {
      pos_ = start;
      return fail("expected a number");
    }
    return true;
  }

  // "\u{...}" with one to six hexadecimal digits naming a scalar value.
  bool code_point_escape(std::string& out) {
    const std::size_t n = text_.size();
    const std::size_t start = pos_;
    // Steps over the backslash and the "u", both of which the caller has already seen.
    pos_ += 2;
    if (pos_ >= n || text_[pos_] != '{') return fail("\\u needs braces");
    ++pos_;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    // Six digits give at most 0xFFFFFF, so the sum can't overflow. A seventh digit ends the loop
    // and then fails the test for the closing brace.
    while (pos_ < n && hex_value(text_[pos_]) >= 0 && digits < 6) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(text_[pos_]));
      ++pos_;
      ++digits;
    }
    if (digits == 0 || pos_ >= n || text_[pos_] != '}') {
      pos_ = start;
      return fail("\\u{...} needs one to six hexadecimal digits");
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      pos_ = start;
      return fail("\\u{...} does not name a Unicode scalar value");
    }
    ++pos_;
    append_utf8(out, static_cast<char32_t>(value));
    return true;
  }

  std::string_view text_;
  // Byte offset of the next unread character; at most the length of the text.
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::size_t spent_ = 0;
  std::size_t budget_;
  bool failed_ = false;
  std::string error_;
};

template <class Set>
bool read_text_set(Reader& r, Set& out) {
  out.clear();
  return r.list([&] {
    std::string value;
    if (!r.text(value)) return false;
    // A repeated text is accepted and costs nothing, as nothing new is kept; only a real insertion
    // is charged.
    return !out.insert(std::move(value)).second || r.charge(kSetEntryCost);
  });
}

bool read_text_list(Reader& r, std::vector<std::string>& out) {
  out.clear();
  return r.list([&] {
    std::string value;
    // Every element of a list is kept, repeats included, so each is charged, before it is stored.
    if (!r.text(value) || !r.charge(kSlotCost<std::string>)) return false;
    out.push_back(std::move(value));
    return true;
  });
}

bool read_localized(Reader& r, core::Localized& out) {
  bool en = false;
  bool ar = false;
  const bool ok = r.record("Localized", [&](std::string_view key) -> std::optional<bool> {
    // The assignment is also the answer: `en` becomes true only when the text was read, and a
    // false travels up as the fault.
    if (key == "en") return en = r.text(out.en);
    if (key == "ar") return ar = r.text(out.ar);
    return std::nullopt;
  });
  if (!ok) return false;
  // Both names are required. The test can only run after the closing ")", so the fault is placed
  // there.
  if (!en || !ar) return r.fail("a name needs both `en` and `ar`");
  return true;
}

bool read_repository(Reader& r, RepositoryConfig& out) {
  // Fields that the text leaves out keep these starting values, so even "()" reads as a
  // repository: enabled, with the status Offline and the rest as a fresh record has it.
  out = RepositoryConfig{};
  out.enabled = true;
  out.status = feed::RepositoryStatus::Offline;
  return r.record("RepositoryConfig", [&](std::string_view key) -> std::optional<bool> {
    if (key == "id") return r.text(out.id);
    if (key == "name") return read_localized(r, out.name);
    if (key == "url") return r.text(out.url);
    if (key == "public_key") return r.text(out.public_key);
    if (key == "enabled") return r.boolean(out.enabled);
    if (key == "core") return r.boolean(out.core);
    if (key == "product_count") return r.integer(out.product_count, "an unsigned 64-bit integer");
    if (key == "last_refresh") return r.optional_integer(out.last_refresh);
    if (key == "status") return r.variant(out.status, kRepositoryStatusNames, "RepositoryStatus");
    if (key == "conflicts") return read_text_list(r, out.conflicts);
    return std::nullopt;
  });
}

bool read_qo_settings(Reader& r, QoSettings& out) {
  // `out` is not reset, so a field missing from the text keeps what the caller put there;
  // `parse_settings` passes the defaults. Files written before a field existed can thus still be
  // read.
  return r.record("QoSettings", [&](std::string_view key) -> std::optional<bool> {
    if (key == "automatic_checks") return r.variant(out.automatic_checks, kAutoCheckNames, "AutoCheck");
    if (key == "check_on_start") return r.boolean(out.check_on_start);
    if (key == "check_hours") return r.integer(out.check_hours, "an unsigned 16-bit integer");
    if (key == "auto_update_apps") {
      // Cleared only when the field is present: a stored map replaces the default one and is not
      // mixed into it.
      out.auto_update_apps.clear();
      return r.map([&](std::string id) {
        bool on = false;
        if (!r.boolean(on)) return false;
        // `second` is true for a new key only, so a repeated key takes the later value without a
        // charge.
        return !out.auto_update_apps.insert_or_assign(std::move(id), on).second || r.charge(kBoolMapEntryCost);
      });
    }
    if (key == "keep_installers") return r.boolean(out.keep_installers);
    if (key == "reduce_motion") return r.boolean(out.reduce_motion);
    if (key == "repositories") {
      out.repositories.clear();
      return r.list([&] {
        RepositoryConfig repository;
        // The slot is charged before the record is read. Each "()," adds 3 * 16 = 48 bytes to the
        // budget but costs a whole slot, so a long run of them uses up the budget and stops.
        if (!r.charge(kSlotCost<RepositoryConfig>) || !read_repository(r, repository)) return false;
        out.repositories.push_back(std::move(repository));
        return true;
      });
    }
    if (key == "navigation_visible") return r.boolean(out.navigation_visible);
    if (key == "navigation_width") return r.integer(out.navigation_width, "an unsigned 16-bit integer");
    if (key == "selected_navigation") return r.text(out.selected_navigation);
    if (key == "seen_apps") return read_text_set(r, out.seen_apps);
    if (key == "seen_initialized") return r.boolean(out.seen_initialized);
    if (key == "tray_notice_shown") return r.boolean(out.tray_notice_shown);
    return std::nullopt;
  });
}

bool read_settings(Reader& r, Settings& out) {
  return r.record("Settings", [&](std::string_view key) -> std::optional<bool> {
    if (key == "qorvel") return read_qo_settings(r, out.qorvel);
    if (key == "view") return r.variant(out.view, kViewModeNames, "ViewMode");
    if (key == "filter") return r.variant(out.filter, kFilterNames, "Filter");
    if (key == "sort") {
      // Has a lookup of its own for the sake of the older name. The plain table lookup would
      // refuse it, and one unknown variant makes the whole record unreadable.
      return r.variant(out.sort, "SortKey", [](std::string_view name) -> std::optional<SortKey> {
        if (name == kOldSuiteName) return SortKey::Suite;
        const auto it = std::find(kSortKeyNames.begin(), kSortKeyNames.end(), name);
        if (it == kSortKeyNames.end()) return std::nullopt;
        return static_cast<SortKey>(it - kSortKeyNames.begin());
      });
    }
    if (key == "sort_descending") return r.boolean(out.sort_descending);
    if (key == "theme") return r.variant(out.theme, kThemeChoiceNames, "ThemeChoice");
    if (key == "language") return r.text(out.language);
    if (key == "close_to_tray") return r.boolean(out.close_to_tray);
    if (key == "show_on_current_desktop") return r.boolean(out.show_on_current_desktop);
    if (key == "check_every") return r.variant(out.check_every, kCheckEveryNames, "CheckEvery");
    if (key == "auto_update") return r.boolean(out.auto_update);
    if (key == "notify") return r.boolean(out.notify);
    if (key == "prereleases") return r.boolean(out.prereleases);
    if (key == "preferred_kinds") {
      out.preferred_kinds.clear();
      return r.list([&] {
        core::PackageKind kind{};
        // The name is looked up in the catalog, the counterpart of `package_kind_name` in
        // `write_settings`. An unknown kind is a fault and is not skipped.
        if (!r.variant(kind, "PackageKind", core::package_kind_from_name) ||
            !r.charge(kSlotCost<core::PackageKind>)) {
          return false;
        }
        out.preferred_kinds.push_back(kind);
        return true;
      });
    }
    if (key == "dismissed_notices") return read_text_set(r, out.dismissed_notices);
    if (key == "notified") {
      out.notified.clear();
      return r.map([&](std::string id) {
        std::string version;
        if (!r.text(version)) return false;
        return !out.notified.insert_or_assign(std::move(id), std::move(version)).second ||
               r.charge(kTextMapEntryCost);
      });
    }
    if (key == "last_check") return r.optional_integer(out.last_check);
    if (key == "hidden") return read_text_set(r, out.hidden);
    return std::nullopt;
  });
}

}  // namespace

std::optional<fs::path> storage_folder(std::string_view app_id) {
  // Without a data folder for the user there is no place to store anything, and callers must cope
  // with an empty answer.
  auto data_home = native::install::user_data_dir();
  if (!data_home) return std::nullopt;
  std::string name;
  for (const char c : app_id) {
    // Blanks are dropped, not replaced: "a b" becomes "ab". Changing this would move the folder,
    // and files stored earlier would no longer be found.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') name += c;
  }
  return *data_home / name;
}

std::optional<fs::path> settings_file_path() {
  auto folder = storage_folder(kSettingsAppId);
  if (!folder) return std::nullopt;
  return *folder / kSettingsFileName;
}

Expected<std::string, std::string> render_settings(const Settings& settings) {
  Writer w;
  write_settings(w, settings);
  if (w.error) return fail(std::move(*w.error));
  return std::move(w.out);
}

Expected<Settings, std::string> parse_settings(std::string_view text) {
  // Checked once for the whole text, because `Reader::text` copies runs of bytes without looking
  // at them again.
  if (!is_valid_utf8(text)) return fail(std::string("the text is not valid UTF-8"));
  Reader r(text);
  // The defaults are the starting point, so the text needs to name only what differs.
  Settings settings = ui::default_settings();
  // `finish` runs only after a record that was read in full. Either failure has recorded a fault,
  // so the error text is set.
  if (!read_settings(r, settings) || !r.finish()) return fail(r.error());
  return settings;
}

Expected<std::string, std::string> render_settings_map(const SettingsMap& map) {
  Writer w;
  w.raw("{");
  // An empty map gives "{}" on one line. Otherwise each entry has its own line and a comma, the
  // last one too, which `Reader::sequence` accepts.
  if (!map.empty()) w.raw("\n");
  for (const auto& [key, value] : map) {
    w.raw("    ");
    w.text(key);
    w.raw(": ");
    // The value is quoted as an ordinary text. A rendered settings record is thus escaped a second
    // time, each of its quotes becoming \", and reading undoes the two layers one after the other.
    w.text(value);
    w.raw(",\n");
  }
  w.raw("}");
  if (w.error) return fail(std::move(*w.error));
  return std::move(w.out);
}

Expected<SettingsMap, std::string> parse_settings_map(std::string_view text) {
  if (!is_valid_utf8(text)) return fail(std::string("the text is not valid UTF-8"));
  Reader r(text);
  SettingsMap map;
  const bool ok = r.map([&](std::string key) {
    std::string value;
    if (!r.text(value)) return false;
    // A key given twice is accepted with its last value, and only new keys are charged.
    return !map.insert_or_assign(std::move(key), std::move(value)).second || r.charge(kTextMapEntryCost);
  });
  if (!ok || !r.finish()) return fail(r.error());
  return map;
}

SettingsMap read_settings_map(const fs::path& path) {
  // The limit bounds what is loaded into memory before any parsing begins.
  auto bytes = files::read_file_limited(path, kSettingsFileLimit);
  if (!bytes) {
    // Missing, a link, not a regular file or unreadable: quietly nothing.
    if (bytes.error().kind == files::ReadError::Kind::TooLarge) {
      log::warn(kFileTarget, "{}: {}", path.string(),
                fmt::format("the file is larger than {} bytes", kSettingsFileLimit));
    }
    return {};
  }
  // Tested here although `parse_settings_map` would refuse the bytes too: this way they give an
  // empty map without a warning.
  if (!is_valid_utf8(*bytes)) return {};
  auto map = parse_settings_map(*bytes);
  if (!map) {
    log::warn(kFileTarget, "{}: {}", path.string(), map.error());
    // One fault costs the whole map; entries read before it are not handed on.
    return {};
  }
  return std::move(*map);
}

std::optional<Settings> read_stored_settings(const SettingsMap& map) {
  const auto it = map.find(std::string(kSettingsKey));
  if (it == map.end()) return std::nullopt;
  // A missing key and an unreadable record both give nothing, so callers can't tell them apart;
  // only the second leaves a debug record.
  auto settings = parse_settings(it->second);
  if (!settings) {
    log::debug(kLauncherTarget, "the stored settings can't be read: {}", settings.error());
    return std::nullopt;
  }
  return std::move(*settings);
}

void store_settings(SettingsMap& map, const Settings& settings) {
  auto text = render_settings(settings);
  if (!text) {
    log::error(kLauncherTarget, "the settings can't be stored: {}", text.error());
    // The map keeps its earlier entry when the new settings can't be rendered.
    return;
  }
  map.insert_or_assign(std::string(kSettingsKey), std::move(*text));
}

std::optional<Settings> load_settings_before_window(const fs::path& path) {
  return read_stored_settings(read_settings_map(path));
}

Expected<void, std::string> write_settings_text(const fs::path& path, const SettingsMap& map) {
  // Rendering comes first, so a map that can't be written as text leaves the file and its folder
  // untouched.
  auto text = render_settings_map(map);
  if (!text) return fail(std::move(text.error()));
  const auto folder = path.parent_path();
  // A bare file name has an empty parent, and then there is no folder to create. A folder that
  // already exists is not an error either.
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("{}: {}", folder.string(), ec.message()));
  }
  auto written = files::atomic_replace_reporting_path(path, *text);
  if (!written) return fail(fmt::format("{}: {}", written.error().path.string(), written.error().code.message()));
  return {};
}

void save_settings_file(const fs::path& path, const Settings& settings) {
  // The map is read first so that the file's other entries survive; only the settings entry is
  // replaced below. A file that gives no map counts as empty, and the new file then holds this one
  // entry.
  SettingsMap map = read_settings_map(path);
  auto text = render_settings(settings);
  if (!text) {
    log::warn(kLauncherTarget, "couldn't save the settings: {}", text.error());
    // Leaves before writing, so the file on disk stays as it was.
    return;
  }
  map.insert_or_assign(std::string(kSettingsKey), std::move(*text));
  if (auto written = write_settings_text(path, map); !written) {
    log::warn(kLauncherTarget, "couldn't save the settings: {}", written.error());
  }
}

}  // namespace qo::launcher
