/*
 * Checks the searches for a CJK and an Arabic system font, the caches in front of them, and the
 * metrics that line a CJK font up with Inter. Many cases write made-up font files at candidate
 * paths under a temporary root, search there, and compare the face index, the bytes and the log
 * lines; others read the machine's installed fonts. The find functions search afresh on each call,
 * while the load functions keep their results for the process, so the cache tests reset before and
 * after. Log lines are compared in full, so their wording is fixed here too.
 */
#include "ui/text/system_fonts.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <thread>

#include "qorvel-machine/tests/font_builder.h"
#include "testing/log_capture.h"
#include "testing/temp_home.h"
#include "ui/text/embedded_fonts.h"
#include "ui/text/tests/font_test_files.h"

namespace qo::ui {
namespace {

namespace fs = std::filesystem;
namespace fb = qo::machine::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using qo::log::Level;
using qo::testing::LogCapture;
using testing::put_font;
using testing::put_link;
using testing::text_of;

const FontLanguage kJapanese{"ja", kScriptJapanese};
const FontLanguage kChinese{"zh-CN", kScriptSimplifiedChinese};
const FontLanguage kGerman{"de", kScriptNoCjk};

// The first path tried for both Chinese and Japanese, so a file here is met before one at the
// second path.
constexpr std::string_view kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr std::string_view kNotoCjkSecond = "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc";
// A failed Japanese search ends with this warning, after any messages about single files.
constexpr std::string_view kJapaneseMissing =
    "no Japanese font found on this system (looked for Hiragino Sans, Yu Gothic, Meiryo, MS Gothic, Noto Sans CJK "
    "JP, Noto Sans JP, IPAGothic and TakaoGothic)";

// Only a view: the string must outlive the span, so a temporary must not be kept this way.
std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string face(std::string_view family, std::string_view style) { return fb::named_font(family, style); }

// A face named only through name records given as they are.
std::string face_with_names(const std::vector<fb::NameRecord>& names) {
  return fb::openable_font({{"name", fb::name_table(names)}});
}

std::vector<std::string> messages(const LogCapture& log, Level level) {
  // Filtered by log target, so lines from elsewhere in the program do not upset the exact
  // comparisons.
  return log.messages(kCjkFontLogTarget, level);
}

struct FaceCase {
  std::string name;
  // An empty list makes the test write plain text in place of a font.
  std::vector<std::string> faces;
  // The face's index in the collection, or empty when the search should find nothing.
  std::optional<std::uint32_t> chosen;
};

TEST(CjkFontSearch, ChoosesTheRegularFaceOfTheWantedFamily) {
  // Fixes the name ID at 1, the family name, so that cases differ only in platform, encoding and
  // raw bytes.
  const auto jp_in = [](std::uint16_t platform, std::uint16_t encoding, std::string bytes) {
    return fb::NameRecord{platform, encoding, 0, 1, std::move(bytes)};
  };
  // The family must match whole, apart from letter case: "Noto Sans CJK JP Medium" is a different
  // family. A Regular face beats an earlier one, so Bold then Regular gives 1; with no Regular the
  // first match is taken, so Bold then Light gives 0. A typographic family, name ID 16, can match
  // where ID 1 does not. In the undecodable cases, "odd" is three bytes and so cannot be UTF-16,
  // and D8 00 is half a surrogate pair; either one hides the good record behind it.
  const FaceCase cases[] = {
      {"regular after bold", {face("Noto Sans CJK JP", "Bold"), face("Noto Sans CJK JP", "Regular")}, 1},
      {"bold only", {face("Noto Sans CJK KR", "Regular"), face("Noto Sans CJK JP", "Bold")}, 1},
      {"the first of two non-regular faces",
       {face("Noto Sans CJK JP", "Bold"), face("Noto Sans CJK JP", "Light")},
       0},
      {"family in lower case", {face("Noto Sans CJK SC", "Regular"), face("noto sans cjk jp", "REGULAR")}, 1},
      {"other families only", {face("Noto Sans CJK KR", "Regular"), face("Noto Sans CJK JP Medium", "Regular")},
       std::nullopt},
      {"typographic family and style",
       {face_with_names(fb::windows_names(
           {{1, "Noto Sans CJK JP Medium"}, {2, "Bold"}, {16, "Noto Sans CJK JP"}, {17, "Regular"}}))},
       0},
      {"a Macintosh Roman record", {face_with_names({jp_in(1, 0, "Noto Sans CJK JP")})}, 0},
      {"a Unicode-platform record", {face_with_names({jp_in(0, 3, fb::utf16be("Noto Sans CJK JP"))})}, 0},
      // The records of one name ID are read up to the first that cannot be decoded.
      {"after an undecodable record",
       {face_with_names({jp_in(3, 1, "odd"), jp_in(3, 1, fb::utf16be("Noto Sans CJK JP"))})},
       std::nullopt},
      {"after a lone surrogate",
       {face_with_names({jp_in(3, 1, std::string("\xD8\x00", 2)), jp_in(3, 1, fb::utf16be("Noto Sans CJK JP"))})},
       std::nullopt},
      {"a single face file", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qo::testing::TempDir root;
    const std::string bytes = c.faces.empty() ? std::string("not a font at all") : fb::collection(c.faces);
    const auto path = put_font(root.path(), kNotoCjk, bytes);
    // Starts after the font is written, so the captured lines come from the search.
    LogCapture log;
    const auto found = find_cjk_font(kJapanese, root.path());
    if (c.chosen) {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->index, *c.chosen);
      EXPECT_EQ(text_of(*found->bytes), bytes);
      EXPECT_THAT(messages(log, Level::Info),
                  ElementsAre(fmt::format("Japanese text uses Noto Sans CJK JP from {} (face {})", path.native(),
                                          *c.chosen)));
    } else {
      EXPECT_EQ(found, nullptr);
      // A file that was read but lacks the wanted face is worth only a debug line; the warning is
      // for the search as a whole.
      EXPECT_THAT(messages(log, Level::Debug),
                  ElementsAre(fmt::format("no Noto Sans CJK JP face in {}", path.native())));
      EXPECT_THAT(messages(log, Level::Warn), ElementsAre(std::string(kJapaneseMissing)));
    }
  }
}

TEST(CjkFontSearch, ASingleFontFileIsFaceZero) {
  qo::testing::TempDir root;
  // Despite its .ttc name the file holds one bare font with no collection header, so the content,
  // not the extension, decides how it is read.
  put_font(root.path(), "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", face("WenQuanYi Micro Hei", "Regular"));
  const auto found = find_cjk_font(kChinese, root.path());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->index, 0u);
}

TEST(CjkFontSearch, LooksAtNoMoreThanSixtyFourFaces) {
  // Sixty-four Korean faces put the Japanese one at index 64, one past the last face looked at.
  std::vector<std::string> faces(64, face("Noto Sans CJK KR", "Regular"));
  faces.push_back(face("Noto Sans CJK JP", "Regular"));
  qo::testing::TempDir root;
  put_font(root.path(), kNotoCjk, fb::collection(faces));
  EXPECT_EQ(find_cjk_font(kJapanese, root.path()), nullptr);
  // Dropping one Korean face moves the Japanese one to index 63, the last within the limit. The
  // new file can go to the same path because find_cjk_font keeps nothing between calls.
  faces.erase(faces.begin());
  put_font(root.path(), kNotoCjk, fb::collection(faces));
  const auto found = find_cjk_font(kJapanese, root.path());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->index, 63u);
}

