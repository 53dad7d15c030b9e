/*
 * Loads a channel index from bytes and judges its signature, entries and times. load_channel_index
 * settles the signature verdict, then lets read_wire_index hand each product to check_product,
 * which turns platform entries into ChannelEntry values and passes them to validate_channel_entry.
 * Structural faults end the load, while signature and time failures are stored in the trust byte.
 * recheck_index_times judges a loaded index again at a later moment, and parse_feed_time
 * separately converts time stamps to Unix seconds.
 */
#include "qo-launcher-feed/channel_index.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <unordered_set>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/sha256.h"
#include "core/text_readers.h"
#include "qo-launcher-feed/channel_address.h"
#include "qo-launcher-feed/product_id.h"
#include "qo-launcher-feed/signature.h"
#include "qo-launcher-feed/wire_index.h"

namespace qo::feed {
namespace {

// The platforms in ascending byte order of their names, the order in which a
// product's members are visited.
constexpr std::pair<std::string_view, FeedPlatform> kPlatformsByName[] = {
    {"linux-arm64", FeedPlatform::LinuxArm64},     {"linux-x64", FeedPlatform::LinuxX64},
    {"macos-arm64", FeedPlatform::MacosArm64},     {"macos-x64", FeedPlatform::MacosX64},
    {"windows-arm64", FeedPlatform::WindowsArm64}, {"windows-x64", FeedPlatform::WindowsX64},
};
// The merge in load_channel_index compares other names with these in turn, so an unsorted table
// would put the skipped names out of order.
static_assert(std::ranges::is_sorted(kPlatformsByName, {}, &std::pair<std::string_view, FeedPlatform>::first));

// A decimal number without sign or leading zero that fits 32 bits.
std::optional<std::uint32_t> version_number(std::string_view s) {
  // "0" passes, "01" does not, so each number has one spelling.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so n is at most 4,294,967,295 before the next step and n * 10 + 9
    // cannot overflow 64 bits.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// The time rules of a verified or admitted index; 0 and 1 stay as they are.
std::uint8_t apply_times(std::uint8_t trust, std::int64_t created, std::int64_t expires, std::int64_t now) {
  // Only the two admitted verdicts can be lowered by time. A signed index that has expired goes
  // from 4 to 2, but one with a bad signature keeps that verdict whatever its dates are.
  if (trust != trust_byte(SignatureTrust::Signed) && trust != trust_byte(SignatureTrust::UnsignedTest)) return trust;
  if (const auto failure = index_time_failure(created, expires, now)) return check_byte(*failure);
  return trust;
}

// Maps A to Z onto a to z where the text lies.
std::string lower_in_place(std::string text) {
  for (char& c : text) c = ascii_lower(c);
  return text;
}

// The text "{}.{}.{}" of three numbers, written into `buffer`.
std::string_view dotted(std::array<char, 40>& buffer, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  // Three 32-bit numbers take at most 10 digits each, 32 characters with the two dots, so 40 is
  // enough and to_chars cannot run out of room. The returned view points into the caller's buffer
  // and is valid no longer than that.
  char* p = buffer.data();
  char* const end = p + buffer.size();
  p = std::to_chars(p, end, a).ptr;
  *p++ = '.';
  p = std::to_chars(p, end, b).ptr;
  *p++ = '.';
  p = std::to_chars(p, end, c).ptr;
  return {buffer.data(), static_cast<std::size_t>(p - buffer.data())};
}

// Moves the fields over without judging them; validate_channel_entry does that afterwards. The
// text of the wire entry is spent after this call, so comparisons that need it must come before.
// Digests are brought to lower case here so that later comparisons need not care about letter
// case.
ChannelEntry checked_entry(WireEntry& wire) {
  ChannelEntry e;
  e.product = std::move(wire.product);
  e.platform = wire.platform;
  e.upstream_version = std::move(wire.upstream_version);
  e.revision = wire.revision;
  e.machine_version = std::move(wire.machine_version);
  e.url = std::move(wire.url);
  e.artifact_sha256 = lower_in_place(std::move(wire.artifact_sha256));
  e.size = wire.size;
  e.sha256 = lower_in_place(std::move(wire.sha256));
  e.manifest_url = std::move(wire.manifest_url);
  e.release_notes = std::move(wire.release_notes);
  e.requirements = std::move(wire.requirements);
  e.min_os = std::move(wire.min_os);
  e.published = wire.published;
  return e;
}

// The caller must make sure that at + count lies within the text, because the bytes are read
// without a bounds check. parse_feed_time does so by testing the length first.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t count) {
  int n = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    n = n * 10 + (s[i] - '0');
  }
  return n;
}

}  // namespace

