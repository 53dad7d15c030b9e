// Builds minimal OpenType files (head, hhea, maxp and a cmap with chosen
// subtables; name and OS/2 tables; faces a full font reader opens) and
// "ttcf" collections for the font tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qo::machine::testing {

inline void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v >> 16);
  put16(s, v & 0xFFFF);
}
inline void set32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
inline void set16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}

inline std::string head_table(std::size_t length = 54) {
  std::string t;
  put16(t, 1), put16(t, 0);          // version 1.0
  put32(t, 0x00010000), put32(t, 0); // revision, checksum adjustment
  put32(t, 0x5F0F3CF5);              // magic
  put16(t, 0), put16(t, 1000);       // flags, units per em
  t.resize(length, '\0');
  return t;
}
inline std::string hhea_table() {
  std::string t;
  put16(t, 1), put16(t, 0);
  t.resize(36, '\0');
  return t;
}
// With vertical metrics and `metrics` horizontal metrics records.
inline std::string hhea_table(std::int16_t ascender, std::int16_t descender, std::int16_t line_gap,
                              std::uint16_t metrics = 1) {
  std::string t = hhea_table();
  set16(t, 4, static_cast<std::uint16_t>(ascender));
  set16(t, 6, static_cast<std::uint16_t>(descender));
  set16(t, 8, static_cast<std::uint16_t>(line_gap));
  set16(t, 34, metrics);
  return t;
}
inline std::string maxp_table(std::uint16_t glyphs = 100) {
  std::string t;
  put32(t, 0x00005000), put16(t, glyphs);
  return t;
}

using CodeRange = std::pair<char32_t, char32_t>;  // both ends included

// Format 4 with one segment per range (glyph = c - start + 1); when
// `through_array` is set the glyphs come from the glyph array and `missing`
// gets glyph 0 there.
inline std::string format4(const std::vector<CodeRange>& ranges, bool through_array = false,
                           char32_t missing = 0) {
  std::vector<CodeRange> segs = ranges;
  segs.push_back({0xFFFF, 0xFFFF});
  const std::size_t n = segs.size();
  std::string ends, starts, deltas, offsets, array;
  std::size_t array_entries = 0;
  for (std::size_t i = 0; i < n; ++i) {
    put16(ends, segs[i].second);
    put16(starts, segs[i].first);
    const bool last = i + 1 == n;
    if (through_array && !last) {
      put16(deltas, 0);
      // Offset from this idRangeOffset entry to its first glyph in the array.
      put16(offsets, static_cast<std::uint32_t>(2 * (n - i) + 2 * array_entries));
      for (char32_t c = segs[i].first; c <= segs[i].second; ++c, ++array_entries) {
        put16(array, c == missing ? 0 : static_cast<std::uint32_t>(c - segs[i].first + 1));
      }
    } else {
      put16(deltas, last ? 1 : static_cast<std::uint32_t>((0x10000 + 1 - segs[i].first) & 0xFFFF));
      put16(offsets, 0);
    }
  }
  std::string t;
  put16(t, 4), put16(t, 0), put16(t, 0);
  put16(t, 2 * n), put16(t, 0), put16(t, 0), put16(t, 0);
  t += ends;
  put16(t, 0);
  t += starts + deltas + offsets + array;
  t[2] = static_cast<char>(t.size() >> 8), t[3] = static_cast<char>(t.size());
  return t;
}

// Format 12 (or 13, one glyph per group) groups.
inline std::string format12(const std::vector<CodeRange>& ranges, std::uint16_t format = 12) {
  std::string t;
  put16(t, format), put16(t, 0), put32(t, 16 + 12 * ranges.size()), put32(t, 0), put32(t, ranges.size());
  for (const auto& [a, b] : ranges) put32(t, a), put32(t, b), put32(t, 7);
  return t;
}

// Format 0 for codes below 256 (glyph = code, or 0 for `missing`).
inline std::string format0(const std::vector<CodeRange>& ranges, char32_t missing = 0xFFFF) {
  std::string t;
  put16(t, 0), put16(t, 262), put16(t, 0);
  std::string glyphs(256, '\0');
  for (const auto& [a, b] : ranges) {
    for (char32_t c = a; c <= b; ++c) glyphs[c] = static_cast<char>(c == missing ? 0 : c);
  }
  return t + glyphs;
}

