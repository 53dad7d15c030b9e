/*
 * Finds installed fonts for Chinese, Japanese and Arabic text and returns the chosen file's bytes
 * with a face index. The CJK search walks a fixed path list, maps what it can, uses FreeType to
 * pick the face whose name table holds the wanted family, and compares its metrics with Inter's to
 * get a vertical offset. The Arabic search goes by glyph coverage instead of names. The load
 * functions wrap the find functions with one process-wide cache, which has a separate lock for
 * each search and also remembers searches that found nothing.
 */
#include "ui/text/system_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "base/log.h"
#include "base/utf8.h"
#include "qorvel-machine/font_coverage.h"
#include "ui/text/embedded_fonts.h"
#include "ui/text/font_files.h"

namespace qo::ui {
namespace {

// A collection is examined up to this many faces.
constexpr FT_Long kMaxCjkFaces = 64;

// Used for both scripts, because the same NotoSansCJK collection is listed under a Chinese and a
// Japanese family; the family name then decides the face. Folder order is search order within one
// file name.
constexpr std::array<std::string_view, 8> kNotoCjkFolders = {
    "/usr/share/fonts/opentype/noto",
    "/usr/share/fonts/noto-cjk",
    "/usr/share/fonts/google-noto-cjk",
    "/usr/share/fonts/google-noto-sans-cjk-fonts",
    "/usr/share/fonts/google-noto-sans-cjk-vf-fonts",
    "/usr/share/fonts/noto",
    "/usr/local/share/fonts/noto",
    "/usr/local/share/fonts/noto-cjk",
};

constexpr std::array<std::string_view, 5> kWenQuanYiFolders = {
    "/usr/share/fonts/truetype/wqy",  "/usr/share/fonts/wenquanyi/wqy-microhei", "/usr/share/fonts/wqy-microhei",
    "/usr/share/fonts/wqy-zenhei",    "/usr/local/share/fonts/wqy",
};

constexpr std::array<std::string_view, 8> kJapaneseFolders = {
    "/usr/share/fonts/opentype/noto",
    "/usr/share/fonts/truetype/noto",
    "/usr/share/fonts/noto",
    "/usr/share/fonts/truetype/ipafont-gothic",
    "/usr/share/fonts/truetype/ipafont",
    "/usr/share/fonts/truetype/takao-gothic",
    "/usr/share/fonts/truetype/vlgothic",
    "/usr/local/share/fonts",
};

// The first file with a face that covers Arabic wins, so moving an entry changes the font shown on
// a machine that has several of them.
constexpr std::array<std::string_view, 7> kArabicCandidates = {
    "C:/Windows/Fonts/tahoma.ttf",
    "C:/Windows/Fonts/segoeui.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansArabic-Regular.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/System/Library/Fonts/Supplemental/Arial.ttf",
    "/System/Library/Fonts/Supplemental/Al Nile.ttc",
};

// The views point at string literals in the candidate lists; add_candidates copies them into owned
// strings.
struct FileFamily {
  std::string_view file;
  std::string_view family;
};

template <std::size_t N>
void add_candidates(std::vector<FontCandidate>& out, std::initializer_list<FileFamily> files,
                    const std::array<std::string_view, N>& folders) {
  // Files are the outer loop, so a preferred file name in the last folder still beats a later name
  // in the first. Files a, b and folders x, y give x/a, y/a, x/b, y/b.
  for (const auto& f : files) {
    for (auto folder : folders) out.push_back({std::string(folder) + "/" + std::string(f.file), std::string(f.family)});
  }
}

// Any script but Japanese reads as Chinese here. That holds because find_cjk_font turns other
// scripts away before it logs.
std::string_view script_word(std::uint8_t script) { return script == kScriptJapanese ? "Japanese" : "Chinese"; }

std::string_view fonts_looked_for(std::uint8_t script) {
  return script == kScriptJapanese
             ? "Hiragino Sans, Yu Gothic, Meiryo, MS Gothic, Noto Sans CJK JP, Noto Sans JP, IPAGothic and TakaoGothic"
             : "PingFang SC, Hiragino Sans GB, Heiti SC, Microsoft YaHei, SimSun, Noto Sans CJK SC and WenQuanYi";
}

// Mac OS Roman, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kMacRoman = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Strict decoding: an odd length or an unpaired surrogate rejects the whole name instead of
// yielding a damaged one. Zero length gives an empty string, which is a valid result and not a
// failure.
std::optional<std::string> decode_utf16be(const FT_Byte* s, FT_UInt length) {
  if (length % 2 != 0) return std::nullopt;
  std::string out;
  for (FT_UInt i = 0; i < length; i += 2) {
    char32_t unit = static_cast<char32_t>(s[i] << 8 | s[i + 1]);
    // A low surrogate may only follow a high one, and the branch below consumes those, so one met
    // here has no partner.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // The length is even, so this asks whether a whole second unit follows. A high surrogate in
      // the last two bytes fails here, before s[i + 2] is read.
      if (i + 3 >= length) return std::nullopt;
      const char32_t low = static_cast<char32_t>(s[i + 2] << 8 | s[i + 3]);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      // Skips the low half; the loop's own step skips the high one.
      i += 2;
    }
    append_utf8(out, unit);
  }
  return out;
}

std::string decode_mac_roman(const FT_Byte* s, FT_UInt length) {
  std::string out;
  // Bytes below 0x80 are ASCII and stand for themselves; the rest index the table from zero, so
  // 0x80 reads entry 0 and 0xFF entry 127. Every byte has a mapping, so unlike UTF-16 this cannot
  // fail.
  for (FT_UInt i = 0; i < length; ++i) append_utf8(out, s[i] < 0x80 ? s[i] : kMacRoman[s[i] - 0x80]);
  return out;
}

std::optional<std::string> decode_name(const FT_SfntName& name) {
  // The platform alone picks the decoder; the record's encoding id is not consulted. A platform
  // not listed here has no decoder, and collect_names stops at such a record.
  switch (name.platform_id) {
    case TT_PLATFORM_APPLE_UNICODE:
    case TT_PLATFORM_MICROSOFT:
      return decode_utf16be(name.string, name.string_len);
    case TT_PLATFORM_MACINTOSH:
      return decode_mac_roman(name.string, name.string_len);
    default:
      return std::nullopt;
  }
}

// The texts of the records with `name_id`, in table order, up to the first
// one that cannot be decoded.
void collect_names(FT_Face face, FT_UShort name_id, std::vector<std::string>& out) {
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    // Unreadable records and other name ids are passed over before any decoding, so only a record
    // with the wanted id can end the collection.
    if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != name_id) continue;
    auto text = decode_name(name);
    // Names gathered before this record stay in `out`, so the caller can still match on them.
    if (!text) return;
    out.push_back(std::move(*text));
  }
}

