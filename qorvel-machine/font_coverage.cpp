/*
 * Decides which scripts a font face covers by looking up each sample character in the face's
 * Unicode character maps. `open_face` finds the face, checks the tables a usable font needs and
 * hands over its `cmap` bytes; `unicode_subtables` picks the maps worth asking, and `maps` sends
 * each character to the look-up for the map's format. Font bytes are read through `Bytes`, whose
 * reads give nothing when out of range, so damaged data ends as a missing glyph or a failure text.
 * The views refer to the caller's font data, which must outlive the probe.
 */
#include "qorvel-machine/font_coverage.h"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

namespace qo::machine {
namespace {

using Samples = std::array<std::u32string, kSampleScriptCount>;

// Both ends are included; `without` names code points to leave out.
std::u32string range(char32_t first, char32_t last, std::u32string_view without = {}) {
  std::u32string out;
  for (char32_t c = first; c <= last; ++c) {
    if (without.find(c) == std::u32string_view::npos) out.push_back(c);
  }
  return out;
}

// Built once, on first use. The positions must follow the order of `SampleScript`, because the
// enumerator's value is the index here and the loop index is cast back to a script.
const Samples& samples() {
  static const Samples s = [] {
    Samples t;
    t[0] = range(U'A', U'Z') + range(U'a', U'z');
    // Two ranges, because U+063B to U+0640 between them are not basic letters.
    t[1] = range(0x0621, 0x063A) + range(0x0641, 0x064A);
    t[2] = range(0x05D0, 0x05EA);
    // U+03A2 is unassigned, so leaving it in would make every ordinary Greek font fail. The
    // exclusions for Bengali below have the same reason.
    t[3] = range(0x0391, 0x03A9, U"\u03A2") + range(0x03B1, 0x03C9);
    t[4] = range(0x0410, 0x044F);
    t[5] = range(0x0531, 0x0556);
    t[6] = range(0x10D0, 0x10F0);
    t[7] = range(0x0905, 0x0939);
    t[8] = range(0x0995, 0x09B9, U"\u09A9\u09B1\u09B3\u09B4\u09B5");
    t[9] = U"அஆஇஈஉஊஎஏஐஒஓஔகஙசஞடணதநபமயரலவழளறன";
    t[10] = range(0x0E01, 0x0E2E);
    t[11] = U"一二三人大中日月山水木火土上下天";
    t[12] = U"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをんアイウエオカキクケコ";
    t[13] = U"가나다라마바사아자차카타파하한국어";
    return t;
  }();
  return s;
}

// Big-endian reads that refuse to go past the end of their bytes.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::string_view data) : data_(data) {}
  std::size_t size() const { return data_.size(); }
  std::optional<std::uint16_t> u16(std::size_t at) const {
    // The first test must precede the subtraction, which would otherwise wrap around for an offset
    // past the end and let the read through.
    if (at > data_.size() || data_.size() - at < 2) return std::nullopt;
    return static_cast<std::uint16_t>(byte(at) << 8 | byte(at + 1));
  }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    if (at > data_.size() || data_.size() - at < 4) return std::nullopt;
    return static_cast<std::uint32_t>(byte(at)) << 24 | static_cast<std::uint32_t>(byte(at + 1)) << 16 |
           static_cast<std::uint32_t>(byte(at + 2)) << 8 | byte(at + 3);
  }
  std::optional<std::uint8_t> u8(std::size_t at) const {
    if (at >= data_.size()) return std::nullopt;
    return byte(at);
  }
  // The bytes from `at` to the end, or nothing past the end.
  std::optional<Bytes> from(std::size_t at) const {
    // An offset equal to the size is allowed and gives empty bytes, on which each later read
    // fails.
    if (at > data_.size()) return std::nullopt;
    return Bytes(data_.substr(at));
  }
  std::optional<Bytes> slice(std::size_t at, std::size_t length) const {
    if (at > data_.size() || data_.size() - at < length) return std::nullopt;
    return Bytes(data_.substr(at, length));
  }

 private:
  // The cast to unsigned keeps bytes from 0x80 up from turning negative before they are shifted
  // and joined.
  std::uint8_t byte(std::size_t at) const { return static_cast<std::uint8_t>(data_[at]); }
  std::string_view data_;
};

