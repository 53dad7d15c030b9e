/*
 * Checks the interface's fonts in stages: the embedded files' bytes and axes, the definitions
 * built from them for a language, and the font each shaped glyph comes from. Expected family lists
 * come from one pair of helpers, so the tests agree on the fallback order. The system font
 * searches behind build_font_definitions keep their results for the process, so tests that depend
 * on a certain set of system fonts reset those caches first. The tests that shape text use the
 * fonts installed on the machine.
 */
#include "ui/text/interface_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "testing/temp_home.h"
#include "ui/text/embedded_fonts.h"
#include "ui/text/font_files.h"
#include "ui/text/tests/font_test_files.h"

namespace qo::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::tag_text;
using testing::text_of;

struct Axis {
  std::string tag;
  double minimum, def, maximum;
  // Exact comparison of doubles holds because whole axis values such as 62 or 900 convert from
  // FreeType's fixed point without rounding.
  friend bool operator==(const Axis&, const Axis&) = default;
  // gtest prints through this operator, so a mismatch reads like "wght 100/400/900".
  friend std::ostream& operator<<(std::ostream& os, const Axis& a) {
    return os << a.tag << " " << a.minimum << "/" << a.def << "/" << a.maximum;
  }
};

// The variation axes of face 0, read by FreeType (which also reads WOFF2).
std::vector<Axis> axes_of(std::span<const std::uint8_t> bytes) {
  FT_Library library = nullptr;
  FT_Init_FreeType(&library);
  FT_Face face = nullptr;
  std::vector<Axis> out;
  // FreeType reads the caller's memory in place, so the bytes must outlive the face. If the face
  // does not open, the list stays empty and the caller's comparison fails.
  if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) == 0) {
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(face, &mm) == 0) {
      for (FT_UInt i = 0; i < mm->num_axis; ++i) {
        // The tag packs four characters, first in the top byte: 0x77676874 comes apart as w, g, h,
        // t.
        const FT_ULong t = mm->axis[i].tag;
        // Axis values arrive in 16.16 fixed point, so 400 is stored as 26214400 and divides back
        // to 400.
        out.push_back({{char(t >> 24), char(t >> 16), char(t >> 8), char(t)},
                       mm->axis[i].minimum / 65536.0,
                       mm->axis[i].def / 65536.0,
                       mm->axis[i].maximum / 65536.0});
      }
      // FreeType allocated this record, so it is released through the same library while that is
      // still open.
      FT_Done_MM_Var(library, mm);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return out;
}

TEST(EmbeddedFonts, CarryTheirVariationAxes) {
  const struct {
    std::string name;
    std::span<const std::uint8_t> bytes;
    std::vector<Axis> axes;
  } fonts[] = {
      // Debian's variable Inter has no optical-size axis; its entries' opsz 14
      // is that axis's default and a face without the axis ignores it.
      {"Inter", inter_font_file(), {{"wght", 100, 400, 900}}},
      {"Archivo", archivo_font_file(), {{"wght", 100, 600, 900}, {"wdth", 62, 100, 125}}},
      {"Geist Mono", geist_mono_font_file(), {{"wght", 100, 400, 900}}},
  };
  // Order counts: Archivo must list wght before wdth.
  for (const auto& f : fonts) EXPECT_THAT(axes_of(f.bytes), ElementsAreArray(f.axes)) << f.name;
}

TEST(EmbeddedFonts, AreTheFilesTheBuildNamed) {
  EXPECT_EQ(text_of(inter_font_file()),
            qo::testing::read_file("/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf"));
  EXPECT_EQ(text_of(archivo_font_file()),
            qo::testing::read_file(QO_SOURCE_ROOT "/ui/text/fonts/Archivo-Variable.woff2"));
  EXPECT_EQ(text_of(geist_mono_font_file()),
            qo::testing::read_file(QO_SOURCE_ROOT "/ui/text/fonts/GeistMono-Variable.woff2"));
  // The same address, not just equal bytes: the shared object points at the embedded data.
  EXPECT_EQ(inter_font_bytes()->bytes().data(), inter_font_file().data());
}

const std::vector<std::string> kDefaults = {"DejaVuSans", "Symbola"};