// Format 2 where every byte is a one-byte code mapped through sub-header 0.
inline std::string format2(const std::vector<CodeRange>& ranges) {
  std::string t;
  put16(t, 2), put16(t, 0), put16(t, 0);
  for (int i = 0; i < 256; ++i) put16(t, 0);  // subHeaderKeys
  put16(t, 0), put16(t, 256), put16(t, 0), put16(t, 2);  // first, count, delta, rangeOffset to the array
  std::vector<std::uint16_t> glyphs(256, 0);
  for (const auto& [a, b] : ranges) {
    for (char32_t c = a; c <= b; ++c) glyphs[c] = static_cast<std::uint16_t>(c);
  }
  for (auto g : glyphs) put16(t, g);
  return t;
}

inline std::string format6(char32_t first, std::vector<std::uint16_t> glyphs) {
  std::string t;
  put16(t, 6), put16(t, 10 + 2 * glyphs.size()), put16(t, 0), put16(t, first), put16(t, glyphs.size());
  for (auto g : glyphs) put16(t, g);
  return t;
}

inline std::string format10(char32_t first, std::vector<std::uint16_t> glyphs) {
  std::string t;
  put16(t, 10), put16(t, 0), put32(t, 20 + 2 * glyphs.size()), put32(t, 0), put32(t, first),
      put32(t, glyphs.size());
  for (auto g : glyphs) put16(t, g);
  return t;
}

// A subtable of a format that never gives a glyph here, followed by bytes
// that would map A-z if they were read as format 12 groups.
inline std::string unreadable_format(std::uint16_t format) {
  std::string t = format12({{0x41, 0x7A}});
  t[0] = static_cast<char>(format >> 8), t[1] = static_cast<char>(format);
  return t;
}

struct Subtable {
  std::uint16_t platform, encoding;
  std::string data;
};

inline std::string cmap_table(const std::vector<Subtable>& subtables) {
  std::string t;
  put16(t, 0), put16(t, subtables.size());
  std::size_t offset = 4 + 8 * subtables.size();
  std::string body;
  for (const auto& s : subtables) {
    put16(t, s.platform), put16(t, s.encoding), put32(t, offset + body.size());
    body += s.data;
  }
  return t + body;
}

// An sfnt file from tables keyed by their four-letter tag.
inline std::string sfnt(const std::map<std::string, std::string>& tables, std::uint32_t version = 0x00010000) {
  std::string out;
  put32(out, version), put16(out, tables.size()), put16(out, 0), put16(out, 0), put16(out, 0);
  std::size_t offset = 12 + 16 * tables.size();
  std::string body;
  for (const auto& [tag, data] : tables) {
    out += tag;
    put32(out, 0), put32(out, offset + body.size()), put32(out, data.size());
    body += data;
    while (body.size() % 4) body.push_back('\0');
  }
  return out + body;
}

// One name record; `bytes` are stored as they are (see `utf16be`).
struct NameRecord {
  std::uint16_t platform, encoding, language, name_id;
  std::string bytes;
};

// ASCII text as UTF-16BE, the form of Unicode and Windows name records.
inline std::string utf16be(std::string_view ascii) {
  std::string out;
  for (char c : ascii) put16(out, static_cast<unsigned char>(c));
  return out;
}

// Windows records (platform 3, encoding 1, US English) in the order given.
inline std::vector<NameRecord> windows_names(const std::vector<std::pair<std::uint16_t, std::string>>& names) {
  std::vector<NameRecord> out;
  for (const auto& [id, text] : names) out.push_back({3, 1, 0x409, id, utf16be(text)});
  return out;
}

// A format 0 name table with the records in the order given.
inline std::string name_table(const std::vector<NameRecord>& records) {
  std::string t;
  put16(t, 0), put16(t, records.size()), put16(t, 6 + 12 * records.size());
  std::string storage;
  for (const auto& r : records) {
    put16(t, r.platform), put16(t, r.encoding), put16(t, r.language), put16(t, r.name_id);
    put16(t, r.bytes.size()), put16(t, storage.size());
    storage += r.bytes;
  }
  return t + storage;
}

// The OS/2 fields the vertical metrics come from; the rest are zero.
struct Os2Metrics {
  std::uint16_t fs_selection = 0;  // bit 7: use the typographic metrics
  std::int16_t typo_ascender = 0, typo_descender = 0, typo_line_gap = 0;
  std::uint16_t win_ascent = 0, win_descent = 0;
};
inline std::string os2_table(const Os2Metrics& m, std::size_t length = 96) {
  std::string t(std::max<std::size_t>(length, 78), '\0');
  set16(t, 0, 4);  // version
  set16(t, 62, m.fs_selection);
  set16(t, 68, static_cast<std::uint16_t>(m.typo_ascender));
  set16(t, 70, static_cast<std::uint16_t>(m.typo_descender));
  set16(t, 72, static_cast<std::uint16_t>(m.typo_line_gap));
  set16(t, 74, m.win_ascent);
  set16(t, 76, m.win_descent);
  t.resize(length);
  return t;
}