// Pools the texts of both ids, and a match in either is enough. The ids are collected by separate
// calls, so an undecodable record under the first does not hide the names under the second.
bool has_name(FT_Face face, FT_UShort first_id, FT_UShort second_id, std::string_view wanted) {
  std::vector<std::string> names;
  collect_names(face, first_id, names);
  collect_names(face, second_id, names);
  for (const auto& n : names) {
    if (equals_ignoring_ascii_case(n, wanted)) return true;
  }
  return false;
}

// Owns one FreeType library. A failed start leaves a null handle, which open_face checks, so
// callers see it as a face that doesn't open. Copying is deleted because two owners would release
// the same library twice.
class FreeType {
 public:
  FreeType() {
    if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
  }
  ~FreeType() {
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  FreeType(const FreeType&) = delete;
  FreeType& operator=(const FreeType&) = delete;
  FT_Library get() const { return library_; }

 private:
  FT_Library library_ = nullptr;
};

struct FaceCloser {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using UniqueFace = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceCloser>;

// FreeType reads from `bytes` without copying them, so the buffer must outlive the face. The
// library must outlive it too, which is why callers declare their FreeType object first.
UniqueFace open_face(const FreeType& freetype, std::span<const std::uint8_t> bytes, FT_Long index) {
  if (freetype.get() == nullptr) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(freetype.get(), bytes.data(), static_cast<FT_Long>(bytes.size()), index, &face) != 0) {
    return nullptr;
  }
  return UniqueFace(face);
}

// The face of `bytes` that carries `family`: the first "Regular" one, else
// the first one at all.
std::optional<std::uint32_t> choose_face(std::span<const std::uint8_t> bytes, std::string_view family) {
  const FreeType freetype;
  std::optional<std::uint32_t> remembered;
  for (FT_Long index = 0; index < kMaxCjkFaces; ++index) {
    const UniqueFace face = open_face(freetype, bytes, index);
    // An index past the last face fails to open, and that is how the loop finds the end of a
    // collection. A face that fails earlier ends the search as well, with whatever was remembered
    // so far.
    if (!face) break;
    if (!has_name(face.get(), TT_NAME_ID_TYPOGRAPHIC_FAMILY, TT_NAME_ID_FONT_FAMILY, family)) continue;
    if (has_name(face.get(), TT_NAME_ID_TYPOGRAPHIC_SUBFAMILY, TT_NAME_ID_FONT_SUBFAMILY, "regular")) {
      return static_cast<std::uint32_t>(index);
    }
    // Keeps the earliest match while the loop goes on looking for a regular one. If faces 2 and 5
    // carry the family and only 5 is regular, the result is 5; if neither is, it is 2.
    if (!remembered) remembered = static_cast<std::uint32_t>(index);
  }
  return remembered;
}

// Reads a whole table in two steps, first asking for its length with a null buffer and then
// filling a string of that size. A missing table gives nullopt, an empty one an empty string, so
// callers must check the size before they index.
std::optional<std::string> load_table(FT_Face face, FT_ULong tag) {
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0) return std::nullopt;
  std::string table(length, '\0');
  if (length != 0 &&
      FT_Load_Sfnt_Table(face, tag, 0, reinterpret_cast<FT_Byte*>(table.data()), &length) != 0) {
    return std::nullopt;
  }
  return table;
}

