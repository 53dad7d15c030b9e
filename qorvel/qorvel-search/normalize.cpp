#include "qorvel/qorvel-search/normalize.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <optional>

#include "base/utf8.h"
#include "qorvel/qorvel-search/code_points.h"

namespace qo::search {

const std::array<ArabicKey, 34> ARABIC_KEY_TABLE = {{
    {U'`', U"\u0630"}, {U'q', U"\u0636"}, {U'w', U"\u0635"}, {U'e', U"\u062B"},       {U'r', U"\u0642"},
    {U't', U"\u0641"}, {U'y', U"\u063A"}, {U'u', U"\u0639"}, {U'i', U"\u0647"},       {U'o', U"\u062E"},
    {U'p', U"\u062D"}, {U'[', U"\u062C"}, {U']', U"\u062F"}, {U'a', U"\u0634"},       {U's', U"\u0633"},
    {U'd', U"\u064A"}, {U'f', U"\u0628"}, {U'g', U"\u0644"}, {U'h', U"\u0627"},       {U'j', U"\u062A"},
    {U'k', U"\u0646"}, {U'l', U"\u0645"}, {U';', U"\u0643"}, {U'\'', U"\u0637"},      {U'z', U"\u0626"},
    {U'x', U"\u0621"}, {U'c', U"\u0624"}, {U'v', U"\u0631"}, {U'b', U"\u0644\u0627"}, {U'n', U"\u0649"},
    {U'm', U"\u0629"}, {U',', U"\u0648"}, {U'.', U"\u0632"}, {U'/', U"\u0638"},
}};

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Marks and format characters that vanish without splitting a word.
bool is_ignored(char32_t c) {
  return (c >= 0x0610 && c <= 0x061A) || c == 0x061C || c == 0x0640 || (c >= 0x064B && c <= 0x065F) || c == 0x0670 ||
         (c >= 0x06D6 && c <= 0x06DC) || (c >= 0x06DF && c <= 0x06E4) || (c >= 0x06E7 && c <= 0x06E8) ||
         (c >= 0x06EA && c <= 0x06ED) || (c >= 0x08D3 && c <= 0x08FF) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Alef forms, teh marbuta, alef maksura and the two Arabic digit rows.
char32_t fold(char32_t c) {
  switch (c) {
    case 0x0622:
    case 0x0623:
    case 0x0625:
    case 0x0671:
      return 0x0627;
    case 0x0629:
      return 0x0647;
    case 0x0649:
      return 0x064A;
    default:
      break;
  }
  if (c >= 0x0660 && c <= 0x0669) return U'0' + (c - 0x0660);
  if (c >= 0x06F0 && c <= 0x06F9) return U'0' + (c - 0x06F0);
  return c;
}

bool is_word_char(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The full lower-case mapping without context, a character at a time: the
// simple mapping except for U+0130, the one code point whose unconditional
// full mapping differs (a test holds this against ICU's full mapping).
template <class Emit>
void emit_lower(char32_t c, Emit emit) {
  if (c == 0x0130) {
    emit(U'i');
    emit(char32_t{0x0307});
    return;
  }
  emit(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
}

// What the normaliser does with one character of the Arabic block, worked
// out once: most Arabic text stays in this block, and its letters have no case.
constexpr char32_t kDrop = 0;
constexpr char32_t kSplit = 1;
constexpr char32_t kArabicFirst = 0x0600;

struct ArabicBlock {
  std::array<char32_t, 256> action{};
  ArabicBlock() {
    for (char32_t i = 0; i < action.size(); ++i) {
      const char32_t c = kArabicFirst + i;
      if (is_ignored(c)) {
        action[i] = kDrop;
      } else {
        const char32_t folded = fold(c);
        action[i] = is_word_char(folded) ? folded : kSplit;
      }
    }
  }
};

const ArabicBlock& arabic_block() {
  static const ArabicBlock* block = new ArabicBlock();  // never destroyed: any thread may use it at exit
  return *block;
}

bool is_ascii_word(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// The text's characters, ill-formed parts read as U+FFFD.
std::u32string decode_lossy(std::string_view text) {
  std::u32string chars;
  if (!decode_utf8(text, chars)) decode_utf8(utf8_lossy(text), chars);
  return chars;
}

}  // namespace

std::string normalize_search_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space_due = false;
  const ArabicBlock& arabic = arabic_block();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      if (!is_ascii_word(byte)) {
        space_due = true;
        continue;
      }
      if (space_due && !out.empty()) out += ' ';
      space_due = false;
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
      continue;
    }
    // Each byte of an ill-formed part is ill-formed on its own, so reading
    // them one at a time gives the same separators as one U+FFFD for the part.
    std::size_t next = i;
    const std::optional<char32_t> decoded = read_code_point(text, next);
    const char32_t c = decoded.value_or(kReplacement);
    i = decoded ? next : i + 1;

    char32_t word = c;
    if (c >= kArabicFirst && c < kArabicFirst + arabic.action.size()) {
      word = arabic.action[c - kArabicFirst];
      if (word == kDrop) continue;
      if (word == kSplit) {
        space_due = true;
        continue;
      }
      if (space_due && !out.empty()) out += ' ';
      space_due = false;
      append_utf8(out, word);
      continue;
    }
    if (is_ignored(c)) continue;
    word = fold(c);
    if (!is_word_char(word)) {
      space_due = true;
      continue;
    }
    if (space_due && !out.empty()) out += ' ';
    space_due = false;
    if (word == 0x00DF || word == 0x1E9E) {
      out += "ss";
    } else {
      emit_lower(word, [&out](char32_t m) { append_utf8(out, m); });
    }
  }
  return out;
}

std::string repair_keyboard_layout(std::string_view text) {
  const std::u32string chars = decode_lossy(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == 0x0644 && i + 1 < chars.size()) {
      const char32_t after = chars[i + 1];
      if (after == 0x0627 || after == 0x0623 || after == 0x0625 || after == 0x0622) {
        out += 'b';
        ++i;
        continue;
      }
    }
    char32_t written = c;
    for (const ArabicKey& key : ARABIC_KEY_TABLE) {
      if (key.arabic.size() == 1 && key.arabic[0] == c) {
        written = key.latin;
        break;
      }
    }
    append_utf8(out, written);
  }
  return out;
}

std::string latin_keys_to_arabic(std::string_view text) {
  std::u32string lowered;
  for (char32_t c : decode_lossy(text)) emit_lower(c, [&lowered](char32_t m) { lowered += m; });
  std::string out;
  out.reserve(text.size() * 2);
  for (char32_t c : lowered) {
    const ArabicKey* found = nullptr;
    for (const ArabicKey& key : ARABIC_KEY_TABLE) {
      if (key.latin == c) {
        found = &key;
        break;
      }
    }
    if (found == nullptr) {
      append_utf8(out, c);
      continue;
    }
    for (char32_t a : found->arabic) append_utf8(out, a);
  }
  return out;
}

}  // namespace qo::search