Expected<ChannelIndex, FeedError> load_channel_index(std::string_view index_bytes,
                                                     std::optional<std::string_view> signature_bytes,
                                                     bool allow_unsigned, std::int64_t now,
                                                     std::string_view expected_key_id,
                                                     std::string_view public_key_base64) {
  // Sizes are tested before the signature check and the parse, so neither is spent on oversized
  // input. Exactly 1,048,576 bytes still pass.
  if (index_bytes.size() > kMaxChannelIndexBytes) return fail(FeedError::TooLarge);
  if (signature_bytes && signature_bytes->size() > kMaxSignatureBytes) return fail(FeedError::TooLarge);

  SignatureTrust trust;
  // A signature that is present but wrong gives InvalidSignature even with allow_unsigned set;
  // that flag matters just when no signature was passed. An empty signature counts as present.
  if (signature_bytes) {
    trust = verify_detached_signature(index_bytes, *signature_bytes, expected_key_id, public_key_base64)
                ? SignatureTrust::Signed
                : SignatureTrust::InvalidSignature;
  } else {
    trust = allow_unsigned ? SignatureTrust::UnsignedTest : SignatureTrust::MissingSignature;
  }

  // Each product is checked as soon as it is read, so only one product's
  // entries are held at a time; the first fault in document order is
  // kept and reported after the faults that outrank it (unreadable, schema,
  // times).
  ChannelIndex index;
  std::optional<FeedError> product_fault;
  std::unordered_set<std::string> seen;
  auto check_product = [&](WireProduct&& product) {
    if (product_fault) return;
    // A repeated product id is a fault, not a merge: the second insert of the same id reports
    // false. The id enters the set only once it is known to be valid.
    if (!is_valid_product_id(product.id) || !seen.insert(product.id).second) {
      product_fault = FeedError::InvalidRelease;
      return;
    }
    // The members in ascending byte order of their names: the platforms
    // named, merged into the names that are no platform's.
    auto skip = [&](std::string_view name) { index.skipped.push_back(fmt::format("{}/{}", product.id, name)); };
    PlatformEntries& platforms = product.platforms;
    auto other = platforms.other_names.cbegin();
    const auto others_end = platforms.other_names.cend();
    for (const auto& [name, platform] : kPlatformsByName) {
      // The enum value is the index into named and entries, while the loop itself runs in name
      // order.
      const auto code = static_cast<std::size_t>(platform);
      if (!platforms.named[code]) continue;
      // Emits the other names that sort before this platform, which needs other_names in ascending
      // order. With "linux-x64" and "windows-x64" named and "plan9" among the others, "plan9" is
      // skipped after the first and before the second.
      for (; other != others_end && std::string_view(*other) < name; ++other) skip(*other);
      auto& entry = platforms.entries[code];
      // A platform that is named but has no entry is recorded as skipped and does not fail the
      // load.
      if (!entry) {
        skip(name);
        continue;
      }
      // An entry repeats its product and platform, and both must agree with the place it was found
      // in. This has to precede checked_entry, which moves the compared strings away.
      if (entry->product != product.id || entry->platform != platform || entry->version != entry->machine_version) {
        product_fault = FeedError::InvalidRelease;
        return;
      }
      ChannelEntry checked = checked_entry(*entry);
      if (const std::uint8_t check = validate_channel_entry(checked); check != kCheckPassed) {
        product_fault = static_cast<FeedError>(check);
        return;
      }
      index.entries.push_back(std::move(checked));
    }
    // Names that sort after the last named platform, or all of them when no platform is named, are
    // left for this loop.
    for (; other != others_end; ++other) skip(*other);
  };
  auto wire = read_wire_index(index_bytes, check_product);
  if (!wire) return fail(FeedError::Unreadable);
  if (wire->schema != kChannelIndexSchema) return fail(FeedError::UnsupportedSchema);
  // The expiry must be later than the creation time: 100 and 100 is refused, 100 and 101 passes.
  if (wire->created < 0 || wire->expires <= wire->created) return fail(FeedError::InvalidRelease);
  // Entries gathered before the fault are dropped with the local index, so a caller never gets a
  // partial list.
  if (product_fault) return fail(*product_fault);

  index.created = wire->created;
  index.expires = wire->expires;
  index.trust = apply_times(trust_byte(trust), wire->created, wire->expires, now);
  return index;
}

