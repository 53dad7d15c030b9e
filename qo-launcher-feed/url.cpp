/*
 * Parses absolute URLs of five schemes into normalized parts and writes them back as text,
 * following the WHATWG URL rules. Parsing runs in one pass over a trimmed copy of the input:
 * scheme, authority, port, host, path, then query and fragment, and the first part that breaks a
 * rule makes the whole result empty. Host text passes through percent-decoding, IDNA where needed,
 * a forbidden-byte check and IPv4 detection, so different spellings of one host end up as the same
 * string. Later steps rely on earlier ones having normalized their input, so their order matters.
 * The functions keep no state between calls except one shared IDNA handle.
 */
#include "qo-launcher-feed/url.h"

#include <unicode/uidna.h>

#include <array>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"

namespace qo::feed {
namespace {

using uchar = unsigned char;

struct SpecialScheme {
  std::string_view name;
  std::uint16_t port;
};
constexpr SpecialScheme kSpecialSchemes[] = {
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}};

// Compares case-sensitively, so the caller lowercases the scheme first. The result points into the
// constant table and needs no ownership; null means the scheme is not in it.
const SpecialScheme* find_scheme(std::string_view name) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The percent-encode sets of the WHATWG rules, from the narrowest up.
enum class EncodeSet { Fragment, SpecialQuery, Path, Userinfo };

// None of the sets lists "%", so escapes already in the input pass through unchanged: "%20" stays
// "%20" and does not become "%2520".
bool needs_encoding(uchar c, EncodeSet set) {
  // Also catches DEL and every byte of a non-ASCII character, so UTF-8 text is escaped byte by
  // byte: "é" (C3 A9) becomes "%C3%A9".
  if (c < 0x20 || c > 0x7E) return true;  // the C0 control set
  switch (set) {
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::SpecialQuery: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
    case EncodeSet::Userinfo: {
      // "^" stays as is in a path, as the browsers' parsers keep it.
      const bool path = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
                        c == '{' || c == '}';
      if (path || set == EncodeSet::Path) return path;
      return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
             c == '^' || c == '|';
    }
  }
  return false;
}

std::string percent_encode(std::string_view s, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // The cast to unsigned matters where char is signed: a byte such as 0xC3 would otherwise be
    // negative and give a wrong index into kHex.
    const auto c = static_cast<uchar>(ch);
    if (needs_encoding(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Makes a single pass and keeps malformed escapes as they are: "%zz" stays "%zz", and "%2541"
// becomes "%41", not "A". The result can hold arbitrary bytes, so parse_host checks it for UTF-8
// afterwards.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex(s[i + 1]) && is_ascii_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Always returns at least one part, which is why callers may use parts.back() without a check: ""
// gives one empty part and "a." gives "a" and "". The parts are views into `s`, so its storage
// must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// An IPv4 number: decimal, octal with a leading "0" or hexadecimal with
// "0x". Values past 32 bits are capped so they still compare as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    // A bare "0x" leaves no digits, so the loop below does not run and the value is 0. The size
    // test above keeps a lone "0" decimal.
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  constexpr std::uint64_t kCap = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (char c : s) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_digit_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Capping after each digit keeps the next product at no more than 2^33 * 16, which fits in 64
    // bits however long the input is. The cap is above 2^32, the largest limit parse_ipv4 compares
    // with.
    if (value > kCap) value = kCap;
  }
  return value;
}

// Decides whether a host must be an IPv4 address. When this returns true and parse_ipv4 then
// fails, parse_host rejects the host and does not fall back to a domain name. One trailing dot is
// ignored, so "1.2.3.4." counts too.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t n = numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Takes the text between the brackets. `piece` is the next slot to fill and `compress` the slot
// just after the "::", if one was seen. Pieces are first stored from the left, and those after the
// "::" are moved to the right end once the input is used up.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end yields NUL, so the lookahead for a leading "::" needs no length checks,
  // even on empty input.
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  const auto end = in.size();
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // Stepping over one slot leaves it zero, so "::" stands for at least one zero piece. A second
    // "::" is refused in the loop, since the lengths of the two gaps would be ambiguous.
    compress = ++piece;
  }
  while (p < end) {
    if (piece == 8) return std::nullopt;
    if (in[p] == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && p < end && is_ascii_hex(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(in[p]));
      ++p;
      ++length;
    }
    if (p < end && in[p] == '.') {
      if (length == 0) return std::nullopt;
      // The digits before the dot were read as hexadecimal, so go back and read them again as
      // decimal. The dotted part takes two pieces, hence the limit of 6 on the starting slot.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < end) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (p >= end || !is_ascii_digit(in[p])) return std::nullopt;
        while (p < end && is_ascii_digit(in[p])) {
          const unsigned digit = static_cast<unsigned>(in[p] - '0');
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            // A digit after a leading zero is refused, so "01" fails here, although parse_ipv4
            // would read it as octal.
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (p < end && in[p] == ':') {
      ++p;
      // A single colon at the end, as in "1:", is an error. In "1::" the second colon is still
      // unread here and is handled as the compression on the next round.
      if (p >= end) return std::nullopt;
    } else if (p < end) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Counts the pieces stored after the "::" and swaps them to the end, last one first. For
    // "1::2", slot 2 holds the 2, `compress` is 2 and `piece` is 3, so one swap moves it to slot 7
    // and leaves zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a lone zero piece from being compressed, and the strict comparison below
  // lets the first of equally long runs win. 1:0:0:2:0:0:0:3 becomes "[1:0:0:2::3]".
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // After an earlier piece its colon is already written, so one more completes the "::". At
      // the start both must be written.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    // The test for an empty piece makes the loop run at least once, so zero is written as "0".
    // Other values get no leading zeros.
    for (unsigned v = address[i]; v != 0 || piece.empty(); v >>= 4) piece.insert(piece.begin(), kHex[v & 0xF]);
    out += piece;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// Owns the ICU handle and closes it on destruction. A null handle means opening failed, and
// idna_to_ascii then rejects every name it is given.
struct Idna {
  UIDNA* handle = nullptr;
  Idna() {
    UErrorCode status = U_ZERO_ERROR;
    // The WHATWG profile: non-transitional, bidi and joiner checks, no STD3
    // rules, no hyphen or DNS length checks (masked below).
    handle = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                 UIDNA_NONTRANSITIONAL_TO_UNICODE,
                             &status);
    if (U_FAILURE(status)) handle = nullptr;
  }
  ~Idna() { uidna_close(handle); }
};

std::optional<std::string> idna_to_ascii(const std::string& domain) {
  // The UTS-46 object is immutable and may be shared by threads.
  static const Idna idna;
  if (idna.handle == nullptr) return std::nullopt;
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (domain.size() > INT32_MAX / 4) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uidna_nameToASCII_UTF8(idna.handle, domain.data(), static_cast<int32_t>(domain.size()),
                                          out.data(), static_cast<int32_t>(out.size()), &info, &status);
  // ICU reports the length it needs on overflow, so one retry at that size is enough. The status
  // must be reset first, because ICU functions do nothing when entered with a failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    length = uidna_nameToASCII_UTF8(idna.handle, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Lets plain ASCII names skip ICU and just be lowercased. Labels starting with "xn--" in any case
// still go through it, so that their encoded content is validated.
bool needs_idna(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<uchar>(c) >= 0x80) return true;
  }
  for (auto label : split(domain, '.')) {
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
  }
  return false;
}

bool is_forbidden_domain_byte(uchar c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

std::optional<std::pair<std::string, HostKind>> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return std::pair{serialize_ipv6(*v6), HostKind::Ipv6};
  }
  const std::string decoded = percent_decode(input);
  if (!is_valid_utf8(decoded)) return std::nullopt;
  std::string ascii;
  if (needs_idna(decoded)) {
    auto mapped = idna_to_ascii(decoded);
    if (!mapped) return std::nullopt;
    ascii = std::move(*mapped);
  } else {
    ascii = decoded;
    for (char& c : ascii) c = ascii_lower(c);
  }
  if (ascii.empty()) return std::nullopt;
  for (char c : ascii) {
    if (is_forbidden_domain_byte(static_cast<uchar>(c))) return std::nullopt;
  }
  if (ends_in_a_number(ascii)) {
    auto v4 = parse_ipv4(ascii);
    if (!v4) return std::nullopt;
    return std::pair{std::move(*v4), HostKind::Ipv4};
  }
  return std::pair{std::move(ascii), HostKind::Domain};
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

// Accepts each dot either plain or escaped, as in "..", ".%2e", "%2E." and "%2e%2E". This works on
// encoded segments because percent_encode leaves "%" and "." alone.
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() == 4 && s[0] == '.') return is_single_dot(s.substr(1));
  if (s.size() == 4 && s[3] == '.') return is_single_dot(s.substr(0, 3));
  return s.size() == 6 && is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
}