// Builds one expected fallback list: the family's own font, the defaults, then the tail. "Inter"
// with {"CJK", "Arabic"} gives Inter, DejaVuSans, Symbola, CJK, Arabic.
std::vector<std::string> with_defaults(std::string head, std::vector<std::string> tail = {}) {
  std::vector<std::string> out{std::move(head)};
  out.insert(out.end(), kDefaults.begin(), kDefaults.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Families differ only in their first font. Monospace too falls back to DejaVuSans, so
// DejaVuSansMono appears in none of the lists.
std::map<std::string, std::vector<std::string>, std::less<>> families_with(std::vector<std::string> tail) {
  return {
      {"proportional", with_defaults("Inter", tail)},   {"monospace", with_defaults("GeistMono", tail)},
      {"medium", with_defaults("Inter-Medium", tail)},  {"semibold", with_defaults("Inter-SemiBold", tail)},
      {"display", with_defaults("Archivo-Display", tail)}, {"mono", with_defaults("Inter-Label", tail)},
      {"mono-bold", with_defaults("Inter-LabelBold", tail)},
  };
}

TEST(InterfaceFonts, RegisterTheSevenEntriesAtTheirAxisValues) {
  qo::testing::TempDir empty;  // a system with no CJK or Arabic font
  // Must come before the definitions are built, or system fonts cached by an earlier test would
  // show up in the lists.
  reset_system_font_caches_for_testing(empty.path());
  const FontDefinitions defs = build_font_definitions(FontLanguage{"ja", kScriptJapanese});

  const struct {
    std::string name;
    std::shared_ptr<const FontBytes> bytes;
    std::vector<std::pair<std::string, float>> axes;
  } entries[] = {
      {"Inter", inter_font_bytes(), {{"wght", 400}, {"opsz", 14}}},
      {"Inter-Medium", inter_font_bytes(), {{"wght", 500}, {"opsz", 14}}},
      {"Inter-SemiBold", inter_font_bytes(), {{"wght", 600}, {"opsz", 14}}},
      {"Archivo-Display", archivo_font_bytes(), {{"wght", 620}, {"wdth", 118}}},
      {"GeistMono", geist_mono_font_bytes(), {{"wght", 400}}},
      {"Inter-Label", inter_font_bytes(), {{"wght", 500}, {"opsz", 14}}},
      {"Inter-LabelBold", inter_font_bytes(), {{"wght", 600}, {"opsz", 14}}},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(defs.font_data.contains(e.name));
    const FontData& data = *defs.font_data.at(e.name);
    // Compared as shared pointers: the five Inter entries must share one font object and differ
    // only in their axis values.
    EXPECT_EQ(data.bytes, e.bytes);
    EXPECT_EQ(data.index, 0u);
    EXPECT_EQ(data.tweak, FontTweak{});
    std::vector<std::pair<std::string, float>> axes;
    for (const auto& a : data.axes) axes.emplace_back(tag_text(a), a.value);
    EXPECT_EQ(axes, e.axes);
  }
  // The engine's defaults stay registered, the monospace one unused.
  std::vector<std::string> names;
  // Seven interface entries and three defaults make ten names; a "CJK" or "Arabic" among them
  // would mean the search looked outside the empty root.
  for (const auto& [name, data] : defs.font_data) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("Archivo-Display", "DejaVuSans", "DejaVuSansMono", "GeistMono", "Inter",
                                 "Inter-Label", "Inter-LabelBold", "Inter-Medium", "Inter-SemiBold", "Symbola"));
  EXPECT_EQ(defs.families, families_with({}));
  // Returns the searches to the machine's own fonts, so later tests do not look in a deleted
  // folder.
  reset_system_font_caches_for_testing();
}

TEST(InterfaceFonts, AppendTheCjkThenTheArabicFontToEveryFamily) {
  const FontLanguage japanese{"ja", kScriptJapanese};
  const struct {
    std::string name;
    std::optional<FontLanguage> language;
    std::vector<std::string> tail;
  } cases[] = {
      {"Japanese", japanese, {"CJK", "Arabic"}},
      {"no language", std::nullopt, {"Arabic"}},
      {"a language without a CJK script", FontLanguage{"de", kScriptNoCjk}, {"Arabic"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with empty caches, so the pointer comparisons below hold only if building
    // the definitions filled them and the later load returned the same object.
    reset_system_font_caches_for_testing();
    const FontDefinitions defs = build_font_definitions(c.language);
    EXPECT_EQ(defs.families, families_with(c.tail));
    // The system fonts are the searches' own data, not copies.
    EXPECT_EQ(defs.font_data.at("Arabic"), load_arabic_font());
    // Without a CJK script the key itself must be absent, not present with a null font.
    if (c.language && c.language->script != kScriptNoCjk) {
      EXPECT_EQ(defs.font_data.at("CJK"), load_cjk_font(*c.language));
    } else {
      EXPECT_FALSE(defs.font_data.contains("CJK"));
    }
  }
}

TEST(InterfaceFonts, ALanguageChangeReinstallsOnlyForAnotherCjkFont) {
  const FontLanguage ja{"ja", kScriptJapanese}, zh{"zh-CN", kScriptSimplifiedChinese}, de{"de", kScriptNoCjk},
      en{"en", kScriptNoCjk};
  // Only a current language with a CJK script can call for a reinstall. From ja to zh-CN the font
  // must change; from ja to de the installed Japanese font can stay, and from no language to en
  // there is nothing to add.
  const struct {
    std::optional<FontLanguage> installed;
    FontLanguage current;
    bool reinstalls;
  } cases[] = {
      {ja, zh, true},           {zh, ja, true},
      {ja, de, false},          {ja, ja, false},
      {std::nullopt, ja, true}, {std::nullopt, en, false},
      {zh, en, false},
      // By code alone: the same code is the same font whatever else the row says.
      {FontLanguage{"ja", kScriptSimplifiedChinese}, ja, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(language_change_reinstalls_fonts(c.installed, c.current), c.reinstalls)
        << (c.installed ? c.installed->code : "none") << " to " << c.current.code;
  }
}

}  // namespace
}  // namespace qo::ui

namespace qo::ui {
namespace {

// The fonts a text's glyphs came from, once each, in order.
std::vector<std::string> fonts_of(TextEngine& engine, std::string_view text, std::string_view family,
                                  std::string_view language, TextDirection direction) {
  std::vector<std::string> out;
  for (const ShapedGlyph& g : engine.shape(text, family, 16, language, direction)->glyphs) {
    const std::string name(engine.font_name(g.font));
    // Keeps the order of first use. A text that falls back partway yields two names and so fails a
    // one-font expectation.
    if (std::ranges::find(out, name) == out.end()) out.push_back(name);
  }
  return out;
}

// Installed for Japanese on this machine (the Noto CJK and Arabic fonts are
// installed): each text reaches the font meant for it; DejaVu, which has
// Arabic letters of its own, does not take Arabic from the Arabic font, nor
// Symbola CJK from the CJK font.
TEST(InstallFonts, EachTextReachesTheFontMeantForIt) {
  TextEngine engine;
  install_fonts(engine, FontLanguage{"ja", kScriptJapanese});
  struct Case {
    std::string_view text;
    std::string_view family;
    std::string_view language;
    TextDirection direction;
    std::vector<std::string> fonts;
  };
  // DejaVu and Symbola stand before CJK and Arabic in each family's list, so a plain walk down the
  // list would give the Arabic word to DejaVu and some ideographs to Symbola. The last cases check
  // that the engine does not do so, while the gear and the rocket still come from those two
  // defaults.
  const Case cases[] = {
      {"Qorvel", kProportionalFamily, "en", TextDirection::LeftToRight, {"Inter"}},
      {"Qorvel", kDisplayFamily, "en", TextDirection::LeftToRight, {"Archivo-Display"}},
      {"Qorvel", kMonoFamily, "en", TextDirection::LeftToRight, {"Inter-Label"}},
      {"Qorvel", kMonospaceFamily, "en", TextDirection::LeftToRight, {"GeistMono"}},
      {"\u2699", kProportionalFamily, "en", TextDirection::LeftToRight, {std::string(kDejaVuSansFont)}},
      {"\U0001F680", kProportionalFamily, "en", TextDirection::LeftToRight, {std::string(kSymbolaFont)}},
      {"直", kProportionalFamily, "ja", TextDirection::LeftToRight, {"CJK"}},
      // Symbola has a few ideographs and kana of its own; they would stand
      // out among the CJK font's.
      {"ブロック中", kProportionalFamily, "ja", TextDirection::LeftToRight, {"CJK"}},
      {"中文。", kProportionalFamily, "zh-CN", TextDirection::LeftToRight, {"CJK"}},
      {"سلام", kProportionalFamily, "ar", TextDirection::RightToLeft, {"Arabic"}},
      {"سلام", kSemiboldFamily, "ar", TextDirection::RightToLeft, {"Arabic"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fonts_of(engine, c.text, c.family, c.language, c.direction), c.fonts) << c.text << " in " << c.family;
  }
}

TEST(InstallFonts, WithoutACjkFontTheIdeographsSymbolaHasAreStillDrawn) {
  TextEngine engine;
  // With no language there is no CJK entry, so Symbola's own ideograph is the one left to use.
  install_fonts(engine, std::nullopt);
  EXPECT_EQ(fonts_of(engine, "中", kProportionalFamily, "en", TextDirection::LeftToRight),
            std::vector<std::string>{std::string(kSymbolaFont)});
}

TEST(InstallFonts, TheDisplayEntryIsWiderThanArchivoAtItsDefaults) {
  TextEngine engine;
  install_fonts(engine, std::nullopt);
  const float display = engine.shape("Qorvel Tollen", kDisplayFamily, 24, "en", TextDirection::LeftToRight)->width;

  // A second engine holds Archivo alone, with no axis values set, so it shapes at the font file's
  // own defaults.
  FontDefinitions plain;
  auto archivo = std::make_shared<FontData>();
  archivo->bytes = archivo_font_bytes();
  plain.font_data.emplace("Archivo", archivo);
  // Registered as the proportional family so that shape can be asked for it by that name.
  plain.families[std::string(kProportionalFamily)] = {"Archivo"};
  TextEngine defaults;
  defaults.set_fonts(std::move(plain));
  const float at_defaults =
      defaults.shape("Qorvel Tollen", kProportionalFamily, 24, "en", TextDirection::LeftToRight)->width;
  // If the entry's axis values were ignored the two widths would be equal; the five percent margin
  // keeps a trifling difference from passing.
  EXPECT_GT(display, at_defaults * 1.05f) << "wght 620 and wdth 118 against wght 600 and wdth 100";
}

}  // namespace
}  // namespace qo::ui
