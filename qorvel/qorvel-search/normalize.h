// The text rules of the bilingual (English and Arabic) search: the normaliser
// that puts every text into the one form in which the search compares texts,
// and the two keyboard-layout variants tried for a query typed with the wrong
// layout active.
//
// Normalised text is words of lower-case letters and digits separated by
// single U+0020, with no space at either end. Lower-casing is per code point
// with the full mapping and no context, so "ΟΔΟΣ" ends in σ and U+0130 gives
// "i" U+0307.
//
// All functions are pure, keep no state, run on any thread and cannot fail.
// Ill-formed UTF-8 reads as U+FFFD (one per maximal ill-formed part), which
// is not a word character, so the output is always well-formed.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace qo::search {

// One key of the US layout and what the Arabic PC layout types on it
// (unshifted). Every text is one character except that of "b", lam alef.
struct ArabicKey {
  char32_t latin;
  std::u32string_view arabic;
};

// The 34 keys in keyboard order, from the grave accent to the slash.
extern const std::array<ArabicKey, 34> ARABIC_KEY_TABLE;

// `text` in its normalised form; empty when it has no word character.
std::string normalize_search_text(std::string_view text);

// Arabic letters read as the Latin keys that carry them (lam followed by an
// alef form reads as "b"); everything else is kept. No case change and no
// normalisation.
std::string repair_keyboard_layout(std::string_view text);

// Latin keys read as the Arabic letters they carry, after the full lower-case
// mapping of each character; everything else is kept. No normalisation.
std::string latin_keys_to_arabic(std::string_view text);

}  // namespace qo::search
