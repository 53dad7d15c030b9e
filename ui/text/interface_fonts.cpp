/*
 * Builds the interface's font set and hands it to the engine. Starting from the default
 * definitions, each table entry becomes a font at fixed axis values and heads its own family, then
 * the system fonts found are appended to the families. The order matters, as appending reaches
 * only families that already exist.
 */
#include "ui/text/interface_fonts.h"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/text/embedded_fonts.h"
#include "ui/text/font_files.h"

namespace qo::ui {
namespace {

enum class EmbeddedFile : std::uint8_t { Inter, Archivo, GeistMono };

struct Entry {
  std::string_view name;
  EmbeddedFile file;
  std::array<FontAxisValue, 2> axes;
  // How many of `axes` are used; the rest is filler that must not reach FontData.
  std::size_t axis_count;
  std::string_view family;
};

// The tag is four letters and the terminating zero, which is dropped.
constexpr FontAxisValue axis(const char (&tag)[5], float value) { return {{tag[0], tag[1], tag[2], tag[3]}, value}; }

constexpr std::array<Entry, 7> kEntries = {{
    {"Inter", EmbeddedFile::Inter, {axis("wght", 400), axis("opsz", 14)}, 2, kProportionalFamily},
    {"Inter-Medium", EmbeddedFile::Inter, {axis("wght", 500), axis("opsz", 14)}, 2, kMediumFamily},
    {"Inter-SemiBold", EmbeddedFile::Inter, {axis("wght", 600), axis("opsz", 14)}, 2, kSemiboldFamily},
    {"Archivo-Display", EmbeddedFile::Archivo, {axis("wght", 620), axis("wdth", 118)}, 2, kDisplayFamily},
    {"GeistMono", EmbeddedFile::GeistMono, {axis("wght", 400), {}}, 1, kMonospaceFamily},
    {"Inter-Label", EmbeddedFile::Inter, {axis("wght", 500), axis("opsz", 14)}, 2, kMonoFamily},
    {"Inter-LabelBold", EmbeddedFile::Inter, {axis("wght", 600), axis("opsz", 14)}, 2, kMonoBoldFamily},
}};

std::shared_ptr<const FontBytes> bytes_of(EmbeddedFile file) {
  switch (file) {
    case EmbeddedFile::Inter:
      return inter_font_bytes();
    case EmbeddedFile::Archivo:
      return archivo_font_bytes();
    case EmbeddedFile::GeistMono:
      return geist_mono_font_bytes();
  }
  // Reached only by a value outside the enumeration.
  return nullptr;
}

// Appending puts the font behind those already listed, so the earlier call gets the higher place.
void append_everywhere(FontDefinitions& defs, std::string_view name, std::shared_ptr<const FontData> data) {
  defs.font_data.insert_or_assign(std::string(name), std::move(data));
  for (auto& [family, fonts] : defs.families) fonts.emplace_back(name);
}

}  // namespace

FontDefinitions build_font_definitions(const std::optional<FontLanguage>& language) {
  FontDefinitions defs = default_font_definitions();
  // Copied before the loop, because the first entry replaces the proportional family itself; read
  // later, the list would already start with that entry.
  const std::vector<std::string> fallbacks = defs.families[std::string(kProportionalFamily)];
  for (const auto& entry : kEntries) {
    auto data = std::make_shared<FontData>();
    data->bytes = bytes_of(entry.file);
    data->axes.assign(entry.axes.begin(), entry.axes.begin() + static_cast<std::ptrdiff_t>(entry.axis_count));
    defs.font_data.insert_or_assign(std::string(entry.name), std::move(data));
    std::vector<std::string> fonts{std::string(entry.name)};
    fonts.insert(fonts.end(), fallbacks.begin(), fallbacks.end());
    defs.families.insert_or_assign(std::string(entry.family), std::move(fonts));
  }
  if (language) {
    if (auto cjk = load_cjk_font(*language)) append_everywhere(defs, kCjkFontName, std::move(cjk));
  }
  if (auto arabic = load_arabic_font()) append_everywhere(defs, kArabicFontName, std::move(arabic));
  return defs;
}

// With a set built for Japanese, switching to a language in another script and back returns false
// both times, while switching to Simplified Chinese returns true. With no CJK language recorded,
// either of the two scripts returns true.
bool language_change_reinstalls_fonts(const std::optional<FontLanguage>& font_language,
                                      const FontLanguage& current) {
  if (current.script != kScriptSimplifiedChinese && current.script != kScriptJapanese) return false;
  return !font_language || font_language->code != current.code;
}

void install_fonts(TextEngine& engine, const std::optional<FontLanguage>& language) {
  engine.set_fonts(build_font_definitions(language));
}

}  // namespace qo::ui