std::uint8_t validate_channel_entry(const ChannelEntry& entry) {
  constexpr std::uint8_t kInvalid = check_byte(FeedError::InvalidRelease);
  constexpr std::uint8_t kBadAddress = check_byte(FeedError::InvalidAddress);

  std::uint32_t parts[3];
  std::size_t count = 0;
  std::string_view rest = entry.upstream_version;
  while (true) {
    const std::size_t dot = rest.find('.');
    if (count == 3) return kInvalid;
    auto n = version_number(rest.substr(0, dot));
    if (!n) return kInvalid;
    parts[count++] = *n;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (count != 3) return kInvalid;
  const auto [major, minor, patch] = parts;
  // The limits also keep the next sum small: at most 654 * 100 + 99 = 65,499, which fits 16 bits.
  // Since revision stays within 1 to 99, patch and revision can be told apart in the result.
  if (major > 255 || minor > 255 || patch > 654 || entry.revision < 1 || entry.revision > 99) return kInvalid;
  std::array<char, 40> buffer;
  // Upstream version 1.2.3 with revision 4 must have the machine version "1.2.304".
  if (dotted(buffer, major, minor, patch * 100 + entry.revision) != entry.machine_version) return kInvalid;
  if (entry.size == 0) return kInvalid;
  if (!is_sha256_hex(entry.artifact_sha256)) return kInvalid;
  if (entry.sha256 && !is_sha256_hex(*entry.sha256)) return kInvalid;
  if (!is_valid_relative_path(entry.url)) return kBadAddress;
  for (const auto& [language, path] : entry.release_notes) {
    if (!is_valid_relative_path(path)) return kBadAddress;
  }
  // A relative path, the common case, passes the manifest rule without the
  // address that the rule would build.
  if (entry.manifest_url && !is_valid_relative_path(*entry.manifest_url)) {
    // The reduced path is used just for the verdict; the entry keeps the address as it was
    // written.
    if (auto manifest = check_manifest_url(*entry.manifest_url); !manifest) return check_byte(manifest.error());
  }
  return kCheckPassed;
}

std::uint8_t recheck_index_times(const ChannelIndex& index, std::int64_t now) {
  const auto failure = index_failure(index.trust, index.created, index.expires, now);
  return failure ? check_byte(*failure) : kCheckPassed;
}

std::uint8_t recheck_index_times(const ChannelIndex& index) { return recheck_index_times(index, unix_now()); }

std::int64_t unix_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::optional<std::int64_t> parse_feed_time(std::string_view s) {
  // Length 20 is the "Z" form and 25 the form with an offset. Every fixed position read below
  // depends on this test.
  if (s.size() != 20 && s.size() != 25) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  const auto year = digits(s, 0, 4);
  const auto month = digits(s, 5, 2);
  const auto day = digits(s, 8, 2);
  const auto hour = digits(s, 11, 2);
  const auto minute = digits(s, 14, 2);
  const auto second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Second 60 admits a leap second; the sum below counts it as the first second of the next
  // minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::int64_t offset = 0;
  if (s.size() == 20) {
    if (s[19] != 'Z' && s[19] != 'z') return std::nullopt;
  } else {
    if ((s[19] != '+' && s[19] != '-') || s[22] != ':') return std::nullopt;
    const auto offset_hours = digits(s, 20, 2);
    const auto offset_minutes = digits(s, 23, 2);
    if (!offset_hours || !offset_minutes) return std::nullopt;
    // A "+" offset means local time is ahead of UTC, so it is subtracted at the end:
    // 12:00:00+02:00 has the offset 7,200 and becomes 10:00:00 UTC.
    offset = (*offset_hours * 3'600 + *offset_minutes * 60) * (s[19] == '+' ? 1 : -1);
  }
  // 1970-01-02T01:00:00+01:00 gives 86,400 + 3,600 - 3,600 = 86,400.
  return core::days_from_civil(*year, *month, *day) * 86'400 + *hour * 3'600 + *minute * 60 + *second - offset;
}

}  // namespace qo::feed