// One character-map subtable; `data` runs from the subtable to the end of
// the cmap table, so a wrong length field in big format 4 tables does no harm.
struct Subtable {
  std::uint16_t format = 0;
  // Identifies the subtable when another record points at the same place.
  std::uint32_t offset = 0;  // within the cmap table
  Bytes data;
};

// Counts into the caller's record when it asked for one.
struct Steps {
  FontProbeWork* work = nullptr;
  void add(std::uint64_t n = 1) const {
    if (work != nullptr) work->steps += n;
  }
};

// The first index in [0, count) whose entry is not below `c` by `below`, read
// by binary search; nothing when an entry cannot be read.
template <class Below>
std::optional<std::size_t> first_not_below(std::size_t count, const Steps& steps, Below below) {
  // Entries before `low` are known to be below and entries from `high` on are known not to be; the
  // search ends when the two meet. The result is `count` when all are below, so callers must test
  // for that before using it as an index.
  std::size_t low = 0, high = count;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    steps.add();
    const std::optional<bool> b = below(mid);
    if (!b) return std::nullopt;
    if (*b) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

std::optional<std::uint32_t> lookup_format0(const Bytes& t, char32_t c) {
  if (c > 0xFF) return std::nullopt;
  // One glyph byte per character follows a 6-byte header: "A" (65) is read at offset 71.
  return t.u8(6 + c);
}

std::optional<std::uint32_t> lookup_format2(const Bytes& t, char32_t c) {
  if (c > 0xFFFF) return std::nullopt;
  const std::uint32_t high = c >> 8, low = c & 0xFF;
  std::uint32_t header_key;
  std::uint32_t byte_code;
  if (high == 0) {
    // A code below 256 is one byte when its key points at sub-header 0.
    const auto key = t.u16(6 + 2 * low);
    if (!key) return std::nullopt;
    // A nonzero key marks the byte as the first of a two-byte code, so it is no character on its
    // own.
    if (*key != 0) return std::nullopt;
    header_key = 0, byte_code = low;
  } else {
    const auto key = t.u16(6 + 2 * high);
    if (!key || *key == 0) return std::nullopt;
    header_key = *key, byte_code = low;
  }
  // The 6-byte header is followed by 256 two-byte keys, hence 512. A key is already a byte
  // distance, as a sub-header takes 8 bytes.
  const std::size_t header = 6 + 512 + header_key;  // keys are sub-header index x 8
  const auto first = t.u16(header), count = t.u16(header + 2), delta = t.u16(header + 4),
             range_offset = t.u16(header + 6);
  if (!first || !count || !delta || !range_offset) return std::nullopt;
  if (byte_code < *first || byte_code >= static_cast<std::uint32_t>(*first) + *count) return std::nullopt;
  // The range offset counts from its own position, `header + 6`, not from the start of the
  // subtable.
  const auto glyph = t.u16(header + 6 + *range_offset + 2 * (byte_code - *first));
  if (!glyph || *glyph == 0) return std::nullopt;
  // The sum is meant to wrap at 16 bits, so a delta can act as a negative number.
  return static_cast<std::uint16_t>(*glyph + *delta);
}

// Segments are sorted by their end codes, so the first end not below the
// character is found by binary search.
std::optional<std::uint32_t> lookup_format4(const Bytes& t, char32_t c, const Steps& steps) {
  if (c > 0xFFFF) return std::nullopt;
  const auto seg_x2 = t.u16(6);
  if (!seg_x2) return std::nullopt;
  // The field holds twice the number of segments.
  const std::size_t segs = *seg_x2 / 2;
  // Four parallel arrays of 16-bit values, with 2 padding bytes after the first. With 2 segments
  // the end codes start at 14, the start codes at 20, the deltas at 24 and the range offsets at
  // 28.
  const std::size_t ends = 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs,
                    range_offsets = deltas + 2 * segs;
  // Only the end codes that lie within the data can be searched.
  const std::size_t readable = t.size() < ends ? 0 : std::min(segs, (t.size() - ends) / 2);
  const auto found = first_not_below(readable, steps, [&](std::size_t i) -> std::optional<bool> {
    const auto end = t.u16(ends + 2 * i);
    if (!end) return std::nullopt;
    return *end < c;
  });
  if (!found || *found == readable) return std::nullopt;
  const std::size_t i = *found;
  const auto start = t.u16(starts + 2 * i), delta = t.u16(deltas + 2 * i),
             range_offset = t.u16(range_offsets + 2 * i);
  // The search only proves that the segment ends at or after the character; a start above it means
  // the character lies in the gap before the segment.
  if (!start || !delta || !range_offset || *start > c) return std::nullopt;
  // Wraps at 16 bits: character 65 with delta 0xFFC4 gives 65541, which becomes glyph 5.
  if (*range_offset == 0) return static_cast<std::uint16_t>(c + *delta);
  // The offset counts from the segment's own slot in the range offset array. With 2 segments,
  // segment 0 has its slot at 28; an offset of 4 leads to 32, and the fourth character of the
  // segment is read at 38.
  const auto glyph = t.u16(range_offsets + 2 * i + *range_offset + 2 * (c - *start));
  if (!glyph || *glyph == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*glyph + *delta);
}

std::optional<std::uint32_t> lookup_format6(const Bytes& t, char32_t c) {
  const auto first = t.u16(6), count = t.u16(8);
  // The sum is taken in 32 bits, so a first code near 0xFFFF plus the count does not wrap.
  if (!first || !count || c < *first || c >= static_cast<std::uint32_t>(*first) + *count) return std::nullopt;
  return t.u16(10 + 2 * (c - *first));
}

std::optional<std::uint32_t> lookup_format10(const Bytes& t, char32_t c) {
  const auto first = t.u32(12), count = t.u32(16);
  // Compares the distance with the count instead of adding the two, since a sum of 32-bit fields
  // could wrap.
  if (!first || !count || c < *first || c - *first >= *count) return std::nullopt;
  return t.u16(20 + 2 * static_cast<std::size_t>(c - *first));
}

// Groups are sorted by their start codes: the group that can hold the
// character is the last one starting at or below it.
std::optional<std::uint32_t> lookup_groups(const Bytes& t, char32_t c, bool constant, const Steps& steps) {
  const auto groups = t.u32(12);
  if (!groups) return std::nullopt;
  // A 16-byte header, then 12 bytes per group: first character, last character and glyph.
  const auto group_at = [](std::size_t g) { return 16 + 12 * g; };
  // A count beyond the data is searched only over the groups that lie within it.
  const std::size_t readable = t.size() < 16 ? 0 : std::min<std::size_t>(*groups, (t.size() - 16) / 12);
  const auto after = first_not_below(readable, steps, [&](std::size_t g) -> std::optional<bool> {
    const auto start = t.u32(group_at(g));
    if (!start) return std::nullopt;
    // "Below" here includes equality, so the search stops at the first group starting after the
    // character and the candidate is the one before it. A result of 0 means the character precedes
    // every group.
    return *start <= c;
  });
  if (!after || *after == 0) return std::nullopt;
  const std::size_t at = group_at(*after - 1);
  const auto start = t.u32(at), end = t.u32(at + 4), glyph = t.u32(at + 8);
  if (!start || !end || !glyph || c > *end) return std::nullopt;
  // With `constant` the whole group shares one glyph. Otherwise glyphs count up with the
  // characters: a group starting at 0x20 with glyph 3 gives 0x41 the glyph 3 + 33 = 36.
  return constant ? *glyph : *glyph + (c - *start);
}

// A failed look-up and glyph 0 both count as not mapped. The look-ups may return 0, from a stored
// value or a delta that wraps, so the final test is needed for every format.
bool maps(const Subtable& s, char32_t c, const Steps& steps) {
  steps.add();
  std::optional<std::uint32_t> glyph;
  switch (s.format) {
    case 0: glyph = lookup_format0(s.data, c); break;
    case 2: glyph = lookup_format2(s.data, c); break;
    case 4: glyph = lookup_format4(s.data, c, steps); break;
    case 6: glyph = lookup_format6(s.data, c); break;
    case 10: glyph = lookup_format10(s.data, c); break;
    case 12: glyph = lookup_groups(s.data, c, false, steps); break;
    case 13: glyph = lookup_groups(s.data, c, true, steps); break;
    default: break;  // 8 and 14 never give a glyph
  }
  // Glyph 0 is the missing-character glyph.
  return glyph && *glyph != 0;
}

// The Unicode subtables of a cmap table, in table order. A subtable listed
// again under another record adds nothing, and at most
// kMaxUnicodeSubtables are kept, so a forged table directory costs little.
std::vector<Subtable> unicode_subtables(const Bytes& cmap, const Steps& steps) {
  std::vector<Subtable> out;
  const auto count = cmap.u16(2);
  if (!count) return out;
  for (std::size_t i = 0; i < *count && out.size() < kMaxUnicodeSubtables; ++i) {
    steps.add();
    const std::size_t rec = 4 + 8 * i;
    const auto platform = cmap.u16(rec), encoding = cmap.u16(rec + 2);
    const auto offset = cmap.u32(rec + 4);
    // A record cut off by the end of the table ends the loop, as later ones lie further out; a
    // subtable that cannot be read only skips its own record.
    if (!platform || !encoding || !offset) break;
    // Only kept subtables are compared, so a record under a non-Unicode platform does not hide a
    // later Unicode record with the same offset.
    if (std::any_of(out.begin(), out.end(), [&](const Subtable& s) { return s.offset == *offset; })) continue;
    const auto data = cmap.from(*offset);
    const auto format = data ? data->u16(0) : std::nullopt;
    if (!format) continue;
    // Platform 0 is Unicode under any encoding. Platform 3 counts with encoding 1, or with
    // encoding 10 if the format is one of the two that hold 32-bit groups.
    const bool unicode = *platform == 0 || (*platform == 3 && *encoding == 1) ||
                         (*platform == 3 && *encoding == 10 && (*format == 12 || *format == 13));
    if (unicode) out.push_back(Subtable{*format, *offset, *data});
  }
  return out;
}

// Without a readable `cmap` the face still opens, and the probe then reports it with no scripts.
struct Face {
  std::optional<Bytes> cmap;
};

Expected<Face, std::string> open_face(const Bytes& file, std::uint32_t index) {
  std::size_t offset = 0;
  const auto tag = file.u32(0);
  if (!tag) return fail(std::string("font data too short"));
  if (file.size() >= 12 && *tag == 0x74746366) {  // "ttcf"
    // The size test above guarantees this read. The face offsets follow from byte 12, four bytes
    // each.
    const auto count = *file.u32(8);
    if (index >= count) return fail(fmt::format("face index {} out of range", index));
    const auto face_offset = file.u32(12 + 4 * static_cast<std::size_t>(index));
    if (!face_offset) return fail(fmt::format("face {} offset out of bounds", index));
    offset = *face_offset;
  } else if (index != 0) {
    // A file that is no collection has face 0 only.
    return fail(fmt::format("face index {} out of range", index));
  }

  const auto version = file.u32(offset);
  if (!version) return fail(std::string("table directory out of bounds"));
  if (*version != 0x00010000 && *version != 0x4F54544F /* OTTO */ && *version != 0x74727565 /* true */) {
    return fail(std::string("not an OpenType or TrueType font"));
  }
  const auto tables = file.u16(offset + 4);
  if (!tables) return fail(std::string("table directory out of bounds"));
  std::optional<Bytes> head, hhea, maxp, cmap;
  for (std::size_t i = 0; i < *tables; ++i) {
    // Records of 16 bytes follow a 12-byte header. Table offsets count from the start of the file,
    // also for a face within a collection, so the slices below are taken from `file`.
    const std::size_t rec = offset + 12 + 16 * i;
    const auto t = file.u32(rec), at = file.u32(rec + 8), length = file.u32(rec + 12);
    if (!t || !at || !length) return fail(std::string("table directory out of bounds"));
    auto slot = *t == 0x68656164 ? &head : *t == 0x68686561 ? &hhea : *t == 0x6D617870 ? &maxp
              : *t == 0x636D6170 ? &cmap : nullptr;
    // The first usable record of a tag wins. A `cmap` out of bounds leaves its slot empty and is
    // no failure, so a later `cmap` record can still fill it; for the other three tables it ends
    // the face.
    if (slot == nullptr || *slot) continue;
    auto table = file.slice(*at, *length);
    if (!table && slot != &cmap) {
      return fail(fmt::format("table {} out of bounds", *t == 0x68656164 ? "head" : *t == 0x68686561 ? "hhea" : "maxp"));
    }
    *slot = table;
  }
  if (!head) return fail(std::string("missing head table"));
  if (head->size() < 54 || head->u16(0) != 1) return fail(std::string("malformed head table"));
  // The length test just above guarantees this read, so the two must stay in this order.
  const auto units = *head->u16(18);
  if (units < 16 || units > 16384) return fail(std::string("malformed head table"));
  if (!hhea) return fail(std::string("missing hhea table"));
  if (hhea->size() < 36 || hhea->u16(0) != 1) return fail(std::string("malformed hhea table"));
  if (!maxp) return fail(std::string("missing maxp table"));
  const auto maxp_version = maxp->u32(0);
  // Version 0.5 ends after the glyph count, while version 1.0 has 32 bytes. A face that declares
  // no glyphs is refused either way.
  const bool maxp_ok = maxp_version && ((*maxp_version == 0x00005000 && maxp->size() >= 6) ||
                                        (*maxp_version == 0x00010000 && maxp->size() >= 32));
  if (!maxp_ok || maxp->u16(4).value_or(0) == 0) return fail(std::string("malformed maxp table"));
  return Face{cmap};
}

}  // namespace