TEST(CjkFontSearch, SkipsAnOversizedFileWithAWarningAndTriesTheNext) {
  qo::testing::TempDir root;
  const auto big = put_font(root.path(), kNotoCjk, "");
  ASSERT_EQ(::truncate(big.c_str(), 120 * 1024 * 1024), 0);  // sparse: no disk is spent
  const auto next = put_font(root.path(), kNotoCjkSecond, fb::collection({face("Noto Sans CJK JP", "Regular")}));
  LogCapture log;
  const auto found = find_cjk_font(kJapanese, root.path());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(text_of(*found->bytes), qo::testing::read_file(next));
  // The size in the message is the file's length: 120 * 1024 * 1024 = 125829120. The warning does
  // not end the search, so the info line below still names the second file.
  EXPECT_THAT(messages(log, Level::Warn),
              ElementsAre(fmt::format("{} is too large to load as a font (125829120 bytes)", big.native())));
  EXPECT_THAT(messages(log, Level::Info),
              ElementsAre(fmt::format("Japanese text uses Noto Sans CJK JP from {} (face 0)", next.native())));
}

TEST(CjkFontSearch, PassesSilentlyOverWhatIsNoFontFile) {
  qo::testing::TempDir root;
  // relative_path drops the leading slash; joining the absolute path would replace the root and
  // create the folder in the real system.
  fs::create_directories(root.path() / fs::path(kNotoCjk).relative_path());  // a folder
  const auto pipe = root.path() / fs::path(kNotoCjkSecond).relative_path();
  fs::create_directories(pipe.parent_path());
  // The pipe has no writer, so an open that waited for one would hang the search.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  put_link(root.path(), "/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc", root.path() / "nowhere");
  const auto font = put_font(root.path(), "/usr/share/fonts/noto/NotoSansCJK-Regular.ttc",
                             fb::collection({face("Noto Sans CJK JP", "Regular")}));
  LogCapture log;
  const auto found = find_cjk_font(kJapanese, root.path());
  ASSERT_NE(found, nullptr);
  // These paths leave no debug line either, unlike a readable file that lacks the wanted face.
  EXPECT_THAT(messages(log, Level::Warn), IsEmpty());
  EXPECT_THAT(messages(log, Level::Debug), IsEmpty());
  EXPECT_THAT(messages(log, Level::Info),
              ElementsAre(fmt::format("Japanese text uses Noto Sans CJK JP from {} (face 0)", font.native())));
}