// Font tables are big-endian. The casts to unsigned char stop a byte such as 0x80 from being
// sign-extended where char is signed. There is no bounds check: `at + 1` must lie inside the
// table.
std::uint16_t u16(const std::string& t, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(t[at]) << 8 | static_cast<unsigned char>(t[at + 1]));
}
// Reinterprets the same 16 bits as signed, as descenders need: 0xFF38 becomes -200.
std::int16_t i16(const std::string& t, std::size_t at) { return static_cast<std::int16_t>(u16(t, at)); }

// Separate locks let an Arabic look-up go ahead while a CJK search is still reading files. Each
// lock guards the fields listed after it, its root included.
struct SearchCaches {
  std::mutex cjk_mutex;
  std::map<std::string, std::shared_ptr<const FontData>, std::less<>> cjk;
  std::filesystem::path cjk_root = "/";

  std::mutex arabic_mutex;
  // Needed beside the pointer because a null `arabic` can mean either not searched yet or searched
  // without success.
  bool arabic_searched = false;
  std::shared_ptr<const FontData> arabic;
  std::filesystem::path arabic_root = "/";
};

SearchCaches& caches() {
  static SearchCaches c;
  return c;
}

}  // namespace

std::vector<FontCandidate> cjk_font_candidates(std::uint8_t script) {
  std::vector<FontCandidate> out;
  if (script == kScriptSimplifiedChinese) {
    // Three Noto names in eight folders give 24 entries, and the two WenQuanYi files in five
    // folders add 10.
    add_candidates(out,
                   {{"NotoSansCJK-Regular.ttc", "Noto Sans CJK SC"},
                    {"NotoSansCJKsc-Regular.otf", "Noto Sans CJK SC"},
                    {"NotoSansCJK-VF.ttc", "Noto Sans CJK SC"}},
                   kNotoCjkFolders);
    add_candidates(out, {{"wqy-microhei.ttc", "WenQuanYi Micro Hei"}}, kWenQuanYiFolders);
    add_candidates(out, {{"wqy-zenhei.ttc", "WenQuanYi Zen Hei"}}, kWenQuanYiFolders);
  } else if (script == kScriptJapanese) {
    add_candidates(out,
                   {{"NotoSansCJK-Regular.ttc", "Noto Sans CJK JP"},
                    {"NotoSansCJKjp-Regular.otf", "Noto Sans CJK JP"},
                    {"NotoSansCJK-VF.ttc", "Noto Sans CJK JP"}},
                   kNotoCjkFolders);
    add_candidates(out,
                   {{"NotoSansJP-Regular.otf", "Noto Sans JP"},
                    {"NotoSansJP-VF.ttf", "Noto Sans JP"},
                    {"ipag.ttf", "IPAGothic"},
                    {"ipagp.ttf", "IPAPGothic"},
                    {"TakaoGothic.ttf", "TakaoGothic"},
                    {"TakaoPGothic.ttf", "TakaoPGothic"},
                    {"VL-Gothic-Regular.ttf", "VL Gothic"},
                    {"VL-PGothic-Regular.ttf", "VL PGothic"}},
                   kJapaneseFolders);
  }
  return out;
}

