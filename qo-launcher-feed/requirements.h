// What a release needs of the computer, as a channel entry or a release
// manifest states it. The system probe checks these records against the
// computer; this header only holds them and reads them from JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/json.h"
#include "qo-launcher-feed/read_error.h"

namespace qo::feed {

// The graphics need of a release.
enum class GpuRequirement : std::uint8_t {
  None = 0,         // "none": no graphics check
  Recommended = 1,  // "recommended": a note when the computer has no GPU
  Required = 2,     // "required": blocking when the computer has no GPU
};

// Least operating-system versions; every member may be absent.
struct MinOs {
  std::optional<std::uint32_t> windows_build;
  std::optional<std::string> macos;
  std::optional<std::string> glibc;

  friend bool operator==(const MinOs&, const MinOs&) = default;
};

struct Requirements {
  std::optional<MinOs> min_os;
  std::optional<std::uint64_t> ram_mb;
  std::optional<std::uint64_t> disk_mb;  // megabytes of 1,048,576 bytes
  std::vector<std::string> cpu_features;  // in document order; absent means empty
  std::optional<GpuRequirement> gpu;

  // Field by field over every member (a release manifest must match its entry).
  friend bool operator==(const Requirements&, const Requirements&) = default;
};

std::string_view gpu_requirement_name(GpuRequirement gpu);

// Reads the `Requirements` (object or 5-value array) at the cursor, consuming
// it whatever it holds; null gives none. Origin::Text refuses a member named
// twice; Origin::Parsed lets the later one count, as in a parsed value.
Expected<std::optional<Requirements>, ReadError> read_requirements(json::Cursor& cursor, json::Origin origin);

// The same rules over an already parsed value.
Expected<std::optional<Requirements>, ReadError> read_requirements(const json::Value& value, json::Origin origin);

// The reader over a parsed value, by the rules inside a channel entry.
inline Expected<std::optional<Requirements>, ReadError> read_requirements_from_value(const json::Value& value) {
  return read_requirements(value, json::Origin::Parsed);
}

// The reader over JSON text holding one value (JSON whitespace around it),
// every number in which counts as read.
Expected<std::optional<Requirements>, ReadError> read_requirements_from_text(std::string_view text);

}  // namespace qo::feed