// The span refers to the static samples, so it stays valid after the call.
std::span<const char32_t> sample_characters(SampleScript script) {
  const auto& s = samples()[static_cast<std::size_t>(script)];
  return {s.data(), s.size()};
}

Expected<ProbedFontFace, std::string> probe_font_face(std::string_view font_data, std::uint32_t face_index,
                                                      FontProbeWork* work) {
  const Steps steps{work};
  auto face = open_face(Bytes(font_data), face_index);
  if (!face) return fail(std::move(face.error()));
  ProbedFontFace probed;
  probed.face_index = face_index;
  if (!face->cmap) return probed;
  const auto subtables = unicode_subtables(*face->cmap, steps);
  for (std::size_t s = 0; s < kSampleScriptCount; ++s) {
    bool covered = true;
    // Each character may be found in a different subtable, so coverage is judged over all of them
    // together. The first character found in none settles the script, which keeps the work small
    // for scripts the font lacks.
    for (char32_t c : samples()[s]) {
      bool found = false;
      for (const auto& sub : subtables) {
        if (maps(sub, c, steps)) {
          found = true;
          break;
        }
      }
      if (!found) {
        covered = false;
        break;
      }
    }
    // Scripts are visited by index, which gives the ascending order the result promises.
    if (covered) probed.scripts.push_back(static_cast<SampleScript>(s));
  }
  return probed;
}

