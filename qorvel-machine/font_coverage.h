// Which of fourteen writing systems each face of a font file can display,
// read from the faces' own character maps. Works on bytes in memory, reads no
// file and keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace qo::machine {

enum class SampleScript : std::uint8_t {
  Latin,
  Arabic,
  Hebrew,
  Greek,
  Cyrillic,
  Armenian,
  Georgian,
  Devanagari,
  Bengali,
  Tamil,
  Thai,
  Han,
  Kana,
  Hangul,
};
inline constexpr std::size_t kSampleScriptCount = 14;

// The sample characters of a script: a face covers the script when it has a
// glyph for every one of them.
std::span<const char32_t> sample_characters(SampleScript script);

struct ProbedFontFace {
  std::uint32_t face_index = 0;
  std::vector<SampleScript> scripts;  // ascending
  friend bool operator==(const ProbedFontFace&, const ProbedFontFace&) = default;
};

// At most this many faces of one collection are tried; real collections hold
// a few dozen, and a forged count must not make the probe run for minutes.
inline constexpr std::uint32_t kMaxCollectionFaces = 256;

// At most this many distinct Unicode subtables of one face are consulted;
// real faces have two to four.
inline constexpr std::size_t kMaxUnicodeSubtables = 16;

// The work a probe did, so tests and benchmarks can bound it without a clock:
// one step per cmap record read, per look-up of a character in a subtable and
// per segment or group examined.
struct FontProbeWork {
  std::uint64_t steps = 0;
};

// Every readable face of a font file or "ttcf" collection, by ascending
// index; fails only when no face can be read (with the last face's reason).
// `work`, when given, is added to.
Expected<std::vector<ProbedFontFace>, std::string> probe_font_faces(std::string_view font_data,
                                                                    FontProbeWork* work = nullptr);

// One face; fails with the reader's reason when it cannot be opened (malformed
// data, an index past the faces, a missing or malformed head, hhea or maxp).
Expected<ProbedFontFace, std::string> probe_font_face(std::string_view font_data, std::uint32_t face_index,
                                                      FontProbeWork* work = nullptr);

}  // namespace qo::machine
