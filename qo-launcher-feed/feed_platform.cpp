/*
 * Converts between platform values and their names, and reads a platform from JSON. Both readers
 * end in parse_feed_platform_name, so a cursor and a parsed value accept the same names.
 */
#include "qo-launcher-feed/feed_platform.h"

#include <array>

#include "qo-launcher-feed/record_fields.h"

namespace qo::feed {
namespace {

// Indexed by the enum value in both directions, so a changed order here would silently swap
// platforms.
constexpr std::array<std::string_view, kFeedPlatformCount> kNames = {
    "windows-x64", "windows-arm64", "macos-arm64", "macos-x64", "linux-x64", "linux-arm64"};

}  // namespace

std::string_view feed_platform_name(FeedPlatform platform) {
  const auto code = static_cast<std::uint8_t>(platform);
  return code < kNames.size() ? kNames[code] : std::string_view();
}

std::optional<FeedPlatform> feed_platform_of_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (name == kNames[i]) return static_cast<FeedPlatform>(i);
  }
  return std::nullopt;
}

Expected<FeedPlatform, ReadError> parse_feed_platform_name(std::string_view name) {
  if (const auto platform = feed_platform_of_name(name)) return *platform;
  // The message lists the accepted names in table order: unknown variant `x`, expected one of
  // `windows-x64`, `windows-arm64` and so on.
  std::string message = "unknown variant `" + std::string(name) + "`, expected one of";
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    message += (i == 0 ? " `" : ", `") + std::string(kNames[i]) + "`";
  }
  return fail(ReadError{std::move(message)});
}

Expected<FeedPlatform, ReadError> read_feed_platform(json::Cursor& cursor, json::Origin origin) {
  // Declared outside the call so that a name stored in it stays valid until it has been parsed.
  std::string buffer;
  const auto name = detail::read_unit_variant_name(cursor, origin, buffer);
  if (!name) return detail::read_fail("expected a platform name");
  return parse_feed_platform_name(*name);
}

Expected<FeedPlatform, ReadError> read_feed_platform_from_value(const json::Value& value, json::Origin origin) {
  return detail::read_through_text(value, [origin](json::Cursor& c) { return read_feed_platform(c, origin); });
}

}  // namespace qo::feed
