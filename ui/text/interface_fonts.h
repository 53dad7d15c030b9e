// The window's font set: the three embedded files as seven named entries at
// fixed points of their axes, the families the interface names, and the
// system's CJK and Arabic fonts as the last fallbacks of every family.
#pragma once

#include <optional>
#include <string_view>

#include "ui/text/font_definitions.h"
#include "ui/text/system_fonts.h"
#include "ui/text/text_engine.h"

namespace qo::ui {

// Families the interface names, besides the proportional and monospace ones.
inline constexpr std::string_view kMediumFamily = "medium";
inline constexpr std::string_view kSemiboldFamily = "semibold";
inline constexpr std::string_view kDisplayFamily = "display";
inline constexpr std::string_view kMonoFamily = "mono";
inline constexpr std::string_view kMonoBoldFamily = "mono-bold";

// The names of the system fonts appended to every family.
inline constexpr std::string_view kCjkFontName = "CJK";
inline constexpr std::string_view kArabicFontName = "Arabic";

// The engine's default set with the seven entries ("Inter", "Inter-Medium",
// "Inter-SemiBold", "Archivo-Display", "GeistMono", "Inter-Label",
// "Inter-LabelBold") added, each heading its family followed by the default
// proportional fallbacks; then "CJK" (`load_cjk_font` for `language`, when
// one is given and found) and "Arabic" (`load_arabic_font`, when found) at
// the end of every family, in that order. The system fonts' bytes are those
// of the searches' caches, not copies.
FontDefinitions build_font_definitions(const std::optional<FontLanguage>& language);

// Whether making `current` the interface language calls for a new font set,
// given the language the set was last built for with a CJK font (none when
// it has none): only a language that needs a CJK font and differs by code.
// A CJK font installed earlier stays while a language without one is shown.
bool language_change_reinstalls_fonts(const std::optional<FontLanguage>& font_language,
                                      const FontLanguage& current);

// Hands the set of `build_font_definitions(language)` to the engine, which
// replaces every font it had (between frames).
void install_fonts(TextEngine& engine, const std::optional<FontLanguage>& language);

}  // namespace qo::ui