TEST(CjkFontSearch, WarnsAboutAFontFileThatCannotBeOpened) {
  qo::testing::TempDir root;
  const auto font = put_font(root.path(), kNotoCjk, fb::collection({face("Noto Sans CJK JP", "Regular")}));
  // Formatted before the descriptors run out: the sanitizers check a
  // formatting buffer's type by probing memory through a pipe of their own.
  const std::string warning = fmt::format("couldn't read {}: Too many open files", font.native());
  // No descriptor left for the open, while the file's metadata reads fine.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free descriptor number. With that number as the limit, each new
  // descriptor would have to lie below it, where all are taken, so an open fails. If 0 to 4 are in
  // use, dup gives 5 and the limit becomes 5.
  const int next = ::dup(0);
  ASSERT_GE(next, 0);
  ::close(next);
  rlimit low = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again.
  low.rlim_cur = static_cast<rlim_t>(next);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  LogCapture log;
  const auto found = find_cjk_font(kJapanese, root.path());
  // Restored before the result is checked, so a failing check does not leave later tests without
  // descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(found, nullptr);
  // Order matters: first the file that could not be read, then the outcome of the whole search.
  EXPECT_THAT(messages(log, Level::Warn),
              ElementsAre(warning, std::string(kJapaneseMissing)));
  // The same file is found once descriptors are free again, so the limit alone caused the failure
  // and find_cjk_font did not remember it.
  EXPECT_NE(find_cjk_font(kJapanese, root.path()), nullptr);
}

TEST(CjkFontSearch, ALinkToARegularFileCounts) {
  qo::testing::TempDir root;
  const auto target = put_font(root.path(), "/elsewhere/collection.ttc",
                               fb::collection({face("Noto Sans CJK JP", "Regular")}));
  const auto link = put_link(root.path(), kNotoCjk, target);
  LogCapture log;
  const auto found = find_cjk_font(kJapanese, root.path());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(text_of(*found->bytes), qo::testing::read_file(target));
  // The message names the link, which is the candidate path tried, and not the file it leads to.
  EXPECT_THAT(messages(log, Level::Info),
              ElementsAre(fmt::format("Japanese text uses Noto Sans CJK JP from {} (face 0)", link.native())));
}

TEST(CjkFontSearch, ALanguageWithoutACjkScriptIsNotSearched) {
  qo::testing::TempDir root;
  // A font that a Japanese search would accept is in place, so the null result below comes from
  // the language alone.
  put_font(root.path(), kNotoCjk, fb::collection({face("Noto Sans CJK JP", "Regular")}));
  LogCapture log;
  EXPECT_EQ(find_cjk_font(kGerman, root.path()), nullptr);
  // No line at any level: having no CJK script is not treated as a failed search.
  EXPECT_THAT(log.lines(), IsEmpty());
}

