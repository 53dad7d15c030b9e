/*
 * Checks the vocabulary parser on small handmade texts, then the built-in text through the same
 * parser, and last the shared load. Expected strings are in normalised form, since the parser
 * normalises each piece: lower case, no punctuation, Arabic letter forms folded. The built-in rows
 * are compared by index with a list of their first columns, so adding, removing or moving a row
 * means changing that list, its size and the row numbers used further down.
 */
#include "qorvel/qorvel-search/vocabulary.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qorvel/qorvel-search/normalize.h"

namespace qo::search {
namespace {

using Texts = std::vector<std::string>;

// The terms start with a copy of the labels and the aliases follow, so "save" and "save as" occur
// twice; repeats are not merged.
TEST(ParseVocabulary, ReadsThreeTabSeparatedColumnsOfNormalisedPieces) {
  const auto rows = parse_vocabulary("Save|Save As\t save|save as|write file\tحفظ|حفظ باسم\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].labels, (Texts{"save", "save as"}));
  EXPECT_EQ(rows[0].terms, (Texts{"save", "save as", "save", "save as", "write file", "حفظ", "حفظ باسم"}));
}

// The line of two tabs does have three columns, but counts as blank and gives no row. The "#"
// after a space does not start a comment, since only the first byte is tested; normalising then
// removes it from the label.
TEST(ParseVocabulary, SkipsCommentsBlankLinesAndWrongColumnCounts) {
  const std::string text =
      "# comment\ta\tb\n"
      "   \n"
      "\t\t\n"
      "\xC2\xA0\t\t\n"  // no-break space and tabs: white space only
      "two\tcolumns\n"
      "four\tcolumns\there\tx\n"
      "Crop\tcrop\tقص\r\n"
      " #Not a comment\tx\ty\n"
      "\n"
      "Last\tno\tline feed";
  const auto rows = parse_vocabulary(text);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].labels, (Texts{"crop"}));
  EXPECT_EQ(rows[0].terms, (Texts{"crop", "crop", "قص"}));  // the carriage return is gone
  EXPECT_EQ(rows[1].labels, (Texts{"not a comment"}));
  EXPECT_EQ(rows[2].terms, (Texts{"last", "no", "line feed"}));
}

// "°" and "!" normalise to nothing, which empties the label column but does not discard the row:
// its aliases are still kept as terms.
TEST(ParseVocabulary, KeepsARowWithoutLabelsAndDropsEmptyPieces) {
  const auto rows = parse_vocabulary("°|!\ta||b|\t|ج\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].labels.empty());
  EXPECT_EQ(rows[0].terms, (Texts{"a", "b", "ج"}));
}

// The first column of each built-in row, in row order and as written before normalising. An entry
// too many fails to compile; one too few leaves an empty view at the end, which parses to no row
// and fails the size check in the test below.
constexpr std::array<std::string_view, 83> kFirstColumns = {
    "Brush Tool",
    "Paint Bucket Tool|Paint Bucket",
    "Crop Tool|Crop",
    "Gaussian Blur",
    "Blur Tool|Blur",
    "Eraser Tool",
    "Horizontal Type Tool|Type Tool|Type",
    "Vertical Type Tool",
    "Color|Colour|Color Panel",
    "Layers|Layers Panel",
    "Image Size",
    "Canvas Size",
    "Rotate View Tool|Rotate View",
    "Rotate 180°|180°",
    "Move Tool",
    "Pencil Tool",
    "Gradient Tool|Gradient",
    "Eyedropper Tool",
    "Color Sampler Tool",
    "Zoom Tool|Zoom",
    "Hand Tool",
    "Rectangular Marquee Tool",
    "Elliptical Marquee Tool",
    "Lasso Tool",
    "Polygonal Lasso Tool",
    "Magnetic Lasso Tool",
    "Magic Wand Tool",
    "Quick Selection Tool",
    "Object Selection Tool",
    "Pen Tool",
    "Freeform Pen Tool",
    "Curvature Pen Tool",
    "Rectangle Tool",
    "Ellipse Tool",
    "Triangle Tool",
    "Polygon Tool",
    "Line Tool",
    "Custom Shape Tool",
    "Clone Stamp Tool",
    "Healing Brush Tool",
    "Spot Healing Brush Tool",
    "Remove Tool",
    "Patch Tool",
    "Sharpen Tool|Sharpen",
    "Smudge Tool",
    "Dodge Tool",
    "Burn Tool",
    "Sponge Tool",
    "Undo",
    "Redo",
    "Open|Open File",
    "Save|Save As",
    "Export|Export As|Quick Export as PNG",
    "New|New Document",
    "Copy",
    "Paste",
    "Cut",
    "Brightness/Contrast",
    "Hue/Saturation",
    "Levels",
    "Curves",
    "Black & White",
    "Invert|Inverse Selection",
    "Motion Blur",
    "Radial Blur",
    "Add Noise",
    "Reduce Noise",
    "History|History Panel",
    "Actions|Actions Panel",
    "Properties|Properties Panel",
    "Character|Character Panel",
    "Paragraph|Paragraph Panel",
    "Glyphs|Glyphs Panel",
    "Navigator|Navigator Panel",
    "Histogram|Histogram Panel",
    "Paths|Paths Panel",
    "Channels|Channels Panel",
    "Preferences|Settings",
    "Flip Horizontal",
    "Flip Vertical",
    "Flatten Image",
    "Merge Layers",
    "Duplicate Layer",
};

TEST(SearchVocabulary, HoldsTheEightyThreeRowsByTheirFirstColumnsInOrder) {
  ASSERT_TRUE(SEARCH_VOCABULARY.starts_with(
      "# Canonical English labels (| separated)\tEnglish aliases (| separated)\tArabic aliases (logical order)\n"
      "# Vocabulary only; adapters decide which tools and commands actually exist.\n"));
  EXPECT_TRUE(SEARCH_VOCABULARY.ends_with("\n"));
  const auto rows = parse_vocabulary(SEARCH_VOCABULARY);
  ASSERT_EQ(rows.size(), kFirstColumns.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Two empty columns complete the row, so the expected labels go through the same splitting and
    // normalising as the real ones.
    const auto expected = parse_vocabulary(std::string(kFirstColumns[i]) + "\t\t\n");
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(rows[i].labels, expected[0].labels) << kFirstColumns[i];
    // Every row carries synonyms besides its labels, in English and in Arabic.
    EXPECT_GT(rows[i].terms.size(), rows[i].labels.size()) << kFirstColumns[i];
  }
}

TEST(SearchVocabulary, TheRowsGivenInFullReadAsWritten) {
  const auto rows = parse_vocabulary(SEARCH_VOCABULARY);
  ASSERT_EQ(rows.size(), 83u);
  EXPECT_EQ(rows[0].terms, (Texts{"brush tool", "brush", "paintbrush", "painting", "فرشاه", "الفرشاه", "اداه الفرشاه",
                                  "رسم بالفرشاه"}));
  EXPECT_EQ(rows[6].labels, (Texts{"horizontal type tool", "type tool", "type"}));
  // The degree sign is dropped, so "180°" becomes the bare label "180".
  EXPECT_EQ(rows[13].labels, (Texts{"rotate 180", "180"}));
  // "rotate 180" stands twice because an alias normalises to the same text as the label; the same
  // happens among the Arabic aliases.
  EXPECT_EQ(rows[13].terms,
            (Texts{"rotate 180", "180", "rotate 180", "half turn", "تدوير 180", "تدوير 180", "نصف دوره"}));
  // The ampersand only separates words, so it leaves a single space.
  EXPECT_EQ(rows[61].labels, (Texts{"black white"}));
}

TEST(VocabularyThreads, ConcurrentFirstCallersShareOneParse) {
  std::array<const std::vector<VocabularyRow>*, 4> seen{};
  {
    // The inner block joins the threads when it ends, so the slots are read only after each has
    // been written. Each thread writes its own slot, which needs no lock.
    std::vector<std::jthread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &load_search_vocabulary(); });
  }
  for (const auto* rows : seen) EXPECT_EQ(rows, seen[0]);
  EXPECT_EQ(seen[0]->size(), 83u);
  // The other tests call parse_vocabulary directly, which is not counted, so the number is 1
  // whichever test runs first.
  EXPECT_EQ(search_vocabulary_parses(), 1u);
}

}  // namespace
}  // namespace qo::search
