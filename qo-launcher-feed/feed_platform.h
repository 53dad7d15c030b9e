// The platform of a channel entry, as a channel index names it. The six wire
// names are the only spellings accepted; the order of the codes is fixed
// (macOS on arm64 before macOS on x64).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/expected.h"
#include "base/json.h"
#include "qo-launcher-feed/read_error.h"

namespace qo::feed {

enum class FeedPlatform : std::uint8_t {
  WindowsX64 = 0,    // "windows-x64"
  WindowsArm64 = 1,  // "windows-arm64"
  MacosArm64 = 2,    // "macos-arm64"
  MacosX64 = 3,      // "macos-x64"
  LinuxX64 = 4,      // "linux-x64"
  LinuxArm64 = 5,    // "linux-arm64"
};

inline constexpr std::uint8_t kFeedPlatformCount = 6;

constexpr bool is_windows_platform(FeedPlatform p) { return static_cast<std::uint8_t>(p) < 2; }

// The wire name of a platform.
std::string_view feed_platform_name(FeedPlatform platform);

// Exact, case-sensitive match against the six wire names; anything else is an
// unknown-variant error listing the six names in code order.
Expected<FeedPlatform, ReadError> parse_feed_platform_name(std::string_view name);
// The same match; nothing for any other text.
std::optional<FeedPlatform> feed_platform_of_name(std::string_view name);

// A JSON string holding a wire name, or an object with exactly one member
// whose name is a wire name and whose value is null. `origin` says whether a
// repeat of that member is refused (text) or counts once (parsed value).
Expected<FeedPlatform, ReadError> read_feed_platform_from_value(const json::Value& value,
                                                                json::Origin origin = json::Origin::Parsed);
// The same straight from the text at the cursor, consuming the value whatever it holds.
Expected<FeedPlatform, ReadError> read_feed_platform(json::Cursor& cursor, json::Origin origin);

}  // namespace qo::feed