// The face FreeType itself names "Noto Sans CJK JP" (or SC) and "Regular".
std::optional<std::uint32_t> regular_face_by_freetype(const std::string& path, std::string_view family) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return std::nullopt;
  std::optional<std::uint32_t> out;
  // The number of faces is not asked for. The loop ends at the first match, or when FreeType
  // refuses an index past the last face.
  for (FT_Long i = 0; !out; ++i) {
    FT_Face f = nullptr;
    if (FT_New_Face(library, path.c_str(), i, &f) != 0) break;
    if (family == f->family_name && std::string_view("Regular") == f->style_name) out = static_cast<std::uint32_t>(i);
    FT_Done_Face(f);
  }
  FT_Done_FreeType(library);
  return out;
}

// Ascender and row height over units per em, as FreeType reads them.
std::pair<float, float> freetype_metrics(const std::string& path, std::uint32_t index) {
  FT_Library library = nullptr;
  FT_Init_FreeType(&library);
  FT_Face f = nullptr;
  FT_New_Face(library, path.c_str(), index, &f);
  // A float, so that the divisions below keep their fractions; the ascender and height are whole
  // font units.
  const float em = f->units_per_EM;
  std::pair<float, float> out{f->ascender / em, f->height / em};
  FT_Done_Face(f);
  FT_Done_FreeType(library);
  return out;
}

TEST(CjkFontSearch, FindsTheMachinesNotoSansCjkFaces) {
  const struct {
    FontLanguage language;
    std::string word, family;
  } cases[] = {{kJapanese, "Japanese", "Noto Sans CJK JP"}, {kChinese, "Chinese", "Noto Sans CJK SC"}};
  const std::string file(kNotoCjk);
  // Inter is the font the CJK glyphs are lined up with, so its metrics are the reference for the
  // offset below.
  const auto [inter_ascent, inter_height] = freetype_metrics("/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf", 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    // FreeType works out the expected index on its own, so the test does not depend on the order
    // of faces in the installed collection.
    const auto expected = regular_face_by_freetype(file, c.family);
    ASSERT_TRUE(expected.has_value());
    LogCapture log;
    const auto found = find_cjk_font(c.language);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->index, *expected);
    EXPECT_THAT(messages(log, Level::Info),
                ElementsAre(fmt::format("{} text uses {} from {} (face {})", c.word, c.family, file, *expected)));
    // The bytes cover the whole collection, not just the chosen face; the index picks the face out
    // of them.
    EXPECT_EQ(found->bytes->bytes().size(), fs::file_size(file));
    ASSERT_EQ(found->axes.size(), 1u);
    EXPECT_EQ(testing::tag_text(found->axes[0]), "wght");
    EXPECT_EQ(found->axes[0].value, 400);
    // Both fonts take their metrics from hhea, as FreeType does.
    const auto [ascent, height] = freetype_metrics(file, *expected);
    // All values are in ems. The offset is the difference in ascent plus half the difference in
    // row height: if Inter had 1.0 and 1.2 and the CJK font 0.9 and 1.4, it would be 0.1 + 0.2 *
    // 0.5 = 0.2.
    EXPECT_NEAR(found->tweak.y_offset_factor, (inter_ascent - ascent) + (height - inter_height) * 0.5F, 1e-5);
    // Keeps the comparison above from passing merely because both sides are zero.
    EXPECT_NE(found->tweak.y_offset_factor, 0);
    EXPECT_EQ(found->tweak.scale, 1);
    EXPECT_EQ(found->tweak.y_offset, 0);
  }
}

TEST(CjkFontCache, SearchesALanguageOnceAndKeepsAFailure) {
  qo::testing::TempDir root;
  // Holds only a Korean face, so each real search would read the file, reject it and log a debug
  // line.
  const auto other = put_font(root.path(), kNotoCjk, fb::collection({face("Noto Sans CJK KR", "Regular")}));
  reset_system_font_caches_for_testing(root.path());
  LogCapture log;
  EXPECT_EQ(load_cjk_font(kJapanese), nullptr);
  EXPECT_EQ(load_cjk_font(kJapanese), nullptr);
  // Two loads leave one set of lines: the null result is kept as well, so the second call neither
  // searches nor warns again.
  EXPECT_THAT(messages(log, Level::Debug), ElementsAre(fmt::format("no Noto Sans CJK JP face in {}", other.native())));
  EXPECT_THAT(messages(log, Level::Warn), ElementsAre(std::string(kJapaneseMissing)));
  reset_system_font_caches_for_testing();
}

