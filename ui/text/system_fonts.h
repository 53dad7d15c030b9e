// The search of the computer's own fonts for the glyphs the embedded fonts
// lack: a Chinese or Japanese font for the interface language, and one font
// that covers Arabic. Each search reads whole font files from fixed folders,
// so its result is kept for the life of the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/text/font_definitions.h"

namespace qo::ui {

// The script field of a language row: which CJK font the language needs.
inline constexpr std::uint8_t kScriptSimplifiedChinese = 0;
inline constexpr std::uint8_t kScriptJapanese = 1;
inline constexpr std::uint8_t kScriptNoCjk = 2;

// What the font search reads of a language: its code ("ja", "zh-CN") and
// its script.
struct FontLanguage {
  std::string code;
  std::uint8_t script = kScriptNoCjk;
  friend bool operator==(const FontLanguage&, const FontLanguage&) = default;
};

// A file to try and the family name the wanted face must carry.
struct FontCandidate {
  std::string path;
  std::string family;
  friend bool operator==(const FontCandidate&, const FontCandidate&) = default;
};

// The fixed candidates of a script, in the order they are tried (for each
// file name every folder, then the next file name): 34 for Simplified
// Chinese, 88 for Japanese, none for any other script.
std::vector<FontCandidate> cjk_font_candidates(std::uint8_t script);

// The files tried for Arabic, in order.
std::span<const std::string_view> arabic_font_candidates();

// The log target of the searches.
inline constexpr std::string_view kCjkFontLogTarget = "kestrum_launcher_ui::cjk_font";

// Vertical metrics of a face in ems: the ascender, and the row height
// (ascender - descender + line gap), each over units per em.
struct AscentRatio {
  float ascent = 0;
  float height = 0;
  friend bool operator==(const AscentRatio&, const AscentRatio&) = default;
};

// The metrics of face `face_index` of `bytes`: from OS/2's typographic values
// when its bit 7 asks for them, else from hhea, with OS/2's values (then its
// Windows ones) when those are both zero. Both 0 when the face does not
// open, its head table is shorter than 54 bytes or its units per em are 0.
AscentRatio compute_ascent_ratio(std::span<const std::uint8_t> bytes, std::uint32_t face_index);

// Searches the candidates of the language's script under `root` ("/" on a
// real system; prepended to every path) for the face that carries the
// wanted family, a "Regular" one first. Gives the whole file, that face, wght
// 400 and the vertical offset that aligns it with Inter; null when nothing
// fits, or at once for a language that needs no CJK font. Logs what it chose,
// skipped files and a failed search.
std::shared_ptr<const FontData> find_cjk_font(const FontLanguage& language,
                                              const std::filesystem::path& root = "/");

// `find_cjk_font` once per language code for the process, under one lock
// held for the whole look-up; a failed search is kept too. Cheap after the
// first call for a code, so callers may ask every frame.
std::shared_ptr<const FontData> load_cjk_font(const FontLanguage& language);

// The first face, of the first Arabic candidate under `root` that has one,
// that covers the Arabic sample letters: the whole file and that face, no
// axes, the default tweak. Null when none does. Logs nothing.
std::shared_ptr<const FontData> find_arabic_font(const std::filesystem::path& root = "/");

// `find_arabic_font` run once per process; callers at the same time wait for
// the one search.
std::shared_ptr<const FontData> load_arabic_font();

// For tests only: the root the cached searches use from now on, with both
// caches emptied.
void reset_system_font_caches_for_testing(const std::filesystem::path& root = "/");

}  // namespace qo::ui
