#include "qorvel/qorvel-dialogs/bidi.h"

#include <algorithm>
#include <optional>

#include <unicode/uchar.h>

#include "base/utf8.h"

namespace qo::bidi {

namespace {

bool is_digit(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9);
}

constexpr char32_t kArabicDecimalSeparator = 0x066B;
constexpr char32_t kArabicThousandsSeparator = 0x066C;

// Bytes of the UTF-8 form of `c`.
std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Openers kept while pairing; a text nested deeper pairs no more brackets.
constexpr std::size_t kBracketStackLimit = 63;

// The two angle brackets that have a canonical twin pair with either form.
char32_t canonical_bracket(char32_t c) {
  if (c == 0x2329) return 0x3008;
  if (c == 0x232A) return 0x3009;
  return c;
}

struct BracketPair {
  std::size_t open;
  std::size_t close;
};

// Pairs of neutral brackets, sorted by their opening positions.
std::vector<BracketPair> find_bracket_pairs(const std::u32string& c, const std::vector<BidiClass>& classes) {
  struct Opener {
    char32_t closing;  // canonical
    std::size_t at;
  };
  std::vector<Opener> openers;
  std::vector<BracketPair> pairs;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (classes[i] != BidiClass::Neutral || c[i] > 0x10FFFF) continue;
    const auto cp = static_cast<UChar32>(c[i]);
    const auto type = static_cast<UBidiPairedBracketType>(u_getIntPropertyValue(cp, UCHAR_BIDI_PAIRED_BRACKET_TYPE));
    if (type == U_BPT_OPEN) {
      if (openers.size() == kBracketStackLimit) break;
      openers.push_back({canonical_bracket(static_cast<char32_t>(u_getBidiPairedBracket(cp))), i});
    } else if (type == U_BPT_CLOSE) {
      const char32_t closing = canonical_bracket(c[i]);
      for (std::size_t k = openers.size(); k-- > 0;) {
        if (openers[k].closing != closing) continue;
        pairs.push_back({openers[k].at, i});
        openers.resize(k);  // openers above the match stay unpaired
        break;
      }
    }
  }
  std::sort(pairs.begin(), pairs.end(), [](const BracketPair& a, const BracketPair& b) { return a.open < b.open; });
  return pairs;
}

// Gives each bracket pair a direction, in the order of the opening brackets:
// the base when strong text of the base lies inside; the other direction
// when only that lies inside and it is also the direction before the pair;
// else the base. A pair with nothing strong inside stays neutral.
void resolve_bracket_pairs(const std::u32string& c, std::vector<BidiClass>& classes, BidiClass base) {
  for (const BracketPair& pair : find_bracket_pairs(c, classes)) {
    bool base_inside = false;
    bool other_inside = false;
    for (std::size_t i = pair.open + 1; i < pair.close; ++i) {
      if (classes[i] == BidiClass::Neutral) continue;
      (classes[i] == base ? base_inside : other_inside) = true;
    }
    if (!base_inside && !other_inside) continue;
    BidiClass direction = base;
    if (!base_inside) {
      BidiClass before = base;  // the paragraph's start counts as the base
      for (std::size_t i = pair.open; i-- > 0;) {
        if (classes[i] != BidiClass::Neutral) {
          before = classes[i];
          break;
        }
      }
      if (before != base) direction = before;
    }
    classes[pair.open] = direction;
    classes[pair.close] = direction;
  }
}

// Digits that Unicode counts as European (ASCII and the extended
// Arabic-Indic ones); the Arabic-Indic digits U+0660 to U+0669 are not.
bool is_european_digit(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= 0x06F0 && c <= 0x06F9); }

// "#", "%", "$", "°" and the like stick to a European number beside them
// ("#42", "25%"), unless the number follows Arabic letters: Unicode then
// reads it as an Arabic number, which takes no terminator.
void join_number_terminators(const std::u32string& c, std::vector<BidiClass>& classes) {
  const std::size_t n = c.size();
  bool after_arabic = false;  // the last strong letter before i is Arabic
  for (std::size_t i = 0; i < n;) {
    if (classes[i] != BidiClass::Neutral) {
      if (!is_digit(c[i])) after_arabic = classes[i] == BidiClass::Rtl && is_arabic_block(c[i]);
      ++i;
      continue;
    }
    std::size_t k = i;
    while (k < n && classes[k] == BidiClass::Neutral &&
           u_charDirection(static_cast<UChar32>(c[k])) == U_EUROPEAN_NUMBER_TERMINATOR) {
      ++k;
    }
    if (k == i) {
      ++i;
      continue;
    }
    const bool beside_number = (i > 0 && is_european_digit(c[i - 1])) || (k < n && is_european_digit(c[k]));
    if (beside_number && !after_arabic) {
      std::fill(classes.begin() + static_cast<std::ptrdiff_t>(i), classes.begin() + static_cast<std::ptrdiff_t>(k),
                BidiClass::Ltr);
    }
    i = k;
  }
}

}  // namespace

