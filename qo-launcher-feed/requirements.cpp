/*
 * Reads a release's requirements in one pass of a JSON cursor, with a small reader for each nested
 * member. A nested reader only answers true or false; the outer reader turns the outcome into an
 * error text that names the member. Parsed values and plain text are both routed into that same
 * cursor reader, so the rules exist once.
 */
#include "qo-launcher-feed/requirements.h"

#include <array>

#include "qo-launcher-feed/record_fields.h"

namespace qo::feed {
namespace {

using detail::FieldState;
using detail::read_fail;

// The position is the enum value: `read_gpu` casts the index to GpuRequirement and
// `gpu_requirement_name` indexes with the code, so "required" at 2 is GpuRequirement::Required.
// Change the order here and in the enum together.
constexpr std::array<std::string_view, 3> kGpuNames = {"none", "recommended", "required"};

// Null gives none; otherwise a record of three members, each optional.
bool read_min_os(json::Cursor& cursor, json::Origin origin, std::optional<MinOs>& out) {
  static constexpr std::string_view kFields[] = {"windows_build", "macos", "glibc"};
  if (cursor.peek() == json::Cursor::Next::Null) {
    cursor.skip();
    out.reset();
    return true;
  }
  // Filled apart from `out`, which therefore keeps its old value when any member turns out bad.
  MinOs min_os;
  std::optional<std::uint64_t> build;
  std::array<FieldState, std::size(kFields)> state{};
  const bool shaped = detail::read_fields(cursor, kFields, origin, state, [&](std::size_t i) {
    switch (i) {
      // The UINT32_MAX bound is what makes the narrowing cast to `windows_build` below lossless.
      case 0: return detail::read_optional_uint(cursor, UINT32_MAX, build);
      case 1: return detail::read_optional_string(cursor, min_os.macos);
      default: return detail::read_optional_string(cursor, min_os.glibc);
    }
  });
  if (!shaped) return false;
  for (auto s : state) {
    if (s == FieldState::Bad) return false;
  }
  if (build) min_os.windows_build = static_cast<std::uint32_t>(*build);
  out = std::move(min_os);
  return true;
}

// The strings are kept packed, each after its length, until the array ends,
// so that the list is allocated once at its exact size: many short strings
// never cost a growing list of strings on top of the final one.
bool read_cpu_features(json::Cursor& cursor, std::vector<std::string>& out) {
  out.clear();
  if (!cursor.begin_array()) {
    cursor.skip();
    return false;
  }
  std::string packed;
  std::size_t count = 0;
  bool good = true;
  while (cursor.next_item()) {
    auto s = cursor.read_string();
    // After a bad item the loop still runs to the end of the array, so that the cursor is left
    // behind it; the swap gives back the packed memory, which is no longer needed.
    if (!s) {
      cursor.skip();
      good = false;
      std::string().swap(packed);
      continue;
    }
    if (!good) continue;
    // The length goes in groups of 7 bits, lowest first, with the high bit set while more follow:
    // 300 becomes 0xAC 0x02. An empty string still writes one zero byte, so it keeps its place in
    // the list.
    for (std::size_t n = s->size();; n >>= 7) {
      packed.push_back(static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
      if (n <= 0x7F) break;
    }
    packed.append(*s);
    ++count;
  }
  if (!good || !cursor.ok()) return false;
  out.reserve(count);
  for (std::size_t at = 0; at < packed.size();) {
    std::size_t n = 0;
    // Undoes the packing: 0xAC gives 44, 0x02 shifted by 7 gives 256, together 300. `at` then
    // stands on the string's first byte.
    for (unsigned shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(packed[at++]);
      n |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) break;
    }
    out.emplace_back(packed, at, n);
    at += n;
  }
  return true;
}

// Null and an unknown name both leave `out` empty; only the result tells them apart. Names must
// match exactly, case included.
bool read_gpu(json::Cursor& cursor, json::Origin origin, std::optional<GpuRequirement>& out) {
  out.reset();
  if (cursor.peek() == json::Cursor::Next::Null) {
    cursor.skip();
    return true;
  }
  std::string buffer;
  const auto name = detail::read_unit_variant_name(cursor, origin, buffer);
  if (!name) return false;
  for (std::size_t i = 0; i < kGpuNames.size(); ++i) {
    if (*name == kGpuNames[i]) {
      out = static_cast<GpuRequirement>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view gpu_requirement_name(GpuRequirement gpu) {
  const auto code = static_cast<std::uint8_t>(gpu);
  // A code beyond the table gives an empty view instead of an out-of-range read.
  return code < kGpuNames.size() ? kGpuNames[code] : std::string_view();
}

Expected<std::optional<Requirements>, ReadError> read_requirements(json::Cursor& cursor, json::Origin origin) {
  static constexpr std::string_view kFields[] = {"min_os", "ram_mb", "disk_mb", "cpu_features", "gpu"};
  // Runs parallel to `kFields`: the same index picks the member's name and its expected form in
  // the error text.
  static constexpr std::string_view kExpected[] = {
      "a record of 3 members or null", "an unsigned integer in range or null",
      "an unsigned integer in range or null", "an array of strings",
      "one of `none`, `recommended`, `required`, or null"};
  if (cursor.peek() == json::Cursor::Next::Null) {
    cursor.skip();
    return std::optional<Requirements>();
  }
  Requirements req;
  std::array<FieldState, std::size(kFields)> state{};
  const bool shaped = detail::read_fields(cursor, kFields, origin, state, [&](std::size_t i) {
    switch (i) {
      case 0: return read_min_os(cursor, origin, req.min_os);
      case 1: return detail::read_optional_uint(cursor, UINT64_MAX, req.ram_mb);
      case 2: return detail::read_optional_uint(cursor, UINT64_MAX, req.disk_mb);
      case 3: return read_cpu_features(cursor, req.cpu_features);
      default: return read_gpu(cursor, origin, req.gpu);
    }
  });
  if (!shaped) return read_fail("`requirements`: expected a record of 5 members");
  // The first bad member in `kFields` order is reported, not the first in the document: with both
  // `gpu` and `ram_mb` bad, the text names `ram_mb`.
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state[i] == FieldState::Bad) {
      return read_fail("`" + std::string(kFields[i]) + "`: expected " + std::string(kExpected[i]));
    }
  }
  return std::optional<Requirements>(std::move(req));
}

Expected<std::optional<Requirements>, ReadError> read_requirements(const json::Value& value, json::Origin origin) {
  return detail::read_through_text(value, [origin](json::Cursor& c) { return read_requirements(c, origin); });
}

Expected<std::optional<Requirements>, ReadError> read_requirements_from_text(std::string_view text) {
  json::Cursor cursor(text, {.max_depth = kFeedJsonDepth});
  // The whole text is the value, so every number in it counts as read.
  json::CheckRanges whole(cursor);
  auto requirements = read_requirements(cursor, json::Origin::Text);
  // Checked before the reader's own result is returned, so for text that is not one whole JSON
  // value this message replaces any member error.
  if (!cursor.finish()) return read_fail("not a JSON value");
  return requirements;
}

}  // namespace qo::feed
