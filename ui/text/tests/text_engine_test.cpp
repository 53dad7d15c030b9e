/*
 * Exercises the text engine from shaping to finished lines against real system fonts: font
 * fallback, elision, wrapping, caret placement, caching across frames and the packing of glyph
 * bitmaps into pages. The fixture gives each test its own engine loaded with the same families,
 * and many checks compare glyphs by their rectangle on a page, so two results match when they show
 * the same images. Widths to fit come mostly from measuring text with the engine itself plus a
 * small margin. The cache tests depend on the order of begin_frame and end_frame, because eviction
 * and pending font or density changes happen when a frame ends. The last tests drive the glyph
 * pages directly with synthetic bitmaps.
 */
#include "ui/text/text_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "ui/text/tests/font_test_files.h"

namespace qo::ui {
namespace {

// As a wrap width this turns off wrapping; line feeds still start rows.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kArabic = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";
// A collection with several faces in one file, so this font needs a face index besides its path.
const char* const kCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const char* const kInter = "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf";

std::shared_ptr<const FontBytes> read_file(const char* path) {
  return testing::system_font_bytes(path);
}

// The face of a collection whose family name is `family`.
std::uint32_t face_named(const char* path, std::string_view family) {
  FT_Library library;
  EXPECT_EQ(FT_Init_FreeType(&library), 0);
  // Stays 0 when no face matches, so an absent family yields the collection's first face.
  std::uint32_t found = 0;
  for (FT_Long i = 0; i < 16; ++i) {
    FT_Face face;
    // Opening an index past the last face fails, which ends the search; 16 only bounds the loop.
    if (FT_New_Face(library, path, i, &face) != 0) break;
    // The name belongs to the face, so it has to be compared before the face is released.
    const bool match = face->family_name != nullptr && family == face->family_name;
    FT_Done_Face(face);
    if (match) {
      found = static_cast<std::uint32_t>(i);
      break;
    }
  }
  FT_Done_FreeType(library);
  return found;
}

// Takes shared ownership of the bytes, so several entries with different axes or face indices can
// use one loaded file.
std::shared_ptr<const FontData> font(std::shared_ptr<const FontBytes> bytes, std::uint32_t index = 0,
                                     std::vector<FontAxisValue> axes = {}) {
  auto data = std::make_shared<FontData>();
  data->bytes = std::move(bytes);
  data->index = index;
  data->axes = std::move(axes);
  return data;
}

// The array of five is four tag characters plus the terminating zero, so a literal of another
// length does not compile.
FontAxisValue axis(const char (&tag)[5], float value) { return {{tag[0], tag[1], tag[2], tag[3]}, value}; }

// DejaVu, Noto Sans Arabic, the Japanese face of Noto Sans CJK and Inter at
// two weights, in families of one font each besides the proportional one.
FontDefinitions test_fonts() {
  FontDefinitions defs;
  // Read once and shared by both weights, which differ only in the wght value.
  auto inter = read_file(kInter);
  defs.font_data["DejaVu"] = font(read_file(kDejaVu));
  defs.font_data["Arabic"] = font(read_file(kArabic));
  defs.font_data["CJK"] = font(read_file(kCjk), face_named(kCjk, "Noto Sans CJK JP"));
  defs.font_data["Inter-400"] = font(inter, 0, {axis("wght", 400), axis("opsz", 14)});
  defs.font_data["Inter-700"] = font(inter, 0, {axis("wght", 700), axis("opsz", 14)});
  // The order is the fallback order: a cluster goes to the first of these fonts that covers it.
  defs.families[std::string(kProportionalFamily)] = {"DejaVu", "CJK", "Arabic"};
  defs.families["latin"] = {"DejaVu"};
  defs.families["arabic"] = {"Arabic"};
  defs.families["cjk"] = {"CJK"};
  // Arabic comes first here, so characters that both fonts cover show which one wins.
  defs.families["arabic-then-latin"] = {"Arabic", "DejaVu"};
  defs.families["regular"] = {"Inter-400"};
  defs.families["bold"] = {"Inter-700"};
  return defs;
}

class TextEngineTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so counters, caches and pages start fresh and
  // one test's font changes do not reach the next.
  void SetUp() override {
    engine_.set_fonts(test_fonts());
  }

  // Shapes at a fixed size of 20; tests that compare its glyphs with a laid out line must use a
  // FontId of the same size and family.
  std::shared_ptr<const ShapedRun> shape(std::string_view text, std::string_view family,
                                         TextDirection dir = TextDirection::LeftToRight, std::string_view lang = "en") {
    return engine_.shape(text, family, 20, lang, dir);
  }

  // The page texels of a line's glyphs, left to right: which glyph images it shows.
  static std::vector<GlyphRect> texels(const Galley& galley) {
    std::vector<GlyphRect> out;
    for (const PlacedGlyph& g : galley.glyphs) out.push_back(g.texels);
    return out;
  }
  static std::vector<GlyphRect> texels(const ShapedRun& run) {
    std::vector<GlyphRect> out;
    for (const ShapedGlyph& g : run.glyphs) {
      // Glyphs without a bitmap, such as spaces, own no rectangle. Leaving them out lets a run be
      // compared with a galley, as the mixed text test does.
      if (g.image.has_page) out.push_back(g.image.slot.rect);
    }
    return out;
  }

  // Cuts each row's byte range out of the source text. An ellipsis is not part of that text, so an
  // elided row yields just the words it kept.
  static std::vector<std::string> row_texts(const Galley& galley) {
    std::vector<std::string> out;
    for (const GalleyRow& row : galley.rows) out.push_back(galley.text.substr(row.byte_start, row.byte_end - row.byte_start));
    return out;
  }

