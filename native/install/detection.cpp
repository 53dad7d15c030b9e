#include "native/install/detection.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/utf8.h"

namespace qo::native::install {
namespace {

bool is_kept_in_program_name(char32_t code_point) {
  if (code_point == U'-' || code_point == U'_') return true;
  const auto c = static_cast<UChar32>(code_point);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Letters and digits of any script, "-" and "_"; everything else, blanks and
// ill-formed bytes included, is dropped.
std::string reduced_program_name(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto code_point = next_utf8_code_point(text, i);
    if (!code_point) {
      ++i;
      continue;
    }
    if (is_kept_in_program_name(*code_point)) append_utf8(out, *code_point);
  }
  return out;
}

}  // namespace

std::vector<std::string> product_program_names(const ProfileProduct& product, const BrandProfile& profile) {
  std::vector<std::string> names{std::string(product.id)};
  for (const std::string_view name : product.program_names) names.emplace_back(name);
  if (!profile.publishable) return names;
  const auto add_reduced = [&](std::string_view text) {
    std::string name = reduced_program_name(text);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  };
  add_reduced(product.name);
  for (const std::string_view name : product.package_names) add_reduced(name);
  return names;
}

}  // namespace qo::native::install
