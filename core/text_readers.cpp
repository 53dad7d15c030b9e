/*
 * Turns text from outside into plain values without throwing on malformed input. A time stamp is
 * trimmed, cut at fixed positions, range-checked, and then added up from the day count of
 * `days_from_civil`. An os-release text is consumed line by line, and the lower-cased identifiers
 * it yields suit the exact comparisons of `package_kind_for_distro`. Log targets are rewritten by
 * a prefix rule first and by a word search only when that fails. No state is kept between calls.
 */
#include "core/text_readers.h"

#include <array>

#include "core/code_points.h"
#include "core/unicode_text.h"

namespace qo::core {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII digits only; nothing else, a sign included.
std::optional<std::int64_t> digits_at(std::string_view s, std::size_t begin, std::size_t end) {
  // Neither bounds nor overflow are checked here: the caller has made sure of 19 bytes and asks
  // for at most four digits.
  std::int64_t value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

// A two-character zone number: two digits, or a sign and one digit.
std::optional<std::int64_t> zone_number(char a, char b) {
  // The second character must be a digit in either form: "02" gives 2, "-2" gives -2 and "2-"
  // gives none.
  if (!is_digit(b)) return std::nullopt;
  if (is_digit(a)) return (a - '0') * 10 + (b - '0');
  if (a == '+') return b - '0';
  if (a == '-') return -(b - '0');
  return std::nullopt;
}

// Where `char` is signed, a byte from 0x80 up would be negative and pass the comparison without
// the cast.
bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Splits at Unicode white space into non-empty words.
std::vector<std::string> split_words(std::string_view s) {
  // The words are copies, since the caller passes a lower-cased temporary.
  std::vector<std::string> words;
  std::size_t word_begin = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    const std::int32_t c = detail::next_code_point(s, i);
    if (c >= 0 && is_unicode_white_space(static_cast<char32_t>(c))) {
      // Two spaces in a row leave `at` equal to `word_begin`, so no empty word is added.
      if (at > word_begin) words.emplace_back(s.substr(word_begin, at - word_begin));
      word_begin = i;
    }
  }
  if (s.size() > word_begin) words.emplace_back(s.substr(word_begin));
  return words;
}

}  // namespace

// Years are counted from 1 March, which puts the leap day last, so it shifts no later month. For
// 2000-03-01, `era` is 5 and the day of the era 0: 5 × 146,097 - 719,468 = 11,017.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates toward zero, so negative years are shifted to round down: year -1 gives era
  // -1 and year 399 of that era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  // March is month 0 and February month 11. The fraction gives the days before the month: for
  // April, (153 + 2) / 5 = 31.
  const std::int64_t day_of_year = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + day_of_era - 719'468;
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  const std::string_view s = trim_unicode_white_space(text);
  // The length test must come first; every fixed position read below lies within these 19 bytes.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!is_ascii(s[13]) || !is_ascii(s[16])) return std::nullopt;
  const auto year = digits_at(s, 0, 4);
  const auto month = digits_at(s, 5, 7);
  const auto day = digits_at(s, 8, 10);
  const auto hour = digits_at(s, 11, 13);
  const auto minute = digits_at(s, 14, 16);
  const auto second = digits_at(s, 17, 19);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Second 60 passes as a leap second and simply adds up to the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }

  std::string_view zone = s.substr(19);
  if (zone.starts_with('.')) {
    // Starting after the dot lets a dot without digits pass; what follows the digits is then read
    // as the zone.
    std::size_t i = 1;
    while (i < zone.size() && is_digit(zone[i])) ++i;
    zone.remove_prefix(i);
  }
  std::int64_t offset = 0;
  if (zone.empty() || zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-')) {
    const auto hours = zone_number(zone[1], zone[2]);
    const auto minutes = zone_number(zone[4], zone[5]);
    if (!hours || !minutes) return std::nullopt;
    offset = *hours * 3'600 + *minutes * 60;
    // The sign covers hours and minutes together: "-02:30" gives -9,000, and subtracting that
    // below moves the time later.
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  // Every field is bounded, so none of this can overflow.
  return days_from_civil(*year, *month, *day) * kSecondsPerDay + *hour * 3'600 + *minute * 60 + *second - offset;
}

OsReleaseIds read_os_release_ids(std::string_view text) {
  OsReleaseIds ids;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // The rest of the text is advanced before any `continue`, so a skipped line can't stall the
    // loop.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    line = trim_unicode_white_space(line);
    if (line.starts_with('#')) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_unicode_white_space(line.substr(0, eq));
    std::string_view value = trim_unicode_white_space(line.substr(eq + 1));
    // The length test keeps a lone quote from counting as both ends of a pair, which would make
    // `size() - 2` wrap.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (key == "ID") {
      ids.id = ascii_lower(value);
    } else if (key == "ID_LIKE") {
      ids.id_like = split_words(ascii_lower(value));
    }
  }
  return ids;
}

std::optional<PackageKind> package_kind_for_distro(std::string_view id) {
  if (id == "debian" || id == "ubuntu") return PackageKind::Deb;
  static constexpr std::array<std::string_view, 5> kRpm = {"fedora", "centos", "rhel", "suse", "sles"};
  for (auto name : kRpm) {
    if (id == name) return PackageKind::Rpm;
  }
  if (id.starts_with("opensuse")) return PackageKind::Rpm;
  return std::nullopt;
}

std::string display_log_target(std::string_view target) {
  // The module-path root of the launcher's libraries and its product word.
  static constexpr std::string_view kPrefix = "kestrum_launcher";
  static constexpr std::string_view kWord = "kestrum";
  static constexpr std::string_view kShown = "qolauncher";

  // This has to run before the word search, which would turn "kestrum_launcher_ui::app" into
  // "qolauncher_launcher_ui::app".
  if (target.starts_with(kPrefix)) {
    std::string out(kShown);
    std::string_view rest = target.substr(kPrefix.size());
    if (rest.starts_with('_')) {
      out += "::";
      rest.remove_prefix(1);
    }
    out += rest;
    return out;
  }
  std::string out;
  std::size_t i = 0;
  while (i < target.size()) {
    // After a match the scan resumes behind the whole word, and inserted text is never searched
    // again.
    if (target.size() - i >= kWord.size() && equals_ignoring_ascii_case(target.substr(i, kWord.size()), kWord)) {
      out += kShown;
      i += kWord.size();
    } else {
      out.push_back(target[i++]);
    }
  }
  return out;
}

}  // namespace qo::core