std::span<const std::string_view> arabic_font_candidates() { return kArabicCandidates; }

AscentRatio compute_ascent_ratio(std::span<const std::uint8_t> bytes, std::uint32_t face_index) {
  const FreeType freetype;
  const UniqueFace face = open_face(freetype, bytes, static_cast<FT_Long>(face_index));
  if (!face) return {};
  const auto head = load_table(face.get(), TTAG_head);
  if (!head || head->size() < 54) return {};
  const std::uint16_t units_per_em = u16(*head, 18);
  if (units_per_em == 0) return {};

  const auto hhea = load_table(face.get(), TTAG_hhea);
  auto os2 = load_table(face.get(), TTAG_OS2);
  // Dropping a short table here lets the reads below, up to the two bytes at offset 76, go without
  // further size checks.
  if (os2 && os2->size() < 78) os2.reset();
  int ascender = 0, descender = 0, line_gap = 0;
  // Bit 7 of the selection flags at offset 62 says that the typographic values are the ones to use
  // for line spacing.
  const bool use_typographic = os2 && (u16(*os2, 62) & 0x80) != 0;
  if (use_typographic) {
    ascender = i16(*os2, 68), descender = i16(*os2, 70), line_gap = i16(*os2, 72);
  } else if (hhea && hhea->size() >= 36) {
    ascender = i16(*hhea, 4), descender = i16(*hhea, 6), line_gap = i16(*hhea, 8);
  }
  // Reached with zeros when hhea is missing, short or blank, or when the typographic values were
  // chosen but are themselves zero.
  if (ascender == 0 && descender == 0 && os2) {
    const int typo_ascender = i16(*os2, 68), typo_descender = i16(*os2, 70);
    if (typo_ascender != 0 || typo_descender != 0) {
      ascender = typo_ascender, descender = typo_descender, line_gap = i16(*os2, 72);
    } else {
      // The Windows descent is stored as a positive distance below the baseline, so it is negated
      // to match the signed convention. With 1900 and 500 the height is 1900 - (-500) = 2400
      // units, plus the line gap.
      ascender = u16(*os2, 74), descender = -static_cast<int>(u16(*os2, 76));
    }
  }
  const float em = units_per_em;
  return {static_cast<float>(ascender) / em, static_cast<float>(ascender - descender + line_gap) / em};
}