// `dot_segment` is set when a "." or ".." segment, in any spelling, is resolved.
std::string parse_path(std::string_view text, bool& dot_segment) {
  // `text` is empty or begins with the separator that opens the path.
  if (!text.empty()) text.remove_prefix(1);
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t sep = text.find_first_of("/\\", start);
    const bool last = sep == std::string_view::npos;
    std::string segment =
        percent_encode(text.substr(start, last ? std::string_view::npos : sep - start), EncodeSet::Path);
    if (is_double_dot(segment)) {
      dot_segment = true;
      // A ".." at the root has nothing to remove and is dropped, so "/../a" becomes "/a".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment so that the path keeps its final slash:
      // "/a/b/.." becomes "/a/". Empty text also yields one empty segment, so the path is at least
      // "/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      dot_segment = true;
      if (last) segments.emplace_back();
    } else {
      segments.push_back(std::move(segment));
    }
    if (last) break;
    start = sep + 1;
  }
  std::string path;
  for (const auto& s : segments) {
    path.push_back('/');
    path += s;
  }
  return path;
}

}  // namespace

// `dot_segment` is only ever set to true here, so callers must start it as false. The views below
// point into the local `input`; what goes into the Url is copied or encoded into its own strings.
static std::optional<Url> parse_absolute(std::string_view text, bool& dot_segment) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<uchar>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<uchar>(text[end - 1]) <= 0x20) --end;
  std::string input;
  input.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    // Tabs and line breaks are removed everywhere, even inside the scheme or host, so this must
    // happen before any part is located.
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') input.push_back(text[i]);
  }

  if (input.empty() || !is_ascii_alpha(input[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < input.size() && (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) ||
                                  input[colon] == '+' || input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon == input.size() || input[colon] != ':') return std::nullopt;

  Url url;
  url.scheme = input.substr(0, colon);
  for (char& c : url.scheme) c = ascii_lower(c);
  const SpecialScheme* scheme = find_scheme(url.scheme);
  if (scheme == nullptr) return std::nullopt;

  const std::string_view rest = std::string_view(input).substr(colon + 1);
  // Special schemes skip any run of slashes and backslashes before the authority.
  std::size_t p = 0;
  while (p < rest.size() && (rest[p] == '/' || rest[p] == '\\')) ++p;
  const std::size_t authority_end = std::min(rest.find_first_of("/\\?#", p), rest.size());
  std::string_view authority = rest.substr(p, authority_end - p);

  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.has_userinfo = true;
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t sep = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, sep), EncodeSet::Userinfo);
    if (sep != std::string_view::npos) url.password = percent_encode(userinfo.substr(sep + 1), EncodeSet::Userinfo);
    authority.remove_prefix(at + 1);
  }

  std::size_t host_end = authority.size();
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    // Colons inside brackets belong to an IPv6 address, so in "[::1]:8080" the port starts at the
    // last colon.
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_end = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, host_end);
  if (host_text.empty()) return std::nullopt;
  if (host_end < authority.size()) {
    const std::string_view port_text = authority.substr(host_end + 1);
    std::uint32_t port = 0;
    for (char c : port_text) {
      if (!is_ascii_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit keeps the sum from overflowing on long input, while leading
      // zeros are still allowed.
      if (port > 65535) return std::nullopt;
    }
    if (!port_text.empty() && port != scheme->port) url.port = static_cast<std::uint16_t>(port);
  }
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = std::move(host->first);
  url.host_kind = host->second;

  const std::string_view after = rest.substr(authority_end);
  const std::size_t path_end = std::min(after.find_first_of("?#"), after.size());
  url.path = parse_path(after.substr(0, path_end), dot_segment);
  const std::size_t hash = after.find('#');
  // A "?" after the "#" is part of the fragment, because path_end then stops at the "#". A bare
  // "?" or "#" stores an empty string, not an unset value, and serialize_url writes the mark back.
  if (path_end < after.size() && after[path_end] == '?') {
    const std::size_t query_end = std::min(hash, after.size());
    url.query = percent_encode(after.substr(path_end + 1, query_end - path_end - 1), EncodeSet::SpecialQuery);
  }
  if (hash != std::string_view::npos) url.fragment = percent_encode(after.substr(hash + 1), EncodeSet::Fragment);
  return url;
}

