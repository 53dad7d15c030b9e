/*
 * Parses version text into comparable values, orders those values, and formats versions for
 * display. Parsing goes from loose to strict: parse_package_version strips packaging parts and
 * calls parse_version, which normalises the text and ends in parse_strict_version; a plain search
 * for three dotted numbers is the last resort. The display helpers take another path, reading raw
 * text into a Triple without the strict grammar and falling back to text they were given.
 * Unparsable input gives an empty optional, and no function keeps state between calls.
 */
#include "core/qo_version.h"

#include <fmt/format.h>

#include "core/install_types.h"
#include "core/unicode_text.h"

namespace qo::core {

namespace {

// Counted in bytes, after parse_version has trimmed white space and dropped a leading "v".
constexpr std::size_t kMaxVersionText = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) {
  // Without this, the empty piece in "1..2" would pass as a number, because the loop would find
  // nothing to object to.
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// Digits only, no sign, fitting 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    // Each builtin returns true when the result doesn't fit: 18446744073709551615 still passes,
    // while the same number ending in 6 overflows at the addition.
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(c - '0'), &v)) {
      return std::nullopt;
    }
  }
  return v;
}

// A core number of the strict grammar: "0" or digits without a leading zero.
std::optional<std::uint64_t> parse_core_number(std::string_view s) {
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  return parse_u64(s);
}

// Empty pieces are kept, so "1..2" gives three parts and an empty text gives one; callers rely on
// this to reject stray separators. The views point into the caller's text, which must outlive
// them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// Fails as a whole on one bad identifier. An empty one is bad too, so a bare trailing "+" or "-"
// makes the version invalid. The flag refuses "01" but leaves "0" and "0a" alone.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_without_leading_zero) {
  std::vector<std::string> out;
  for (auto id : split(s, '.')) {
    if (id.empty()) return std::nullopt;
    for (char c : id) {
      if (!is_identifier_char(c)) return std::nullopt;
    }
    if (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
  }
  return out;
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out.push_back('.');
    out += ids[i];
  }
  return out;
}

// Numeric identifiers by value (compared as digit strings, so no size limit),
// alphanumeric ones by ASCII order, numeric below alphanumeric.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Build metadata may carry leading zeros; they do not change the value.
    while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
    while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
    // With leading zeros gone, the longer digit string is the larger number, so "10" beats "9"; at
    // equal length byte order is numeric order.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na) return std::strong_ordering::less;
  if (nb) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const auto n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When the shared identifiers tie, the longer list ranks higher: "alpha" is below "alpha.1", and
  // an empty list is below any other.
  return a.size() <=> b.size();
}

// Three numbers as display_version reads them: u64 decimal, one optional "+".
struct Triple {
  std::uint64_t a, b, c;
};
// Looser than the strict grammar: leading zeros are accepted and lost in the numbers, while any
// suffix such as "-rc1" makes the read fail.
std::optional<Triple> read_display_triple(std::string_view text) {
  const auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  std::uint64_t n[3];
  for (std::size_t i = 0; i < 3; ++i) {
    auto p = parts[i];
    if (p.starts_with('+')) p.remove_prefix(1);
    auto v = parse_u64(p);
    if (!v) return std::nullopt;
    n[i] = *v;
  }
  return Triple{n[0], n[1], n[2]};
}

// The third number packs a patch and a revision in its last two digits: 304 in "1.2.304" gives
// "1.2.3 r4", and 300 gives "1.2.3" with no revision.
std::string r_form(const Triple& t) {
  if (t.c % 100 != 0) return fmt::format("{}.{}.{} r{}", t.a, t.b, t.c / 100, t.c % 100);
  return fmt::format("{}.{}.{}", t.a, t.b, t.c / 100);
}

// The run of digits at `pos`: its value and the position after it.
struct NumberAt {
  std::uint64_t value;
  std::size_t end;
};
std::optional<NumberAt> read_number_at(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && is_digit(text[end])) ++end;
  if (end == pos) return std::nullopt;
  auto v = parse_u64(text.substr(pos, end - pos));
  if (!v) return std::nullopt;
  return NumberAt{*v, end};
}

std::optional<Version> triple_at(std::string_view text, std::size_t pos) {
  std::uint64_t n[3];
  for (int i = 0; i < 3; ++i) {
    auto r = read_number_at(text, pos);
    if (!r) return std::nullopt;
    n[i] = r->value;
    pos = r->end;
    if (i < 2) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
  }
  Version v;
  v.major = n[0];
  v.minor = n[1];
  v.patch = n[2];
  return v;
}

// The first "digits.digits.digits" that starts at the beginning of a digit run.
std::optional<Version> find_version_triple(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Starting inside a digit run would cut a number short, for example reading "12.3.4" as 2.3.4
    // once the full run had failed.
    if (!is_digit(text[i]) || (i > 0 && is_digit(text[i - 1]))) continue;
    if (auto v = triple_at(text, i)) return v;
  }
  return std::nullopt;
}

std::string replace_tildes(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '~') c = '-';
  }
  return out;
}

}  // namespace

// For a version from parse_strict_version this gives back the exact text parsed, since identifiers
// are stored unchanged and core numbers have no leading zeros.
std::string to_string(const Version& v) {
  std::string out = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  if (!v.pre.empty()) out += "-" + join(v.pre);
  if (!v.build.empty()) out += "+" + join(v.build);
  return out;
}