std::shared_ptr<const FontData> find_cjk_font(const FontLanguage& language, const std::filesystem::path& root) {
  if (language.script != kScriptSimplifiedChinese && language.script != kScriptJapanese) return nullptr;
  for (const auto& candidate : cjk_font_candidates(language.script)) {
    const auto path = path_under_root(root, candidate.path);
    auto bytes = map_font_file(path, kMaxFontFileBytes);
    if (!bytes) {
      const auto& e = bytes.error();
      // Oversized and unreadable files are worth a warning. Other errors pass silently, as most of
      // the fixed paths will not exist on a given machine.
      if (e.kind == FontFileError::Kind::TooLarge) {
        log::warn(kCjkFontLogTarget, "{} is too large to load as a font ({} bytes)", path.native(), e.size);
      } else if (e.kind == FontFileError::Kind::Io) {
        log::warn(kCjkFontLogTarget, "couldn't read {}: {}", path.native(), e.code.message());
      }
      continue;
    }
    const auto face = choose_face((*bytes)->bytes(), candidate.family);
    if (!face) {
      log::debug(kCjkFontLogTarget, "no {} face in {}", candidate.family, path.native());
      continue;
    }
    log::info(kCjkFontLogTarget, "{} text uses {} from {} (face {})", script_word(language.script), candidate.family,
              path.native(), *face);
    const AscentRatio ui = compute_ascent_ratio(inter_font_file(), 0);
    // Measured before the bytes are moved into the result below; afterwards `bytes` no longer
    // holds the file.
    const AscentRatio cjk = compute_ascent_ratio((*bytes)->bytes(), *face);
    auto data = std::make_shared<FontData>();
    data->bytes = std::move(*bytes);
    data->index = *face;
    data->axes = {FontAxisValue{{'w', 'g', 'h', 't'}, 400}};
    // Positive moves the CJK glyphs down, onto Inter's baseline and centre.
    data->tweak.y_offset_factor = (ui.ascent - cjk.ascent) + (cjk.height - ui.height) * 0.5F;
    return data;
  }
  log::warn(kCjkFontLogTarget, "no {} font found on this system (looked for {})", script_word(language.script),
            fonts_looked_for(language.script));
  return nullptr;
}

std::shared_ptr<const FontData> load_cjk_font(const FontLanguage& language) {
  auto& c = caches();
  const std::lock_guard lock(c.cjk_mutex);
  if (auto it = c.cjk.find(language.code); it != c.cjk.end()) return it->second;
  auto found = find_cjk_font(language, c.cjk_root);
  // The key is the code alone, so one code must go with one script: a second call with the same
  // code and another script gets the first answer. A null result is stored too, which keeps a
  // failed search from running again.
  c.cjk.emplace(language.code, found);
  return found;
}

std::shared_ptr<const FontData> find_arabic_font(const std::filesystem::path& root) {
  for (auto candidate : kArabicCandidates) {
    auto bytes = map_font_file(path_under_root(root, candidate), kMaxFontFileBytes);
    if (!bytes) continue;
    const auto span = (*bytes)->bytes();
    const auto faces =
        machine::probe_font_faces(std::string_view(reinterpret_cast<const char*>(span.data()), span.size()));
    if (!faces) continue;
    for (const auto& face : *faces) {
      // The faces are tried in the order the probe lists them, and the first that covers Arabic is
      // taken.
      if (std::find(face.scripts.begin(), face.scripts.end(), machine::SampleScript::Arabic) == face.scripts.end()) {
        continue;
      }
      auto data = std::make_shared<FontData>();
      // This empties `bytes` inside the loop over its faces, so the function must return without
      // looking at another one.
      data->bytes = std::move(*bytes);
      data->index = face.face_index;
      return data;
    }
  }
  return nullptr;
}

std::shared_ptr<const FontData> load_arabic_font() {
  auto& c = caches();
  const std::lock_guard lock(c.arabic_mutex);
  if (!c.arabic_searched) {
    c.arabic = find_arabic_font(c.arabic_root);
    c.arabic_searched = true;
  }
  return c.arabic;
}

void reset_system_font_caches_for_testing(const std::filesystem::path& root) {
  auto& c = caches();
  // Takes both locks together without risk of deadlock, so no search is running while the roots
  // change. Fonts already handed out live on through their shared pointers.
  const std::scoped_lock lock(c.cjk_mutex, c.arabic_mutex);
  c.cjk.clear();
  c.cjk_root = root;
  c.arabic_searched = false;
  c.arabic.reset();
  c.arabic_root = root;
}

}  // namespace qo::ui