TEST(CjkFontCache, GivesTheSameFontDataEachTimeAndSearchesEachCode) {
  qo::testing::TempDir root;
  put_font(root.path(), kNotoCjk,
           fb::collection({face("Noto Sans CJK JP", "Regular"), face("Noto Sans CJK SC", "Regular")}));
  reset_system_font_caches_for_testing(root.path());
  LogCapture log;
  const auto first = load_cjk_font(kJapanese);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(load_cjk_font(kJapanese), first);
  const auto chinese = load_cjk_font(kChinese);
  ASSERT_NE(chinese, nullptr);
  // Each language picks its own face from the one shared file; the SC face stands second.
  EXPECT_EQ(chinese->index, 1u);
  // Another code of the same script is its own entry.
  EXPECT_NE(load_cjk_font({"ja-JP", kScriptJapanese}), nullptr);
  // Four loads but three searches: the repeated "ja" is answered from the cache and logs nothing.
  EXPECT_EQ(messages(log, Level::Info).size(), 3u);
  reset_system_font_caches_for_testing();
}

TEST(CjkFontCacheThreads, ConcurrentCallersShareOneSearch) {
  qo::testing::TempDir root;
  // The root is empty, so a search fails and leaves one warning that can be counted.
  reset_system_font_caches_for_testing(root.path());
  LogCapture log;
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all four callers
    // before the log is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([] { EXPECT_EQ(load_cjk_font(kJapanese), nullptr); });
  }
  // A second search would have logged a second warning, so one line for four callers means one
  // search.
  EXPECT_THAT(messages(log, Level::Warn), ElementsAre(std::string(kJapaneseMissing)));
  reset_system_font_caches_for_testing();
}