  TextEngine engine_;
};

TEST_F(TextEngineTest, LamAlefIsOneLigatureGlyph) {
  const auto run = shape("لا", "arabic", TextDirection::RightToLeft);
  ASSERT_EQ(run->glyphs.size(), 1u);
  EXPECT_EQ(run->glyphs[0].cluster, 0u);
  EXPECT_GT(run->width, 0);
}

TEST_F(TextEngineTest, ArabicWordJoinsItsLettersAndRunsRightToLeft) {
  // Seen left to right: meem (alef joins nothing after it, so meem stands
  // alone), the lam-alef ligature, initial seen.
  const auto run = shape("سلام", "arabic", TextDirection::RightToLeft);
  ASSERT_EQ(run->glyphs.size(), 3u);
  // Clusters are byte offsets and each of these letters takes two bytes: seen 0, lam 2, alef 4,
  // meem 6. The ligature carries the offset of its first letter, so 4 does not appear.
  EXPECT_EQ(run->glyphs[0].cluster, 6u);
  EXPECT_EQ(run->glyphs[1].cluster, 2u);
  EXPECT_EQ(run->glyphs[2].cluster, 0u);
  // Shapes one letter by itself to get its unjoined glyph. It returns a value, so it can use
  // EXPECT but not ASSERT, and gives 0 when there is no glyph to read.
  auto isolated = [&](const char* letter) {
    const auto one = shape(letter, "arabic", TextDirection::RightToLeft);
    EXPECT_EQ(one->glyphs.size(), 1u) << letter;
    return one->glyphs.empty() ? 0u : one->glyphs[0].glyph_id;
  };
  EXPECT_EQ(run->glyphs[0].glyph_id, isolated("م"));
  EXPECT_NE(run->glyphs[1].glyph_id, isolated("ل"));
  EXPECT_NE(run->glyphs[1].glyph_id, isolated("ا"));
  EXPECT_NE(run->glyphs[2].glyph_id, isolated("س"));
  // Placed right to left: the first letter's glyph is rightmost.
  float x = 0;
  // Advances are positive in a right-to-left run too, because the glyphs are stored as seen from
  // the left; their sum has to be the run's width.
  for (const ShapedGlyph& g : run->glyphs) {
    EXPECT_GT(g.x_advance, 0);
    x += g.x_advance;
  }
  EXPECT_FLOAT_EQ(x, run->width);
}

TEST_F(TextEngineTest, LineWithoutDirectionShapesArabicRunsRightToLeftAndTheRestLeftToRight) {
  const FontId font{20, std::string(kProportionalFamily)};
  struct Case {
    const char* text;
    TextDirection expected;
  };
  const Case cases[] = {
      {"سلام", TextDirection::RightToLeft},
      {"abc", TextDirection::LeftToRight},
      {"١٢٣", TextDirection::LeftToRight},        // Arabic-Indic digits
      {"۴۵۶", TextDirection::LeftToRight},        // extended Arabic-Indic digits
      {"١٫٥٬٢", TextDirection::LeftToRight},      // decimal and thousands separators
      {"؟سلام،", TextDirection::RightToLeft},     // Arabic punctuation is Arabic-block
  };
  for (const Case& c : cases) {
    // Forcing the opposite direction must change the images. Without this, a text that looks the
    // same both ways would pass the first check and prove nothing.
    const TextDirection other =
        c.expected == TextDirection::LeftToRight ? TextDirection::RightToLeft : TextDirection::LeftToRight;
    const auto line = engine_.layout_text_line(c.text, font, kPlaceholderColor);
    EXPECT_EQ(texels(*line), texels(*engine_.layout_text_line(c.text, font, kPlaceholderColor, c.expected))) << c.text;
    EXPECT_NE(texels(*line), texels(*engine_.layout_text_line(c.text, font, kPlaceholderColor, other))) << c.text;
  }
  // Mixed text: each run in its own direction, the runs in string order.
  const auto mixed = engine_.layout_text_line("سل ab ١٢", font, kPlaceholderColor);
  std::vector<GlyphRect> expected = texels(*shape("سل", kProportionalFamily, TextDirection::RightToLeft));
  // The Latin letters and the Arabic-Indic digits both run left to right, so they are shaped here
  // as one string after the Arabic word.
  for (const GlyphRect& r : texels(*shape(" ab ١٢", kProportionalFamily))) expected.push_back(r);
  EXPECT_EQ(texels(*mixed), expected);
}

TEST_F(TextEngineTest, JapaneseAndSimplifiedChineseGetTheirOwnFormsFromOneFace) {
  const auto ja = shape("直", "cjk", TextDirection::LeftToRight, "ja");
  const auto zh = shape("直", "cjk", TextDirection::LeftToRight, "zh-Hans");
  ASSERT_EQ(ja->glyphs.size(), 1u);
  ASSERT_EQ(zh->glyphs.size(), 1u);
  // Glyph 0 is the missing glyph in OpenType fonts, so this makes sure the Japanese form was
  // really found.
  EXPECT_NE(ja->glyphs[0].glyph_id, 0u);
  EXPECT_NE(ja->glyphs[0].glyph_id, zh->glyphs[0].glyph_id);
  // The engine's language decides for lines.
  engine_.set_language("zh-Hans");
  const auto line = engine_.layout_text_line("直", {20, "cjk"}, kPlaceholderColor);
  EXPECT_EQ(texels(*line), texels(*zh));
}

TEST_F(TextEngineTest, EachGraphemeClusterGoesWholeToTheFirstFontThatCoversIt) {
  // Noto Sans Arabic has the digits but not the combining acute accent.
  const auto digit = shape("1", "arabic-then-latin");
  ASSERT_EQ(digit->glyphs.size(), 1u);
  EXPECT_EQ(engine_.font_name(digit->glyphs[0].font), "Arabic");
  // The digit and its accent form one cluster. Arabic covers the digit but not the accent, so both
  // move on to DejaVu instead of being split between two fonts.
  const auto accented = shape("1\u0301", "arabic-then-latin");
  ASSERT_FALSE(accented->glyphs.empty());
  for (const ShapedGlyph& g : accented->glyphs) EXPECT_EQ(engine_.font_name(g.font), "DejaVu");
  // Across the fallback list within one run.
  const auto mixed = shape("a直", kProportionalFamily);
  ASSERT_EQ(mixed->glyphs.size(), 2u);
  EXPECT_EQ(engine_.font_name(mixed->glyphs[0].font), "DejaVu");
  EXPECT_EQ(engine_.font_name(mixed->glyphs[1].font), "CJK");
  // The letter before it takes one byte, so the second cluster starts at 1.
  EXPECT_EQ(mixed->glyphs[1].cluster, 1u);
}

TEST_F(TextEngineTest, ElidedArabicWordEndsInAFinalFormWithTheEllipsisAtTheParagraphsEnd) {
  const FontId font{20, "arabic"};
  const std::string word = "سلمى";
  const auto kept = shape("سل", "arabic", TextDirection::RightToLeft);  // lam final
  const auto whole = shape(word, "arabic", TextDirection::RightToLeft);  // lam medial
  const auto ellipsis = shape("\u2026", "arabic");
  ASSERT_EQ(kept->glyphs.size(), 2u);
  ASSERT_EQ(whole->glyphs.size(), 4u);
  ASSERT_EQ(whole->glyphs[2].cluster, 2u);
  // Glyphs are in order from the left, so the last letter of the two comes first. In the whole
  // word the clusters run 6, 4, 2, 0, which puts lam at index 2.
  const ShapedGlyph& final_lam = kept->glyphs[0];
  const ShapedGlyph& medial_lam = whole->glyphs[2];
  // If the font drew both forms with one glyph, the image checks below could not tell a reshaped
  // cut from a plain truncation.
  ASSERT_NE(final_lam.glyph_id, medial_lam.glyph_id);

  // Just enough for the two kept letters and the ellipsis; the next check makes sure the whole
  // word does not fit, or nothing would be elided.
  const float width = kept->width + ellipsis->width + 0.5f;
  ASSERT_LT(width, whole->width);
  // The kept word, then the ellipsis at the paragraph's end: its left when
  // it reads from the right, its right otherwise.
  const struct {
    TextDirection paragraph;
    std::size_t ellipsis_at;
    // Indices into the galley's three glyphs from the left. Right to left they are ellipsis, lam,
    // seen, so 0 and 1; left to right they are lam, seen, ellipsis, so 2 and 0.
    std::size_t lam_at;
  } cases[] = {{TextDirection::RightToLeft, 0, 1}, {TextDirection::LeftToRight, 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paragraph == TextDirection::RightToLeft ? "right to left" : "left to right");
    const auto galley = engine_.elide(word, font, kPlaceholderColor, width, c.paragraph);
    ASSERT_EQ(galley->rows.size(), 1u);
    EXPECT_TRUE(galley->elided);
    EXPECT_EQ(row_texts(*galley)[0], "سل");
    EXPECT_LE(galley->width, width);
    ASSERT_EQ(galley->glyphs.size(), 3u);
    // The kept text has to be shaped again after the cut: lam now ends the word and takes its
    // final form, not the medial one it had before the next letter.
    EXPECT_EQ(galley->glyphs[c.lam_at].texels, final_lam.image.slot.rect);
    EXPECT_NE(galley->glyphs[c.lam_at].texels, medial_lam.image.slot.rect);
    EXPECT_EQ(galley->glyphs[c.ellipsis_at].texels, ellipsis->glyphs[0].image.slot.rect);
  }
}

// Cut in typed order, shown in display order: the line looks like the
// display string (written here as it reads from the left) laid out as is.
TEST_F(TextEngineTest, ElisionCutsTheTypedEndAndShowsTheRestInDisplayOrder) {
  const FontId font{20, std::string(kProportionalFamily)};
  const std::string salam = "سلام";
  const std::string alam = "عالم";
  const std::string update = "تحديث";
  const struct {
    const char* name;
    std::string text;
    TextDirection paragraph;
    // The prefix that survives, in typed order. It equals the whole text when everything fits.
    std::string kept;
    // The same words in the order they are seen, with any ellipsis on the side where the paragraph
    // ends. For the Latin paragraph the two Arabic words swap places while "abc" stays in front.
    std::string shown;
  } cases[] = {
      {"Arabic words, right to left", salam + " " + alam + " abc", TextDirection::RightToLeft, salam + " " + alam,
       "\u2026" + alam + " " + salam},
      {"Arabic words inside Latin, left to right", "abc " + salam + " " + alam + " def", TextDirection::LeftToRight,
       "abc " + salam + " " + alam, "abc " + alam + " " + salam + "\u2026"},
      {"Latin words inside Arabic, right to left", update + " Qorvel Studio 2.4", TextDirection::RightToLeft,
       update + " Qorvel Studio", "\u2026Qorvel Studio " + update},
      {"a text that fits, right to left", update + " Qorvel", TextDirection::RightToLeft, update + " Qorvel",
       "Qorvel " + update},
  };
  // Pairs position with image, so a glyph in the wrong place fails even when the set of images is
  // right.
  auto places = [](const Galley& galley) {
    std::vector<std::pair<float, GlyphRect>> out;
    for (const PlacedGlyph& g : galley.glyphs) out.emplace_back(g.x, g.texels);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shown = engine_.layout_text_line(c.shown, font, kPlaceholderColor);
    // The width already includes the ellipsis where one is shown, so the half point is the only
    // slack and no further word can be kept.
    const float width = shown->width + 0.5f;
    const auto galley = engine_.elide(c.text, font, kPlaceholderColor, width, c.paragraph);
    ASSERT_EQ(galley->rows.size(), 1u);
    EXPECT_EQ(galley->elided, c.kept != c.text);
    EXPECT_EQ(row_texts(*galley)[0], c.kept);
    EXPECT_EQ(places(*galley), places(*shown));
    EXPECT_FLOAT_EQ(galley->width, shown->width);
  }
}

TEST_F(TextEngineTest, ElisionKeepsTextThatFitsAndCutsAtGraphemeClusters) {
  const FontId font{20, "latin"};
  const float full = engine_.measure("Hello world", font);
  // One point of slack is too little for an ellipsis as well, so this also shows that no room is
  // set aside for one when the text fits.
  const auto fits = engine_.elide("Hello world", font, kPlaceholderColor, full + 1);
  EXPECT_FALSE(fits->elided);
  EXPECT_EQ(row_texts(*fits), std::vector<std::string>{"Hello world"});

  const float cut = engine_.measure("Hello wo\u2026", font) + 0.25f;
  // The width covers "Hello wo", the ellipsis and whatever the accent measures alone. The cut has
  // to fall after the accent, not between it and its letter.
  const auto elided = engine_.elide("Hello wo\u0301rld", font, kPlaceholderColor, cut + engine_.measure("\u0301", font));
  EXPECT_TRUE(elided->elided);
  EXPECT_EQ(row_texts(*elided), std::vector<std::string>{"Hello wo\u0301"});

  // Not even the ellipsis fits in one point. No text is kept, yet the ellipsis is still drawn and
  // the row still exists.
  const auto nothing_fits = engine_.elide("Hello", font, kPlaceholderColor, 1);
  EXPECT_EQ(row_texts(*nothing_fits), std::vector<std::string>{""});
  EXPECT_EQ(nothing_fits->glyphs.size(), 1u);  // the ellipsis alone
}

TEST_F(TextEngineTest, CaretAndHitTestRoundTripOnEveryClusterBoundary) {
  struct Case {
    const char* text;
    const char* family;
    TextDirection dir;
    // Byte offsets where a caret may stand, the end included. An e with its accent takes three
    // bytes, so 1 is no boundary, and the lam-alef ligature starting at 2 leaves out 4.
    std::vector<std::size_t> boundaries;
  };
  const Case cases[] = {
      {"Hello, world", "latin", TextDirection::LeftToRight, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"e\u0301x", "latin", TextDirection::LeftToRight, {0, 3, 4}},
      {"سلام عليكم", "arabic", TextDirection::RightToLeft, {0, 2, 6, 8, 9, 11, 13, 15, 17, 19}},  // lam-alef
      {"لا", "arabic", TextDirection::RightToLeft, {0, 4}},
      {"", "latin", TextDirection::LeftToRight, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto run = shape(c.text, c.family, c.dir);
    // The end of the text is no glyph's cluster, so it is added by hand. The set also sorts the
    // offsets, which come in falling order from a right-to-left run.
    std::set<std::size_t> found{std::string_view(c.text).size()};
    for (const ShapedGlyph& g : run->glyphs) found.insert(g.cluster);
    EXPECT_EQ(std::vector<std::size_t>(found.begin(), found.end()), c.boundaries);
    // Starts beyond the edge where the first caret stands, so the first comparison holds and the
    // later ones check that carets move strictly in reading direction.
    float previous = c.dir == TextDirection::LeftToRight ? -1 : run->width + 1;
    for (std::size_t b : c.boundaries) {
      const float x = caret_x(*run, b);
      EXPECT_EQ(hit_test(*run, x), b) << "boundary " << b;
      // A small offset to the right must still give the same boundary in either direction, so hit
      // testing cannot depend on an exact match.
      EXPECT_EQ(hit_test(*run, x + 0.1f), b) << "boundary " << b;
      if (c.dir == TextDirection::LeftToRight) {
        EXPECT_GT(x, previous) << "boundary " << b;
      } else {
        EXPECT_LT(x, previous) << "boundary " << b;
      }
      if (!run->glyphs.empty()) previous = x;
    }
  }
  const auto rtl = shape("سلام", "arabic", TextDirection::RightToLeft);
  // Reading from the right, the start of the text is at the right edge and its end, byte 8, at
  // zero.
  EXPECT_FLOAT_EQ(caret_x(*rtl, 0), rtl->width);
  EXPECT_FLOAT_EQ(caret_x(*rtl, 8), 0);
  // Positions outside the run go to the nearer end: left of it is the end of the text, right of it
  // the start.
  EXPECT_EQ(hit_test(*rtl, -50), 8u);
  EXPECT_EQ(hit_test(*rtl, rtl->width + 50), 0u);
}

TEST_F(TextEngineTest, VariationAxesChangeTheShapes) {
  const std::string text = "Hamburgefonstiv";
  const float regular = shape(text, "regular")->width;
  const float bold = shape(text, "bold")->width;
  EXPECT_GT(regular, 0);
  // Both families share the same font bytes, so the widths would be equal if the axes were
  // ignored. The three percent margin keeps rounding from passing as a weight change.
  EXPECT_GT(bold, regular * 1.03f);
}

TEST_F(TextEngineTest, RepeatedFrameShapesAndRasterisesNothing) {
  const FontId font{15, std::string(kProportionalFamily)};
  // One frame with a Latin line, an Arabic line with digits and a wrapped Japanese and Latin
  // paragraph, so the repeat covers fallback and wrapping too.
  auto frame = [&] {
    engine_.begin_frame();
    engine_.layout_text_line("Update all", font, kPlaceholderColor);
    engine_.layout_text_line("تحديث الكل 12", font, kPlaceholderColor);
    engine_.layout(build_layout_job("日本語のテキスト and more words", font, kPlaceholderColor, 80));
    engine_.end_frame();
  };
  frame();
  // A copy, not a reference, so the later frames can be compared with the state after the first.
  const TextCounters first = engine_.counters();
  EXPECT_GT(first.runs_shaped, 3u);
  EXPECT_GT(first.glyphs_rasterised, 20u);
  frame();
  EXPECT_EQ(engine_.counters().runs_shaped, first.runs_shaped);
  EXPECT_EQ(engine_.counters().glyphs_rasterised, first.glyphs_rasterised);

  // A new density shapes and rasterises again, at its own pixel size.
  engine_.set_pixels_per_point(2);
  EXPECT_EQ(engine_.cached_runs(), 0u);
  EXPECT_EQ(engine_.pages().size(), 0u);
  frame();
  // The counters go on counting through a cache reset, so shaping the same frame again doubles the
  // number of runs.
  EXPECT_EQ(engine_.counters().runs_shaped, 2 * first.runs_shaped);
  EXPECT_GT(engine_.counters().glyphs_rasterised, first.glyphs_rasterised);

  engine_.set_fonts(test_fonts());
  EXPECT_EQ(engine_.cached_runs(), 0u);
  EXPECT_EQ(engine_.pages().size(), 0u);
}

TEST_F(TextEngineTest, FontsAndDensityGivenInsideAFrameApplyWhenItEnds) {
  engine_.begin_frame();
  const auto before = engine_.layout_text_line("abc", {20, "latin"}, kPlaceholderColor);
  // Kept as a value to compare with after the pending changes have been handed over.
  const GlyphRect texels = before->glyphs[0].texels;
  FontDefinitions arabic_only = test_fonts();
  // Pointing the same family name at another font makes it visible which definitions are in force.
  arabic_only.families["latin"] = {"Arabic"};
  engine_.set_fonts(std::move(arabic_only));
  engine_.set_pixels_per_point(2);
  // The frame goes on with what it painted so far.
  EXPECT_EQ(engine_.pixels_per_point(), 1);
  ASSERT_EQ(engine_.pages().size(), 1u);
  // Laid out after both calls, yet the image has to be the old one: rectangles already handed out
  // in this frame refer to the current page.
  EXPECT_EQ(engine_.layout_text_line("abc", {20, "latin"}, kPlaceholderColor)->glyphs[0].texels, texels);
  engine_.end_frame();
  EXPECT_EQ(engine_.pixels_per_point(), 2);
  EXPECT_EQ(engine_.pages().size(), 0u);
  EXPECT_EQ(engine_.cached_runs(), 0u);
  // A digit, because the Arabic font covers it; the font name then shows that the new definitions
  // took effect.
  const auto run = engine_.shape("1", "latin", 20, "en", TextDirection::LeftToRight);
  ASSERT_EQ(run->glyphs.size(), 1u);
  EXPECT_EQ(engine_.font_name(run->glyphs[0].font), "Arabic");
}

TEST_F(TextEngineTest, RunUnusedFor120FramesIsDropped) {
  shape("kept", "latin");
  shape("used", "latin");
  // Ends the frame in which both runs were used; the unused frames of "kept" are counted from
  // here.
  engine_.end_frame();
  ASSERT_EQ(engine_.cached_runs(), 2u);
  for (int frame = 1; frame < 120; ++frame) {
    engine_.begin_frame();
    // Used again in frames 50 and 100, so this run is only 20 frames old when the other one
    // reaches 120.
    if (frame % 50 == 0) shape("used", "latin");
    engine_.end_frame();
  }
  EXPECT_EQ(engine_.cached_runs(), 2u);  // 119 frames without "kept"
  // The 120th frame without "kept", which is the one that drops it.
  engine_.begin_frame();
  engine_.end_frame();
  EXPECT_EQ(engine_.cached_runs(), 1u);
  const auto shaped = engine_.counters().runs_shaped;
  engine_.begin_frame();
  shape("used", "latin");
  // An unchanged counter shows that "used" came from the cache; the next run has to be shaped
  // again.
  EXPECT_EQ(engine_.counters().runs_shaped, shaped);
  shape("kept", "latin");
  EXPECT_EQ(engine_.counters().runs_shaped, shaped + 1);
}

// Bounds of about two entries: a frame may hold more until it ends, when
// the least recently used go first.
TEST_F(TextEngineTest, EntriesUsedInAFrameOutliveTheByteBoundsUntilItEnds) {
  engine_.begin_frame();
  shape("aaaaa", "latin");
  // The size of one cached run, taken while it is the only one. The other words also have five
  // letters, so they are expected to take about as much.
  const std::size_t run_bytes = engine_.cached_run_bytes();
  engine_.end_frame();
  constexpr std::size_t kLayoutBytes = 1000;
  // Two and a half entries: two fit with room for bookkeeping and a third goes over. For layouts
  // that is 2500 bytes against 1000 each.
  engine_.set_cache_bounds({.run_bytes = run_bytes * 5 / 2, .layout_bytes = kLayoutBytes * 5 / 2});
  // Hands the engine the only owning pointer and returns a weak one, so expired() shows directly
  // whether the entry was dropped.
  const auto keep = [&](std::string_view key) {
    auto value = std::make_shared<const int>(0);
    std::weak_ptr<const int> watch = value;
    engine_.keep_layout(key, std::move(value), kLayoutBytes);
    return watch;
  };

  engine_.begin_frame();
  shape("bbbbb", "latin");
  shape("ccccc", "latin");
  const auto a = keep("a");
  const auto b = keep("b");
  const auto c = keep("c");
  // Three runs are held although the bound fits two, because entries used in an open frame are not
  // evicted.
  EXPECT_EQ(engine_.cached_runs(), 3u);
  EXPECT_FALSE(a.expired());
  EXPECT_GT(engine_.cached_layout_bytes(), 3 * kLayoutBytes);
  engine_.end_frame();
  EXPECT_EQ(engine_.cached_runs(), 2u);
  // "a" is the oldest of the three layouts kept in this frame, and dropping it is enough to get
  // back under the bound.
  EXPECT_TRUE(a.expired());
  EXPECT_FALSE(b.expired());
  EXPECT_LE(engine_.cached_run_bytes(), run_bytes * 5 / 2);
  EXPECT_LE(engine_.cached_layout_bytes(), kLayoutBytes * 5 / 2);

  // "b" used again outlives "c"; what the frame keeps stays until it ends.
  engine_.begin_frame();
  EXPECT_EQ(engine_.find_layout("a"), nullptr);
  // The lookup itself counts as use. It moves "b" ahead of "c", so "c" is the one to go when "d"
  // puts the cache over its bound.
  EXPECT_NE(engine_.find_layout("b"), nullptr);
  const auto d = keep("d");
  const auto shaped = engine_.counters().runs_shaped;
  shape("aaaaa", "latin");
  shape("ccccc", "latin");
  EXPECT_EQ(engine_.counters().runs_shaped, shaped + 1);  // "aaaaa" went, "ccccc" stayed
  EXPECT_FALSE(c.expired());
  EXPECT_EQ(engine_.cached_layouts(), 3u);
  engine_.end_frame();
  EXPECT_TRUE(c.expired());
  EXPECT_FALSE(b.expired());
  EXPECT_FALSE(d.expired());
  engine_.begin_frame();
  shape("ccccc", "latin");
  shape("aaaaa", "latin");
  // Both runs are still cached, so shaping them adds nothing to the counter.
  EXPECT_EQ(engine_.counters().runs_shaped, shaped + 1);  // "bbbbb" went instead
  engine_.end_frame();
}

TEST_F(TextEngineTest, WrapsAtLineBreakOpportunities) {
  const FontId font{16, "latin"};
  auto w = [&](const char* text) { return engine_.measure(text, font); };
  struct Case {
    const char* name;
    std::string text;
    // Most widths are a measured piece of text plus one point: enough for that piece to fit, too
    // little for another word.
    float width;
    // The row texts leave out the spaces at which a row broke. A line feed at the end opens one
    // more, empty row, so the text with three of them has four rows.
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"no wrap width", "aaa bbb ccc", kInfinity, {"aaa bbb ccc"}},
      {"two words fit", "aaa bbb ccc", w("aaa bbb") + 1, {"aaa bbb", "ccc"}},
      {"narrow wraps every word", "aaa bbb ccc", w("aaa") + 1, {"aaa", "bbb", "ccc"}},
      {"narrower than any word", "aaa bbb ccc", 1, {"aaa", "bbb", "ccc"}},
      {"over-wide word on its own row", "tiny overwideword tiny", w("tiny") + 1, {"tiny", "overwideword", "tiny"}},
      {"spaces only", "     ", 10, {""}},
      {"empty text", "", 10, {""}},
      {"line feeds start rows", "aaa\n\nbbb\n", kInfinity, {"aaa", "", "bbb", ""}},
      {"hyphen is an opportunity", "well-known", w("well-") + 1, {"well-", "known"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto galley = engine_.layout(build_layout_job(c.text, font, kPlaceholderColor, c.width));
    EXPECT_EQ(row_texts(*galley), c.rows);
    // Rows stack without gaps: each top is the sum of the heights above it, and the galley's
    // height is the full sum.
    float height = 0;
    for (const GalleyRow& row : galley->rows) {
      EXPECT_FLOAT_EQ(row.top, height);
      EXPECT_GT(row.height, 0);
      height += row.height;
    }
    EXPECT_FLOAT_EQ(galley->height, height);
  }
  const auto overflow = engine_.layout(build_layout_job("tiny overwideword tiny", font, kPlaceholderColor, w("tiny") + 1));
  // A word wider than the wrap width is not broken. Its row overflows, and the galley's width
  // follows the widest row beyond the limit.
  EXPECT_FLOAT_EQ(overflow->rows[1].width, w("overwideword"));
  EXPECT_FLOAT_EQ(overflow->width, w("overwideword"));
  const auto spaces = engine_.layout(build_layout_job("     ", font, kPlaceholderColor, 10));
  EXPECT_EQ(spaces->rows[0].width, 0);
  EXPECT_TRUE(spaces->glyphs.empty());
}

TEST_F(TextEngineTest, AnUnwrappedLineKeepsTheSpacesItEndsInAndAWrappedRowDropsThem) {
  const FontId font{16, "latin"};
  // The width of one space, taken as a difference so that it does not depend on how a space at the
  // end of a line is measured.
  const float space = engine_.measure("a a", font) - engine_.measure("aa", font);
  ASSERT_GT(space, 1);
  EXPECT_NEAR(engine_.measure(" / ", font), engine_.measure(" /", font) + space, 0.01f);
  const auto line = engine_.layout_text_line("ab  ", font, kPlaceholderColor);
  EXPECT_NEAR(line->width, engine_.measure("ab", font) + 2 * space, 0.01f);
  EXPECT_EQ(row_texts(*line), std::vector<std::string>{"ab  "});
  // The text fits easily in 1000 points, so the finite wrap width alone makes the row drop its
  // last spaces.
  const auto wrapped = engine_.layout(build_layout_job("ab  ", font, kPlaceholderColor, 1000));
  EXPECT_FLOAT_EQ(wrapped->width, engine_.measure("ab", font));
  EXPECT_EQ(row_texts(*wrapped), std::vector<std::string>{"ab"});
}

TEST_F(TextEngineTest, RowLimitEndsTheLastRowWithTheOverflowCharacter) {
  const FontId font{16, "latin"};
  // Room for two words a row, so the five words need three rows and a limit of two has to cut.
  const float width = engine_.measure("aaa bbb", font) + 1;
  LayoutJob job = build_layout_job("aaa bbb ccc ddd eee", font, kPlaceholderColor, width);
  job.max_rows = 2;
  const auto galley = engine_.layout(job);
  ASSERT_EQ(galley->rows.size(), 2u);
  EXPECT_TRUE(galley->elided);
  EXPECT_FALSE(galley->rows[0].elided);
  EXPECT_TRUE(galley->rows[1].elided);
  EXPECT_LE(galley->rows[1].width, width);
  EXPECT_EQ(row_texts(*galley)[0], "aaa bbb");
  const std::string last = row_texts(*galley)[1];
  // Tests for a prefix. How much stays after "ccc" depends on the width of the ellipsis, so only
  // the start is fixed here.
  EXPECT_EQ(last.rfind("ccc", 0), 0u) << last;
  // The ellipsis counts towards the row's width but is missing from its text, so it is added back
  // before measuring.
  EXPECT_FLOAT_EQ(galley->rows[1].width, engine_.measure(last + "\u2026", font));

  // With a third row allowed everything fits, so the flag follows the actual cut and not the mere
  // presence of a limit.
  job.max_rows = 3;
  EXPECT_FALSE(engine_.layout(job)->elided);
}

TEST_F(TextEngineTest, SectionsKeepTheirFontColourAndLetterSpacing) {
  const Color32 red{200, 0, 0, 255};
  const Color32 half_blue{0, 0, 100, 128};
  LayoutJob job;
  job.text = "abc直";
  // Section bounds are byte offsets: the Latin letters are bytes 0 to 3 and the ideograph's three
  // bytes are 3 to 6.
  job.sections.push_back({0, 3, {{16, "latin"}, red, 2}});
  job.sections.push_back({3, job.text.size(), {{24, "cjk"}, half_blue, 0}});
  const auto galley = engine_.layout(job);
  ASSERT_EQ(galley->glyphs.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(galley->glyphs[i].color, red);
  EXPECT_EQ(galley->glyphs[3].color, half_blue);
  const float latin = shape("abc", "latin")->width;  // at 20: only the ratio is used
  // Letter spacing follows each of the three Latin glyphs, the last one included, which makes 3 *
  // 2 = 6 points.
  EXPECT_NEAR(galley->rows[0].width, latin * 16 / 20 + 3 * 2 + engine_.measure("直", {24, "cjk"}), 0.05f);
  // The row is as high as its tallest run.
  EXPECT_FLOAT_EQ(galley->rows[0].height, engine_.layout_text_line("直", {24, "cjk"}, red)->height);
}

TEST_F(TextEngineTest, RowHeightGapAddsFourPointsBetweenTheEmptyRowsOfTwoFonts) {
  const FontId large{28, "latin"};
  const FontId small{13, "cjk"};
  // Empty text still gives one row with the line height of its font, which is more than the font
  // size.
  const float a = engine_.layout_text_line("", large, kPlaceholderColor)->height;
  const float b = engine_.layout_text_line("", small, kPlaceholderColor)->height;
  EXPECT_GT(a, 28);
  EXPECT_GT(b, 13);
  EXPECT_FLOAT_EQ(measure_row_height_gap(engine_, large, small), a + 4 + b);
}

TEST_F(TextEngineTest, BuildLayoutJobIsOneSectionWrappedWithAnEllipsis) {
  // No family called "medium" is loaded; building a job only records the name and needs no engine.
  const LayoutJob job = build_layout_job("some text", {13, "medium"}, Color32{1, 2, 3, 4}, 120);
  EXPECT_EQ(job.text, "some text");
  ASSERT_EQ(job.sections.size(), 1u);
  EXPECT_EQ(job.sections[0].byte_start, 0u);
  EXPECT_EQ(job.sections[0].byte_end, 9u);
  EXPECT_EQ(job.sections[0].format.font, (FontId{13, "medium"}));
  EXPECT_EQ(job.sections[0].format.color, (Color32{1, 2, 3, 4}));
  EXPECT_EQ(job.sections[0].format.letter_spacing, 0);
  EXPECT_EQ(job.wrap_width, 120);
  // No row limit unless the caller sets one, so the overflow character is there but unused until
  // then.
  EXPECT_EQ(job.max_rows, std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(job.overflow_character, "\u2026");
}

TEST_F(TextEngineTest, FontTweakScalesAndMovesItsGlyphs) {
  FontDefinitions defs = test_fonts();
  auto add = [&](const char* name, FontTweak tweak) {
    // Copies the entry but shares the font bytes, so setting the tweak leaves the plain DejaVu
    // entry as it was for comparison.
    auto data = std::make_shared<FontData>(*defs.font_data["DejaVu"]);
    data->tweak = tweak;
    defs.font_data[name] = data;
    defs.families[name] = {name};
  };
  add("scaled", {1.5f, 0, 0});
  add("scaled-lower", {1.5f, 0.25f, 2});  // a quarter of its 30 points, and 2 points, lower
  engine_.set_fonts(std::move(defs));
  const auto plain = engine_.layout_text_line("H", {20, "latin"}, kPlaceholderColor);
  const auto scaled = engine_.layout_text_line("H", {20, "scaled"}, kPlaceholderColor);
  const auto lower = engine_.layout_text_line("H", {20, "scaled-lower"}, kPlaceholderColor);
  ASSERT_EQ(plain->glyphs.size(), 1u);
  ASSERT_EQ(scaled->glyphs.size(), 1u);
  ASSERT_EQ(lower->glyphs.size(), 1u);
  EXPECT_NEAR(scaled->width, plain->width * 1.5f, 0.1f);
  EXPECT_NEAR(scaled->height, plain->height * 1.5f, 0.1f);
  // Looser than the checks above, because glyph bitmaps have whole pixel sizes and each height may
  // be rounded.
  EXPECT_NEAR(scaled->glyphs[0].height, plain->glyphs[0].height * 1.5f, 1.0f);
  // The shift is 0.25 of the scaled size, 20 * 1.5 = 30, plus 2 points: 9.5 in all. It is positive
  // because y grows downwards.
  EXPECT_FLOAT_EQ(lower->glyphs[0].y - scaled->glyphs[0].y, 0.25f * 30 + 2);
  EXPECT_FLOAT_EQ(lower->glyphs[0].x, scaled->glyphs[0].x);
}

TEST_F(TextEngineTest, IllFormedBytesShapeAsReplacementCharactersAtTheirOffsets) {
  // The literal is split because a hex escape takes in all hex digits that follow, and b is one of
  // them.
  const auto run = shape("a\xff" "b", "latin");
  ASSERT_EQ(run->glyphs.size(), 3u);
  EXPECT_EQ(run->glyphs[1].cluster, 1u);
  EXPECT_EQ(run->glyphs[2].cluster, 2u);
  // The bad byte stands for one replacement character but keeps its own length of one, so the next
  // cluster is 2 and offsets still index the original bytes.
  EXPECT_EQ(run->glyphs[1].glyph_id, shape("\uFFFD", "latin")->glyphs[0].glyph_id);
}

TEST_F(TextEngineTest, UnreadableFontIsLeftOutAndAnUnknownFamilyFallsBackToProportional) {
  // Bytes that do not form a font. The span points into the object's own vector, so it is valid
  // for as long as the object lives.
  struct Junk : FontBytes {
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(64, 0x5A);
    std::span<const std::uint8_t> bytes() const override { return data; }
  };
  FontDefinitions defs = test_fonts();
  defs.font_data["Junk"] = font(std::make_shared<Junk>());
  // Junk comes first, so the text can only reach DejaVu if the unreadable font is passed over.
  defs.families[std::string(kProportionalFamily)] = {"Junk", "DejaVu"};
  engine_.set_fonts(std::move(defs));
  const auto run = engine_.shape("a", "no such family", 20, "en", TextDirection::LeftToRight);
  ASSERT_EQ(run->glyphs.size(), 1u);
  EXPECT_EQ(engine_.font_name(run->glyphs[0].font), "DejaVu");
}

TEST(GlyphPagesTest, PacksBitmapsWithoutOverlapAndTracksTheDirtyRectangle) {
  GlyphPages pages;
  std::vector<GlyphSlot> slots;
  std::vector<std::vector<std::uint8_t>> bitmaps;
  for (int i = 0; i < 40; ++i) {
    // Widths cycle through 10 to 64 and heights through 12 to 56, with periods 7 and 5, so 35
    // different sizes come in mixed order.
    const int w = 10 + i % 7 * 9;
    const int h = 12 + i % 5 * 11;
    std::vector<std::uint8_t> bitmap(static_cast<std::size_t>(w * h));
    // Values run from 1 to 250 and start at another point for each bitmap, so a texel that is
    // shifted or left at zero shows up.
    for (std::size_t k = 0; k < bitmap.size(); ++k) bitmap[k] = static_cast<std::uint8_t>(1 + (k + i) % 250);
    auto slot = pages.add(w, h, bitmap.data(), w);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->rect.x1 - slot->rect.x0, w);
    EXPECT_EQ(slot->rect.y1 - slot->rect.y0, h);
    slots.push_back(*slot);
    bitmaps.push_back(std::move(bitmap));
  }
  ASSERT_EQ(pages.size(), 1u);
  GlyphRect all = slots[0].rect;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const GlyphRect& r = slots[i].rect;
    // Grows to the union of all slots, which is what the dirty rectangle must cover after these
    // additions.
    all = {std::min(all.x0, r.x0), std::min(all.y0, r.y0), std::max(all.x1, r.x1), std::max(all.y1, r.y1)};
    for (std::size_t j = 0; j < i; ++j) {
      const GlyphRect& o = slots[j].rect;
      // The upper bounds are exclusive, so a slot ending at 10 and one starting at 10 would touch.
      // The strict comparison demands at least one free texel between them.
      const bool apart = r.x1 < o.x0 || o.x1 < r.x0 || r.y1 < o.y0 || o.y1 < r.y0;  // a texel between
      EXPECT_TRUE(apart) << i << " and " << j;
    }
    const int w = r.x1 - r.x0;
    for (int y = r.y0; y < r.y1; ++y) {
      for (int x = r.x0; x < r.x1; ++x) {
        // Pages are stored row by row, kSize texels wide, while the source bitmap is packed at its
        // own width w.
        ASSERT_EQ(pages.page(0).pixels()[static_cast<std::size_t>(y) * GlyphPage::kSize + x],
                  bitmaps[i][static_cast<std::size_t>((y - r.y0) * w + (x - r.x0))]);
      }
    }
  }
  EXPECT_EQ(pages.page(0).dirty(), all);
  pages.page(0).mark_uploaded();
  EXPECT_TRUE(pages.page(0).dirty().empty());
  const std::uint8_t one = 9;
  const auto next = pages.add(1, 1, &one, 1);
  ASSERT_TRUE(next);
  // Exactly the new slot: the earlier area must not come back once it has been marked as uploaded.
  EXPECT_EQ(pages.page(0).dirty(), next->rect);
}

TEST(GlyphPagesTest, OpensANewPageWhenFullAndRefusesWhatNoPageHolds) {
  GlyphPages pages;
  const std::vector<std::uint8_t> big(500 * 500, 7);
  // Four of these fit on the first page, so the fifth has to open a second one.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(pages.add(500, 500, big.data(), 500)->page, 0u);
  const auto fifth = pages.add(500, 500, big.data(), 500);
  ASSERT_TRUE(fifth);
  EXPECT_EQ(fifth->page, 1u);
  EXPECT_EQ(pages.size(), 2u);
  const std::vector<std::uint8_t> huge(1024 * 4, 1);
  // Only four rows high, so it is the width that no page can hold; the request is refused instead
  // of opening another page.
  EXPECT_FALSE(pages.add(1024, 4, huge.data(), 1024));
  // An empty bitmap gets no slot either.
  EXPECT_FALSE(pages.add(0, 4, huge.data(), 0));
  const auto generation = pages.generation();
  pages.clear();
  EXPECT_EQ(pages.size(), 0u);
  // Clearing changes the generation, so whoever holds a slot from before can tell that it no
  // longer refers to a valid page.
  EXPECT_NE(pages.generation(), generation);
}

}  // namespace
}  // namespace qo::ui