bool is_arabic_block(char32_t c) {
  return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
         (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

BidiClass classify_bidi_char(char32_t c) {
  if (is_digit(c)) return BidiClass::Ltr;
  if (is_arabic_block(c) && c != kArabicDecimalSeparator && c != kArabicThousandsSeparator) {
    return BidiClass::Rtl;
  }
  // Below U+00AA only the ASCII letters are Alphabetic; skip the table there.
  if (c < 0xAA) {
    return ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) ? BidiClass::Ltr : BidiClass::Neutral;
  }
  if (c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return BidiClass::Ltr;
  return BidiClass::Neutral;
}

std::vector<BidiRun> split_bidi_runs(std::string_view text, bool base_rtl) {
  std::vector<BidiRun> runs;
  if (text.empty()) return runs;

  std::optional<std::string> repaired;
  if (!is_valid_utf8(text)) repaired = utf8_lossy(text);
  const std::string_view bytes = repaired ? std::string_view(*repaired) : text;

  std::u32string c;
  decode_utf8(bytes, c);  // cannot fail: `bytes` is well-formed by now
  const std::size_t n = c.size();

  std::vector<BidiClass> classes(n);
  for (std::size_t i = 0; i < n; ++i) classes[i] = classify_bidi_char(c[i]);

  // Bracket pairs first, so that both brackets of a pair read one way; then
  // the other neutral stretches, judged on the classes of their neighbours
  // (always strong, as a stretch is maximal).
  const BidiClass base = base_rtl ? BidiClass::Rtl : BidiClass::Ltr;
  join_number_terminators(c, classes);
  resolve_bracket_pairs(c, classes, base);
  std::vector<BidiClass> resolved = classes;
  for (std::size_t j = 0; j < n;) {
    if (classes[j] != BidiClass::Neutral) {
      ++j;
      continue;
    }
    std::size_t k = j;
    while (k < n && classes[k] == BidiClass::Neutral) ++k;
    const BidiClass before = j == 0 ? base : classes[j - 1];
    const BidiClass after = k == n ? base : classes[k];
    std::fill(resolved.begin() + static_cast<std::ptrdiff_t>(j), resolved.begin() + static_cast<std::ptrdiff_t>(k),
              before == after ? before : base);
    j = k;
  }

  // Runs are byte ranges of `bytes`; each is copied out once it is complete.
  std::size_t run_start = 0;
  std::size_t at = 0;  // where c[i] starts in `bytes`
  auto close_run = [&](std::size_t end) { runs.back().text.assign(bytes.substr(run_start, end - run_start)); };
  for (std::size_t i = 0; i < n; at += utf8_length(c[i]), ++i) {
    const bool rtl = resolved[i] == BidiClass::Rtl;
    const bool space = c[i] == U' ';
    const bool arabic = is_arabic_block(c[i]);
    const bool previous_arabic = i > 0 && is_arabic_block(c[i - 1]);
    const bool starts_run = runs.empty() || runs.back().rtl != rtl || space ||
                            (rtl && arabic != previous_arabic) || runs.back().is_space;
    if (!starts_run) continue;
    if (!runs.empty()) close_run(at);
    runs.push_back(BidiRun{{}, rtl, space});
    run_start = at;
  }
  close_run(bytes.size());
  return runs;
}

std::vector<std::size_t> compute_visual_run_order(std::span<const BidiRun> runs, bool base_rtl) {
  const std::size_t n = runs.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  if (n == 0) return order;

  std::vector<int> levels(n);
  for (std::size_t i = 0; i < n; ++i) levels[i] = runs[i].rtl ? 1 : (base_rtl ? 2 : 0);
  const int highest = *std::max_element(levels.begin(), levels.end());

  // From the highest level down, reverse every maximal stretch at or above it.
  for (int level = highest; level >= 1; --level) {
    for (std::size_t p = 0; p < n;) {
      if (levels[order[p]] < level) {
        ++p;
        continue;
      }
      std::size_t q = p;
      while (q < n && levels[order[q]] >= level) ++q;
      std::reverse(order.begin() + static_cast<std::ptrdiff_t>(p), order.begin() + static_cast<std::ptrdiff_t>(q));
      p = q;
    }
  }
  return order;
}

std::string to_visual_order(std::string_view text, bool base_rtl) {
  const std::vector<BidiRun> runs = split_bidi_runs(text, base_rtl);
  std::string out;
  out.reserve(text.size());
  for (std::size_t index : compute_visual_run_order(runs, base_rtl)) out += runs[index].text;
  return out;
}

}  // namespace qo::bidi