std::optional<Version> parse_strict_version(std::string_view text) {
  Version v;
  // Pre-release identifiers may hold "-" but never "+", so "+" splits first.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), /*numeric_without_leading_zero=*/false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // The first dash separates the pre-release, so later ones stay in its identifiers: "1.2.3-a-b"
  // has the single identifier "a-b".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), /*numeric_without_leading_zero=*/true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = parse_core_number(core[0]);
  auto minor = parse_core_number(core[1]);
  auto patch = parse_core_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Build metadata plays no part, so versions differing only there compare equal here; compare_total
// tells them apart.
std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() || b.pre.empty()) {
    // A release ranks above any of its pre-releases.
    return a.pre.empty() <=> b.pre.empty();
  }
  return compare_identifier_lists(a.pre, b.pre);
}

std::strong_ordering compare_total(const Version& a, const Version& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  if (auto c = compare_identifier_lists(a.build, b.build); c != 0) return c;
  // Identifiers equal in value but not in bytes ("01" and "1") still differ.
  if (a.build == b.build) return std::strong_ordering::equal;
  return a.build < b.build ? std::strong_ordering::less : std::strong_ordering::greater;
}

std::optional<Version> parse_version(std::string_view text) {
  text = trim_unicode_white_space(text);
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  if (text.empty() || text.size() > kMaxVersionText) return std::nullopt;

  std::string s(text);
  if (s.find('~') != std::string::npos) {
    // In text with a tilde, the first dash and all after it are dropped before tildes become
    // dashes. "1.2.3~rc1-2" thus becomes "1.2.3-rc1"; in the other order the trailing "-2" would
    // join the pre-release.
    if (const auto dash = s.find('-'); dash != std::string::npos) s.resize(dash);
    s = replace_tildes(s);
  }
  if (auto v = parse_strict_version(s)) return v;

  const auto split_at = s.find_first_of("+-");
  const std::string_view core = std::string_view(s).substr(0, split_at);
  const std::string_view tail =
      split_at == std::string::npos ? std::string_view() : std::string_view(s).substr(split_at);
  const auto parts = split(core, '.');
  if (parts.size() == 2 && all_digits(parts[0]) && all_digits(parts[1])) {
    // Two-part cores get a zero patch ahead of the suffix: "1.2-beta" is parsed as "1.2.0-beta".
    return parse_strict_version(fmt::format("{}.0{}", core, tail));
  }
  return std::nullopt;
}

std::optional<Version> parse_package_version(std::string_view text) {
  text = trim_unicode_white_space(text);
  // Drops a numeric prefix up to the colon: "2:1.4.0-1" continues as "1.4.0-1".
  if (const auto colon = text.find(':'); colon != std::string_view::npos && all_digits(text.substr(0, colon))) {
    text.remove_prefix(colon + 1);
  }
  if (const auto dash = text.rfind('-'); dash != std::string_view::npos) {
    // A last dash counts as a package revision when a digit follows and a dot precedes it.
    // "1.4.0-1" is cut to "1.4.0", while "1.4.0-rc1" keeps its suffix.
    if (dash + 1 < text.size() && is_digit(text[dash + 1]) &&
        text.substr(0, dash).find('.') != std::string_view::npos) {
      text = text.substr(0, dash);
    }
  }
  const std::string s = replace_tildes(text);
  if (auto v = parse_version(s)) return v;

  std::size_t prefix_end = 0;
  while (prefix_end < s.size() && (is_digit(s[prefix_end]) || s[prefix_end] == '.')) ++prefix_end;
  std::vector<std::string_view> parts;
  for (auto p : split(std::string_view(s).substr(0, prefix_end), '.')) {
    if (!p.empty() && parts.size() < 3) parts.push_back(p);
  }
  if (parts.size() == 2) return parse_strict_version(fmt::format("{}.{}.0", parts[0], parts[1]));
  if (parts.size() == 3) return parse_strict_version(fmt::format("{}.{}.{}", parts[0], parts[1], parts[2]));
  return find_version_triple(s);
}

bool is_newer_version(const Version& a, const Version& b) { return compare_precedence(a, b) > 0; }
bool is_upgrade(const Version& a, const Version& b) { return compare_precedence(a, b) > 0; }

std::string display_version(std::string_view text) {
  auto t = read_display_triple(text);
  if (!t) return std::string(text);
  return r_form(*t);
}

std::string display_build_version(std::string_view package_version, std::optional<std::string_view> build_version) {
  if (!build_version || *build_version == package_version) return std::string(package_version);
  auto t = read_display_triple(*build_version);
  // The build version is shown just when it carries a revision: "1.2.304" displays as "1.2.3 r4",
  // whereas "1.2.300" leaves the package version as it is.
  if (t && t->c % 100 != 0) return r_form(*t);
  return std::string(package_version);
}

std::string about_version_line(std::string_view product_name) {
  const auto build = trim_unicode_white_space(LAUNCHER_BUILD_VERSION);
  // A blank build version is passed as absent, so the launcher version is shown.
  const auto shown =
      display_build_version(LAUNCHER_VERSION, build.empty() ? std::nullopt : std::optional<std::string_view>(build));
  return fmt::format("{} {} \u00b7 released {}", product_name, shown, LAUNCHER_RELEASE_DATE);
}

// A tag that couldn't be parsed is shown exactly as given.
std::string version_text(std::string_view tag, const std::optional<Version>& version) {
  return version ? to_string(*version) : std::string(tag);
}

std::string version_text(const Release& release) { return version_text(release.tag, release.version); }

}  // namespace qo::core
