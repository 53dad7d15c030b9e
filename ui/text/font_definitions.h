// The fonts the text engine draws with: named font data (a face of a font
// file at fixed points of its variation axes) and families, each an ordered
// fallback list of font names. The whole set is handed to the engine at
// once and replaces the one it had.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qo::ui {

// The bytes of one font file, shared by every font data that uses it: data
// compiled into the program, or a file mapped read-only.
class FontBytes {
 public:
  virtual ~FontBytes() = default;
  virtual std::span<const std::uint8_t> bytes() const = 0;
};

// A four-letter OpenType axis tag ("wght") and its value.
struct FontAxisValue {
  std::array<char, 4> tag{};
  float value = 0;
  friend bool operator==(const FontAxisValue&, const FontAxisValue&) = default;
};

// Adjustments of one font against the others of its family.
struct FontTweak {
  float scale = 1;            // of the asked size
  float y_offset_factor = 0;  // a fraction of the size; positive moves glyphs down
  float y_offset = 0;         // points
  friend bool operator==(const FontTweak&, const FontTweak&) = default;
};

// Inclusive code-point ranges.
struct CodePointRange {
  char32_t first = 0;
  char32_t last = 0;
  friend bool operator==(const CodePointRange&, const CodePointRange&) = default;
};

struct FontData {
  std::shared_ptr<const FontBytes> bytes;
  std::uint32_t index = 0;  // the face in a collection
  std::vector<FontAxisValue> axes;
  FontTweak tweak;
  // Characters this font is chosen for only when no other font of the
  // family has them, so they fall through to a later font first.
  std::vector<CodePointRange> skipped;
};

// The two families every set has, besides the named ones.
inline constexpr std::string_view kProportionalFamily = "proportional";
inline constexpr std::string_view kMonospaceFamily = "monospace";

struct FontDefinitions {
  std::map<std::string, std::shared_ptr<const FontData>, std::less<>> font_data;
  std::map<std::string, std::vector<std::string>, std::less<>> families;
};

}  // namespace qo::ui