TEST(CjkFontCandidates, FollowTheFixedListsInOrder) {
  const auto zh = cjk_font_candidates(kScriptSimplifiedChinese);
  const auto ja = cjk_font_candidates(kScriptJapanese);
  // Asserted before the table is read, because operator[] does not check bounds and the spots
  // reach the last index of each list, 33 and 87.
  ASSERT_EQ(zh.size(), 34u);
  ASSERT_EQ(ja.size(), 88u);
  EXPECT_THAT(cjk_font_candidates(kScriptNoCjk), IsEmpty());
  const struct {
    const std::vector<FontCandidate>& list;
    std::size_t at;
    FontCandidate expected;
  } spots[] = {
      {zh, 0, {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "Noto Sans CJK SC"}},
      {zh, 7, {"/usr/local/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc", "Noto Sans CJK SC"}},
      {zh, 8, {"/usr/share/fonts/opentype/noto/NotoSansCJKsc-Regular.otf", "Noto Sans CJK SC"}},
      {zh, 23, {"/usr/local/share/fonts/noto-cjk/NotoSansCJK-VF.ttc", "Noto Sans CJK SC"}},
      {zh, 24, {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "WenQuanYi Micro Hei"}},
      {zh, 29, {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", "WenQuanYi Zen Hei"}},
      {zh, 33, {"/usr/local/share/fonts/wqy/wqy-zenhei.ttc", "WenQuanYi Zen Hei"}},
      {ja, 0, {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "Noto Sans CJK JP"}},
      {ja, 9, {"/usr/share/fonts/noto-cjk/NotoSansCJKjp-Regular.otf", "Noto Sans CJK JP"}},
      {ja, 24, {"/usr/share/fonts/opentype/noto/NotoSansJP-Regular.otf", "Noto Sans JP"}},
      {ja, 43, {"/usr/share/fonts/truetype/ipafont-gothic/ipag.ttf", "IPAGothic"}},
      {ja, 55, {"/usr/local/share/fonts/ipagp.ttf", "IPAPGothic"}},
      {ja, 61, {"/usr/share/fonts/truetype/takao-gothic/TakaoGothic.ttf", "TakaoGothic"}},
      {ja, 70, {"/usr/share/fonts/truetype/vlgothic/TakaoPGothic.ttf", "TakaoPGothic"}},
      {ja, 78, {"/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf", "VL Gothic"}},
      {ja, 87, {"/usr/local/share/fonts/VL-PGothic-Regular.ttf", "VL PGothic"}},
  };
  for (const auto& s : spots) {
    EXPECT_EQ(s.list[s.at].path, s.expected.path) << s.at;
    EXPECT_EQ(s.list[s.at].family, s.expected.family) << s.at;
  }
}

TEST(AscentRatio, FollowsTheMetricsTheFaceAsksFor) {
  // Sizes are divided by 1000 units per em. hhea values of 800, -200 and a gap of 100 give an
  // ascent of 0.8 and a height of (800 + 200 + 100) / 1000 = 1.1. Bit 7 of the OS/2 flags is 0x80,
  // so 0x40 leaves it clear. In the Windows case both ascent and descent are zero in hhea and in
  // the typographic values, so the gap is still hhea's 100, not the 60: (1100 + 400 + 100) / 1000
  // = 1.6.
  const struct {
    std::string name;
    std::map<std::string, std::string> tables;
    AscentRatio expected;
  } cases[] = {
      {"hhea without OS/2", {{"hhea", fb::hhea_table(800, -200, 100)}}, {0.8F, 1.1F}},
      {"OS/2 asks for its typographic values",
       {{"hhea", fb::hhea_table(800, -200, 100)}, {"OS/2", fb::os2_table({0x80, 900, -300, 0, 1100, 400})}},
       {0.9F, 1.2F}},
      {"OS/2 without bit 7 leaves hhea",
       {{"hhea", fb::hhea_table(800, -200, 100)}, {"OS/2", fb::os2_table({0x40, 900, -300, 0, 1100, 400})}},
       {0.8F, 1.1F}},
      {"an OS/2 shorter than 78 bytes is not read",
       {{"hhea", fb::hhea_table(800, -200, 100)}, {"OS/2", fb::os2_table({0x80, 900, -300, 0, 0, 0}, 77)}},
       {0.8F, 1.1F}},
      {"zero hhea gives OS/2's typographic values",
       {{"hhea", fb::hhea_table(0, 0, 100)}, {"OS/2", fb::os2_table({0, 700, -300, 50, 1100, 400})}},
       {0.7F, 1.05F}},
      {"then its Windows values with the gap so far",
       {{"hhea", fb::hhea_table(0, 0, 100)}, {"OS/2", fb::os2_table({0, 0, 0, 60, 1100, 400})}},
       {1.1F, 1.6F}},
      {"zero everywhere", {{"hhea", fb::hhea_table(0, 0, 0)}}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string font = fb::openable_font(c.tables);
    const AscentRatio r = compute_ascent_ratio(span_of(font), 0);
    EXPECT_NEAR(r.ascent, c.expected.ascent, 1e-6);
    EXPECT_NEAR(r.height, c.expected.height, 1e-6);
  }
}

// Where the table `tag` of an sfnt file begins.
std::size_t table_offset(const std::string& font, std::string_view tag) {
  // Read as unsigned, so a byte above 0x7F does not turn negative and spoil the number being put
  // together.
  const auto u = [&](std::size_t at) { return static_cast<unsigned char>(font[at]); };
  // An sfnt file stores its table count at byte 4, high byte first.
  const std::size_t tables = u(4) << 8 | u(5);
  for (std::size_t i = 0; i < tables; ++i) {
    // The table records start at byte 12 and take 16 bytes each, so the third begins at 12 + 16 *
    // 2 = 44. The tag comes first, and the table's offset is 8 bytes in.
    const std::size_t record = 12 + 16 * i;
    if (font.compare(record, 4, tag) == 0) return u(record + 8) << 24 | u(record + 9) << 16 | u(record + 10) << 8 | u(record + 11);
  }
  // The function returns a value, so it cannot use a fatal gtest assertion; it records the failure
  // and carries on.
  ADD_FAILURE() << "no " << tag;
  return 0;
}

TEST(AscentRatio, IsZeroWithoutAUsableFace) {
  std::string no_em = fb::openable_font({{"hhea", fb::hhea_table(800, -200, 100)}});
  // Copied before the edit below, so the two fonts differ only in their units per em.
  const std::string good = no_em;
  fb::set16(no_em, table_offset(no_em, "head") + 18, 0);  // units per em
  // Shows that the undamaged font gives a real ratio, so the zeros expected below come from what
  // each case breaks.
  ASSERT_EQ(compute_ascent_ratio(span_of(good), 0).ascent, 0.8F);
  const struct {
    std::string name;
    std::string bytes;
    std::uint32_t face;
  } cases[] = {
      {"units per em 0", no_em, 0},
      {"not a font", "certainly not a font", 0},
      {"a face past the file's", good, 1},
      {"head shorter than 54 bytes", fb::openable_font({{"head", fb::head_table(50)}}), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(compute_ascent_ratio(span_of(c.bytes), c.face), (AscentRatio{})) << c.name;
}

// The two ranges hold 26 and 10 letters. A made-up font with these 36 counts as covering Arabic.
const std::vector<fb::CodeRange> kArabicLetters = {{0x0621, 0x063A}, {0x0641, 0x064A}};
constexpr std::string_view kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(ArabicFontSearch, FindsNotoSansArabicOnThisMachine) {
  const auto found = find_arabic_font();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(text_of(*found->bytes), qo::testing::read_file("/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf"));
  EXPECT_EQ(found->index, 0u);
  // The font is used as it stands, with no axis values and no offset, unlike the CJK font.
  EXPECT_THAT(found->axes, IsEmpty());
  EXPECT_EQ(found->tweak, FontTweak{});
}

TEST(ArabicFontSearch, TakesTheFirstFaceThatCoversArabicInCandidateOrder) {
  const std::string latin = fb::font_with({{3, 1, fb::format4({{U'A', U'Z'}, {U'a', U'z'}})}});
  const std::string arabic = fb::font_with({{3, 1, fb::format4(kArabicLetters)}});
  // Lacks only U+063A, the end of the first range; one missing letter is enough for the search to
  // pass the font over.
  std::vector<fb::CodeRange> short_of_one = {{0x0621, 0x0639}, {0x0641, 0x064A}};
  const std::string almost = fb::font_with({{3, 1, fb::format4(short_of_one)}});
  // Candidate order decides, not the kind of path: the C:/Windows entries are tried on this
  // platform too, as folders below the root, and segoeui.ttf there comes before DejaVu Sans.
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // candidate path, bytes ("@dejavu": a link to it)
    std::optional<std::string> file;                          // the one found
    std::uint32_t face;
  } cases[] = {
      {"only DejaVu Sans", {{std::string(kDejaVu), "@dejavu"}}, std::string(kDejaVu), 0},
      {"a face after one without Arabic",
       {{"/usr/share/fonts/opentype/noto/NotoSansArabic-Regular.ttf", fb::collection({latin, arabic})}},
       "/usr/share/fonts/opentype/noto/NotoSansArabic-Regular.ttf",
       1},
      {"files without Arabic are passed over",
       {{"C:/Windows/Fonts/tahoma.ttf", latin},
        {"/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf", almost},
        {"/usr/share/fonts/opentype/noto/NotoSansArabic-Regular.ttf", "not a font"},
        {"/System/Library/Fonts/Supplemental/Al Nile.ttc", arabic}},
       "/System/Library/Fonts/Supplemental/Al Nile.ttc",
       0},
      {"an earlier candidate wins",
       {{std::string(kDejaVu), "@dejavu"}, {"C:/Windows/Fonts/segoeui.ttf", arabic}},
       "C:/Windows/Fonts/segoeui.ttf",
       0},
      {"nothing covers Arabic", {{std::string(kDejaVu), latin}}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qo::testing::TempDir root;
    for (const auto& [path, bytes] : c.files) {
      if (bytes == "@dejavu") {
        put_link(root.path(), path, std::string(kDejaVu));
      } else {
        put_font(root.path(), path, bytes);
      }
    }
    LogCapture log;
    const auto found = find_arabic_font(root.path());
    // This search logs nothing, whether or not it finds a font, unlike the one for CJK.
    EXPECT_THAT(log.lines(), IsEmpty());
    if (!c.file) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(text_of(*found->bytes), qo::testing::read_file(root.path() / fs::path(*c.file).relative_path()));
    EXPECT_EQ(found->index, c.face);
  }
}

TEST(ArabicFontCache, SearchesOncePerProcess) {
  qo::testing::TempDir root;
  const auto path = put_link(root.path(), kDejaVu, std::string(kDejaVu));
  reset_system_font_caches_for_testing(root.path());
  const auto first = load_arabic_font();
  ASSERT_NE(first, nullptr);
  // Removes the link, not the machine's font behind it. A fresh search would now find nothing, so
  // getting the same pointer again shows that the result was kept.
  fs::remove(path);
  EXPECT_EQ(load_arabic_font(), first);
  // Clears the kept result, so the next load searches again and sees that the root is now empty.
  reset_system_font_caches_for_testing(root.path());
  EXPECT_EQ(load_arabic_font(), nullptr);
  reset_system_font_caches_for_testing();
}

}  // namespace
}  // namespace qo::ui