Expected<std::vector<ProbedFontFace>, std::string> probe_font_faces(std::string_view font_data,
                                                                    FontProbeWork* work) {
  const Bytes file(font_data);
  std::uint32_t count = 1;
  if (font_data.size() >= 12 && font_data.substr(0, 4) == "ttcf") {
    // The size test above guarantees this read, as in `open_face`.
    count = *file.u32(8);
    if (count == 0) return fail(std::string("the collection declares no faces"));
    // A face whose offset lies past the data cannot be read, so only the
    // offsets that fit are tried.
    const std::size_t fitting = (font_data.size() - 12) / 4;
    // At least one face is always tried, so that a failure has a reason to report. A collection of
    // 20 bytes has room for (20 - 12) / 4 = 2 offsets, one of 12 bytes for none, and still face 0
    // is attempted.
    if (count > fitting) count = static_cast<std::uint32_t>(std::max<std::size_t>(fitting, 1));
    count = std::min(count, kMaxCollectionFaces);
  }
  std::vector<ProbedFontFace> faces;
  std::string last_failure;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto face = probe_font_face(font_data, i, work);
    if (face) {
      faces.push_back(std::move(*face));
    } else {
      // An unreadable face is passed over without ending the loop, so the indexes in the result
      // can have gaps.
      last_failure = std::move(face.error());
    }
  }
  if (faces.empty()) return fail(std::move(last_failure));
  return faces;
}

}  // namespace qo::machine
