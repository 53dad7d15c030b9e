/*
 * Checks which scripts the font prober reports, where a script counts as covered when the face
 * maps all of its sample characters. Fonts are assembled in memory from cmap subtables, wrapped as
 * a single face or a collection, handed to probe_font_face or probe_font_faces, and the result is
 * compared with a list of scripts in enum order. Two tests use collections with inflated counts to
 * bound the cost. The last two probe installed fonts and compare with fontconfig's character sets,
 * obtained through fc_query_charsets and scripts_in.
 */
#include "qorvel-machine/font_coverage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/child_process.h"
#include "base/stored_file.h"
#include "qorvel-machine/tests/font_builder.h"

namespace qo::machine {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using S = SampleScript;
namespace fs = std::filesystem;

const std::vector<CodeRange> kLatin = {{U'A', U'Z'}, {U'a', U'z'}};
const std::vector<CodeRange> kArabic = {{0x0621, 0x063A}, {0x0641, 0x064A}};

TEST(SampleCharacters, HoldTheDocumentedCounts) {
  // One entry per script, in enum order, since the index is cast to the enum. The loop runs to
  // kSampleScriptCount, so a new script needs its count here and in the total.
  const std::size_t counts[] = {52, 36, 27, 49, 64, 38, 33, 53, 32, 30, 46, 16, 56, 17};
  std::size_t total = 0;
  for (std::size_t i = 0; i < kSampleScriptCount; ++i) {
    EXPECT_EQ(sample_characters(static_cast<S>(i)).size(), counts[i]) << i;
    total += sample_characters(static_cast<S>(i)).size();
  }
  EXPECT_EQ(total, 549u);
  // U+03A2 is unassigned in Unicode, as are the Bengali gaps below. If a sample contained such a
  // code point, a font that rightly leaves it out could not count as covering the script.
  const auto greek = sample_characters(S::Greek);
  EXPECT_EQ(std::count(greek.begin(), greek.end(), U'\u03A2'), 0);
  const auto bengali = sample_characters(S::Bengali);
  for (char32_t gap : {0x09A9, 0x09B1, 0x09B3, 0x09B4, 0x09B5}) {
    EXPECT_EQ(std::count(bengali.begin(), bengali.end(), gap), 0);
  }
}

TEST(FontFace, CoverageFollowsTheUnicodeSubtablesOfEachFormat) {
  // 122 - 65 + 1 = 58 entries, including the six signs between 'Z' and 'a', because formats 6 and
  // 10 map one unbroken run. Glyph 5 is arbitrary; what matters is that it is not 0.
  std::vector<std::uint16_t> latin_glyphs(U'z' - U'A' + 1, 5);
  std::vector<std::uint16_t> latin_gap = latin_glyphs;
  // Index 97 - 65 = 32 is 'a'. Glyph 0 means missing, so this one hole takes the whole Latin
  // script away.
  latin_gap[U'a' - U'A'] = 0;
  // Numbers such as 3/1 in the names are the platform and encoding ids of the subtable. A case
  // expecting no scripts either uses a pair or format that does not count, or leaves at least one
  // sample character unmapped.
  const struct {
    std::string name;
    std::vector<Subtable> cmap;
    std::vector<S> scripts;
  } cases[] = {
      {"3/1 format 4", {{3, 1, format4(kLatin)}}, {S::Latin}},
      {"format 4 through its glyph array", {{3, 1, format4(kLatin, true)}}, {S::Latin}},
      {"glyph array entry 0 is no glyph", {{3, 1, format4(kLatin, true, U'q')}}, {}},
      {"0/3 format 4", {{0, 3, format4(kLatin)}}, {S::Latin}},
      {"3/10 format 12", {{3, 10, format12(kLatin)}}, {S::Latin}},
      {"3/10 format 13", {{3, 10, format12(kLatin, 13)}}, {S::Latin}},
      {"3/10 only counts in formats 12 and 13", {{3, 10, format4(kLatin)}}, {}},
      {"a Macintosh subtable is not Unicode", {{1, 0, format0(kLatin)}}, {}},
      {"3/0 symbol is not Unicode", {{3, 0, format4(kLatin)}}, {}},
      {"0/3 format 0", {{0, 3, format0(kLatin)}}, {S::Latin}},
      {"format 0 zero entry", {{0, 3, format0(kLatin, U'Q')}}, {}},
      {"format 2", {{0, 3, format2(kLatin)}}, {S::Latin}},
      {"format 6", {{3, 1, format6(U'A', latin_glyphs)}}, {S::Latin}},
      {"format 6 with a gap", {{3, 1, format6(U'A', latin_gap)}}, {}},
      {"format 10", {{0, 4, format10(U'A', latin_glyphs)}}, {S::Latin}},
      {"format 8 never maps", {{0, 4, unreadable_format(8)}}, {}},
      {"format 14 never maps", {{0, 5, unreadable_format(14)}}, {}},
      // Each character goes through the subtables in order until one maps it.
      {"split over two subtables", {{3, 1, format4({{U'A', U'Z'}})}, {0, 4, format12({{U'a', U'z'}})}},
       {S::Latin}},
      {"Latin and Arabic", {{3, 10, format12({{U'A', U'Z'}, {U'a', U'z'}, {0x0621, 0x064A}})}},
       {S::Latin, S::Arabic}},
      {"one Arabic letter short", {{3, 10, format12({{0x0621, 0x0639}, {0x0641, 0x064A}})}}, {}},
      {"Greek needs no U+03A2", {{3, 1, format4({{0x0391, 0x03A1}, {0x03A3, 0x03A9}, {0x03B1, 0x03C9}})}},
       {S::Greek}},
      {"empty map", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto face = probe_font_face(font_with(c.cmap), 0);
    ASSERT_TRUE(face) << face.error();
    EXPECT_EQ(face->face_index, 0u);
    EXPECT_EQ(face->scripts, c.scripts);
  }
}

TEST(FontFace, AFaceWithoutCmapCoversNothingButOpens) {
  // These three tables are what a face needs to open. The cmap decides coverage alone, so its
  // absence gives an empty list and not an error.
  const auto face = probe_font_face(sfnt({{"head", head_table()}, {"hhea", hhea_table()}, {"maxp", maxp_table()}}), 0);
  ASSERT_TRUE(face);
  EXPECT_TRUE(face->scripts.empty());
  // OpenType with CFF outlines opens the same way.
  EXPECT_TRUE(probe_font_face(sfnt({{"head", head_table()}, {"hhea", hhea_table()}, {"maxp", maxp_table()}},
                                   0x4F54544F),
                              0));
}

TEST(FontFace, RefusesFacesItCannotOpen) {
  const std::string cmap = cmap_table({{3, 1, format4(kLatin)}});
  const struct {
    std::string name;
    std::string data;
    std::uint32_t index;
  } cases[] = {
      {"no hhea", sfnt({{"head", head_table()}, {"maxp", maxp_table()}, {"cmap", cmap}}), 0},
      {"no head", sfnt({{"hhea", hhea_table()}, {"maxp", maxp_table()}, {"cmap", cmap}}), 0},
      {"no maxp", sfnt({{"head", head_table()}, {"hhea", hhea_table()}, {"cmap", cmap}}), 0},
      {"short head", sfnt({{"head", head_table(40)}, {"hhea", hhea_table()}, {"maxp", maxp_table()}}), 0},
      {"no glyphs", sfnt({{"head", head_table()}, {"hhea", hhea_table()}, {"maxp", maxp_table(0)}}), 0},
      {"index past the only face", font_with({}), 1},
      {"not a font", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00\x00\x00\x00", 16), 0},
      {"too short", "\x00\x01", 0},
      {"table past the end", font_with({}).substr(0, 100), 0},
  };
  for (const auto& c : cases) EXPECT_FALSE(probe_font_face(c.data, c.index)) << c.name;
}

TEST(FontFaces, CollectionsListEveryReadableFace) {
  const std::string latin = font_with({{3, 1, format4(kLatin)}});
  const std::string arabic = font_with({{3, 10, format12(kArabic)}});
  const std::string broken = sfnt({{"head", head_table()}, {"maxp", maxp_table()}});

  auto faces = probe_font_faces(collection({latin, broken, arabic}));
  ASSERT_TRUE(faces) << faces.error();
  // The unreadable face in the middle is left out without failing the call, and the others keep
  // their position in the collection as index, hence 0 and 2, not 0 and 1.
  EXPECT_THAT(*faces, ElementsAre(ProbedFontFace{0, {S::Latin}}, ProbedFontFace{2, {S::Arabic}}));

  faces = probe_font_faces(latin);
  ASSERT_TRUE(faces);
  EXPECT_THAT(*faces, ElementsAre(ProbedFontFace{0, {S::Latin}}));

  EXPECT_FALSE(probe_font_faces(collection({}, 0)));       // declares no faces
  EXPECT_FALSE(probe_font_faces(collection({broken})));    // no readable face
  EXPECT_FALSE(probe_font_faces("ttcf\x00\x01\x00\x00"));  // too short for a collection: one face that fails
  EXPECT_FALSE(probe_font_faces(""));
}

TEST(FontFaces, AForgedFaceCountCostsNothing) {
  // Two real offsets, then zeros where four billion more would be; the faces
  // follow the zeros.
  const std::string latin = font_with({{3, 1, format4(kLatin)}});
  const std::string two = collection({latin, latin});
  // The header is rebuilt by hand: tag, version and count take 12 bytes and two 4-byte offsets
  // bring it to 20, the size of the real header being replaced.
  std::string forged = "ttcf";
  put32(forged, 0x00010000), put32(forged, 0xFFFFFFFFu);
  const std::uint32_t shift = 4096;
  // Both copies are the same font, so the second begins halfway through what follows the header.
  // The first now lies at 20 + 4096 = 4116, and the zeros before it read as 1,024 more offsets.
  put32(forged, 20 + shift), put32(forged, 20 + shift + (two.size() - 20) / 2);
  forged.resize(20 + shift, '\0');
  std::string faces_part = two.substr(20);
  // Move every table offset of both copies by the inserted zeros.
  for (std::size_t face : {std::size_t{0}, (two.size() - 20) / 2}) {
    for (std::size_t t = 0; t < 4; ++t) {
      // 12 bytes of font header, then 16 per table record with the offset at byte 8: the four
      // fields of a copy lie at 20, 36, 52 and 68.
      const std::size_t rec = face + 12 + 16 * t + 8;
      std::uint32_t v = 0;
      for (int k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(faces_part[rec + k]);
      // Table offsets count from the start of the file, not of the face, so they must move with
      // the data or the tables would be read from the wrong place.
      set32(faces_part, rec, v + shift);
    }
  }
  forged += faces_part;
  const auto start = std::chrono::steady_clock::now();
  const auto faces = probe_font_faces(forged);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_TRUE(faces) << faces.error();
  EXPECT_THAT(*faces, ElementsAre(ProbedFontFace{0, {S::Latin}}, ProbedFontFace{1, {S::Latin}}));
}

TEST(FontFaces, ACraftedCollectionCostsBoundedWork) {
  constexpr std::uint32_t kFaces = 256, kRecords = 1024, kGroups = 10'000;
  const std::string crafted = crafted_collection(kFaces, kRecords, kGroups);
  // 10,000 groups of 12 bytes plus 1,024 records of 8 bytes make 128,192 bytes, so this floor
  // shows that the large table really is in the file.
  EXPECT_GT(crafted.size(), 128'000u);
  FontProbeWork work;
  const auto faces = probe_font_faces(crafted, &work);
  ASSERT_TRUE(faces) << faces.error();
  ASSERT_EQ(faces->size(), kFaces);
  for (std::uint32_t i = 0; i < kFaces; ++i) EXPECT_EQ((*faces)[i], (ProbedFontFace{i, {}}));
  // Per face: each record read once, then the first sample of each of the
  // fourteen scripts looked up once in the one table, by binary search
  // (log2 of 10,000 rounds up to 14, plus the look-up itself).
  constexpr std::uint64_t kPerFace = kRecords + kSampleScriptCount * (14 + 1);
  // Worked out: 1024 + 14 * 15 = 1234 steps per face, 315,904 for all 256. Scanning the groups one
  // by one could take 10,000 steps for a single look-up and break the bound.
  EXPECT_LE(work.steps, kFaces * kPerFace);
  EXPECT_GE(work.steps, kFaces * kRecords);  // the counter counts
}

TEST(FontFace, RepeatedAndSurplusSubtablesAndLongSortedTables) {
  // One Latin letter per group or segment with a gap between each, so the
  // search must land exactly.
  std::vector<CodeRange> letters, without_q;
  for (char32_t c = U'A'; c <= U'z'; ++c) {
    if ((c > U'Z' && c < U'a')) continue;
    letters.push_back({c, c});
    if (c != U'q') without_q.push_back({c, c});
  }
  std::vector<CodeRange> spread = {{0x20, 0x20}, {0x30, 0x39}};
  spread.insert(spread.end(), letters.begin(), letters.end());
  // Every third character keeps the ranges from touching. They are appended in ascending order, as
  // a binary search requires, and bring the count to 2 + 52 + 2646 = 2700.
  for (char32_t c = 0x100; c < 0x2000; c += 3) spread.push_back({c, c});

  std::vector<Subtable> repeated(1000, Subtable{3, 1, format12({})});
  repeated.push_back({3, 10, format12(kLatin)});
  std::vector<Subtable> surplus;
  // Fills the limit exactly with different tables of one character each, so the Latin table pushed
  // after the loop is the first one past it.
  for (std::size_t i = 0; i < kMaxUnicodeSubtables; ++i) {
    const auto c = static_cast<char32_t>(0x100 + i);
    surplus.push_back({3, 1, format12({{c, c}})});
  }
  surplus.push_back({3, 10, format12(kLatin)});

  const struct {
    std::string name;
    std::string font;
    std::vector<S> scripts;
  } cases[] = {
      {"format 12, many groups", font_with({{3, 10, format12(spread)}}), {S::Latin}},
      {"format 12, one letter missing", font_with({{3, 10, format12(without_q)}}), {}},
      {"format 13, many groups", font_with({{3, 10, format12(spread, 13)}}), {S::Latin}},
      {"format 4, many segments", font_with({{3, 1, format4(spread)}}), {S::Latin}},
      {"format 4, one letter missing", font_with({{3, 1, format4(without_q)}}), {}},
      // The same table under 1,000 records is one subtable, and the next still counts.
      {"repeated records", sfnt({{"head", head_table()}, {"hhea", hhea_table()}, {"maxp", maxp_table()},
                                 {"cmap", [&] {
                                    // The cmap header takes 4 bytes and its 1,001 records 8 each,
                                    // with the table offset in the last 4. So record 1's field is
                                    // at 4 + 8 + 4 = 16 and record 0's table begins at 4 + 8008 =
                                    // 8012. Record 1000, the Latin one, keeps its own offset.
                                    std::string t = cmap_table(repeated);
                                    // Point records 1..999 at record 0's table.
                                    for (std::size_t r = 1; r < 1000; ++r) set32(t, 4 + 8 * r + 4, 4 + 8 * 1001);
                                    return t;
                                  }()}}),
       {S::Latin}},
      // Past the limit of distinct Unicode subtables nothing is consulted.
      {"surplus subtables", font_with(surplus), {}},
  };
  for (const auto& c : cases) {
    const auto face = probe_font_face(c.font, 0);
    ASSERT_TRUE(face) << c.name << ": " << face.error();
    EXPECT_EQ(face->scripts, c.scripts) << c.name;
  }
}

// fontconfig's view of the same files: per face, the characters it maps.
std::map<std::uint32_t, std::set<char32_t>> fc_query_charsets(const fs::path& file) {
  ChildCommand c;
  c.program = "/usr/bin/fc-query";
  c.args = {"--format", "%{index}\t%{charset}\n", file.string()};
  c.time_limit = std::chrono::seconds(30);
  c.output_limit = 64 << 20;
  const auto r = run_child(c);
  std::map<std::uint32_t, std::set<char32_t>> out;
  // A failed run gives an empty map. Callers check the number of faces before they use at(), so
  // the failure shows up there and not as an exception.
  if (!r || !r->succeeded()) return out;
  std::istringstream lines(r->output);
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    auto& set = out[static_cast<std::uint32_t>(std::stoul(line.substr(0, tab)))];
    std::istringstream ranges(line.substr(tab + 1));
    for (std::string r; ranges >> r;) {
      const auto dash = r.find('-');
      const char32_t a = static_cast<char32_t>(std::stoul(r.substr(0, dash), nullptr, 16));
      // 41-5a gives 0x41 to 0x5A, 26 characters. A token without a dash, such as 3a, is a range of
      // one.
      const char32_t b = dash == std::string::npos ? a : static_cast<char32_t>(std::stoul(r.substr(dash + 1), nullptr, 16));
      for (char32_t ch = a; ch <= b; ++ch) set.insert(ch);
    }
  }
  return out;
}

// Applies the prober's rule to fontconfig's set, in enum order so that the vectors compare
// directly. all_of is true for an empty range, so a script without samples would match any font;
// the counts test at the top excludes that.
std::vector<S> scripts_in(const std::set<char32_t>& charset) {
  std::vector<S> out;
  for (std::size_t i = 0; i < kSampleScriptCount; ++i) {
    const auto samples = sample_characters(static_cast<S>(i));
    if (std::all_of(samples.begin(), samples.end(), [&](char32_t c) { return charset.count(c); })) {
      out.push_back(static_cast<S>(i));
    }
  }
  return out;
}

std::string read_font(const fs::path& path) {
  // A font that cannot be read becomes an empty string, which probe_font_faces refuses, so the
  // failure surfaces in the caller.
  auto bytes = files::read_file_limited(path, 64 << 20);
  return bytes ? *bytes : std::string();
}

// Fonts of fonts-dejavu-core and fonts-noto-core (scripts/install-deps).
const std::vector<std::string> kRealFonts = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansGeorgian-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansTamil-Regular.ttf",
};

TEST(FontFaces, AgreeWithFontconfigOnRealFonts) {
  ASSERT_TRUE(fs::exists("/usr/bin/fc-query")) << "fontconfig is installed by scripts/install-deps";
  // Collects what the fonts cover together. Without the check at the end, empty lists on both
  // sides would agree and the test would show nothing.
  std::set<S> seen;
  for (const auto& path : kRealFonts) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(fs::exists(path)) << "installed by scripts/install-deps";
    const auto oracle = fc_query_charsets(path);
    ASSERT_EQ(oracle.size(), 1u);
    const auto faces = probe_font_faces(read_font(path));
    ASSERT_TRUE(faces) << faces.error();
    ASSERT_EQ(faces->size(), 1u);
    EXPECT_EQ(faces->front().scripts, scripts_in(oracle.at(0)));
    seen.insert(faces->front().scripts.begin(), faces->front().scripts.end());
  }
  // The set is varied enough to mean something.
  for (S s : {S::Latin, S::Arabic, S::Hebrew, S::Greek, S::Cyrillic, S::Devanagari, S::Thai, S::Georgian, S::Tamil}) {
    EXPECT_TRUE(seen.count(s)) << static_cast<int>(s);
  }
}

TEST(FontFaces, AgreeWithFontconfigOnACollectionOfRealFonts) {
  std::vector<std::string> fonts;
  // DejaVu Sans, Noto Sans Arabic and Noto Sans Hebrew. The order decides the face indexes: the
  // last check expects Arabic in face 1, so reordering kRealFonts means adjusting these picks.
  for (const auto& path : {kRealFonts[0], kRealFonts[3], kRealFonts[5]}) fonts.push_back(read_font(path));
  const std::string ttc = collection(fonts);
  const fs::path file = fs::temp_directory_path() / ("qo-font-test-" + std::to_string(::getpid()) + ".ttc");
  ASSERT_TRUE(files::atomic_replace(file, ttc));
  const auto oracle = fc_query_charsets(file);
  // Removed before the assertion on the result, which would leave the test, and the file behind,
  // if it failed.
  fs::remove(file);
  ASSERT_EQ(oracle.size(), 3u);

  const auto faces = probe_font_faces(ttc);
  ASSERT_TRUE(faces) << faces.error();
  ASSERT_EQ(faces->size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*faces)[i].face_index, i);
    EXPECT_EQ((*faces)[i].scripts, scripts_in(oracle.at(i))) << i;
  }
  EXPECT_THAT((*faces)[1].scripts, ::testing::Contains(S::Arabic));
}

}  // namespace
}  // namespace qo::machine