std::optional<Url> parse_url(std::string_view text) {
  bool dot_segment = false;
  return parse_absolute(text, dot_segment);
}

// Needs the original text, since a parsed Url has its dot segments already resolved. Text that
// does not parse gives false.
bool has_dot_segment(std::string_view text) {
  bool dot_segment = false;
  return parse_absolute(text, dot_segment).has_value() && dot_segment;
}

// Expects parts that are already encoded, as parse_url leaves them, and escapes nothing itself.
// Credentials appear only with UserInfo::Keep, and the "@" is left out when both are empty.
std::string serialize_url(const Url& url, UserInfo user_info) {
  std::string out = url.scheme + "://";
  if (user_info == UserInfo::Keep && (!url.username.empty() || !url.password.empty())) {
    out += url.username;
    if (!url.password.empty()) out += ":" + url.password;
    out.push_back('@');
  }
  out += url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

// Fills in the default that parsing leaves unset: 443 for an https Url without a port. A Url whose
// scheme is not in the table and has no port gives 0.
std::uint16_t effective_port(const Url& url) {
  if (url.port) return *url.port;
  const SpecialScheme* scheme = find_scheme(url.scheme);
  return scheme != nullptr ? scheme->port : 0;
}

bool is_loopback_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

}  // namespace qo::feed