// A TrueType face that a full font reader opens: one empty glyph with its
// metrics and outline tables. `tables` are added, or replace the defaults.
inline std::string openable_font(const std::map<std::string, std::string>& tables = {}) {
  std::string hmtx, loca;
  put16(hmtx, 500), put16(hmtx, 0);
  put16(loca, 0), put16(loca, 0);
  std::map<std::string, std::string> all{{"head", head_table()},       {"hhea", hhea_table(800, -200, 0)},
                                         {"maxp", maxp_table(1)},      {"hmtx", hmtx},
                                         {"loca", loca},               {"glyf", std::string(4, '\0')},
                                         {"cmap", cmap_table({})}};
  for (const auto& [tag, data] : tables) all[tag] = data;
  return sfnt(all);
}

// An openable face named by name ID 1 (family) and 2 (style).
inline std::string named_font(std::string_view family, std::string_view style) {
  return openable_font({{"name", name_table(windows_names({{1, std::string(family)}, {2, std::string(style)}}))}});
}

inline std::string font_with(const std::vector<Subtable>& subtables) {
  return sfnt({{"head", head_table()}, {"hhea", hhea_table()}, {"maxp", maxp_table()},
               {"cmap", cmap_table(subtables)}});
}

// A "ttcf" collection of whole font files; each face's table offsets are
// moved to where its file lands.
inline std::string collection(const std::vector<std::string>& fonts, std::uint32_t declared = 0) {
  std::string out = "ttcf";
  put32(out, 0x00010000), put32(out, declared ? declared : fonts.size());
  std::size_t at = 12 + 4 * fonts.size();
  std::vector<std::size_t> places;
  for (const auto& f : fonts) {
    while (at % 4) ++at;
    places.push_back(at);
    put32(out, at);
    at += f.size();
  }
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    out.resize(places[i], '\0');
    std::string f = fonts[i];
    if (f.size() >= 12) {
      const std::size_t tables = static_cast<unsigned char>(f[4]) << 8 | static_cast<unsigned char>(f[5]);
      for (std::size_t t = 0; t < tables && 12 + 16 * t + 16 <= f.size(); ++t) {
        const std::size_t rec = 12 + 16 * t + 8;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(f[rec + k]);
        set32(f, rec, v + static_cast<std::uint32_t>(places[i]));
      }
    }
    out += f;
  }
  return out;
}

// A forged collection: `faces` faces that all share one face, whose cmap
// lists `records` Unicode records that all point at one format 12 table of
// `groups` single-character groups above every sample character. With the
// defaults it is about 129 KB.
inline std::string crafted_collection(std::uint32_t faces = 256, std::uint32_t records = 1024,
                                      std::uint32_t groups = 10'000) {
  std::string table;
  put16(table, 12), put16(table, 0), put32(table, 16 + 12 * groups), put32(table, 0), put32(table, groups);
  for (std::uint32_t g = 0; g < groups; ++g) put32(table, 0xF0000 + g), put32(table, 0xF0000 + g), put32(table, 1);
  std::string cmap;
  put16(cmap, 0), put16(cmap, records);
  for (std::uint32_t r = 0; r < records; ++r) put16(cmap, 3), put16(cmap, 10), put32(cmap, 4 + 8 * records);
  cmap += table;
  const std::string face = sfnt({{"head", head_table()}, {"hhea", hhea_table()}, {"maxp", maxp_table()},
                                 {"cmap", cmap}});

  std::string out = "ttcf";
  put32(out, 0x00010000), put32(out, faces);
  const std::uint32_t face_at = 12 + 4 * faces;
  for (std::uint32_t i = 0; i < faces; ++i) put32(out, face_at);
  std::string moved = face;
  const std::size_t tables = static_cast<unsigned char>(face[4]) << 8 | static_cast<unsigned char>(face[5]);
  for (std::size_t t = 0; t < tables; ++t) {
    const std::size_t rec = 12 + 16 * t + 8;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(face[rec + k]);
    set32(moved, rec, v + face_at);
  }
  return out + moved;
}

}  // namespace qo::machine::testing
