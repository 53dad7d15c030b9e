/*
 * Runs UTF-8 helpers over literal strings: a scan for control characters, upper-casing and the
 * length of the first code point. Ill-formed bytes appear among the cases because each helper
 * answers them in its own way.
 */
#include "core/code_points.h"

#include <gtest/gtest.h>

namespace qo::core {
namespace {

TEST(CodePoints, FindsControlCharactersByCodePoint) {
  struct Case {
    std::string text;
    bool clean;
  };
  const Case cases[] = {
      {"Qorvel مستودع é", true},
      {"a\u00a0b", true},
      {"a\x1f", false},
      {"a\x7f", false},
      {"a\u0080", false},   // C1 controls are two bytes in UTF-8
      {"a\u009f", false},
      {"a\xc3", false},     // ill-formed text never passes
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(none_of_code_points(c.text, is_control_character), c.clean) << c.text;
}

TEST(CodePoints, UpperCaseUsesTheFullMapping) {
  EXPECT_EQ(unicode_upper("vault"), "VAULT");
  EXPECT_EQ(unicode_upper("ßx"), "SSX") << "grows past its input";
  // Each two-byte ŉ becomes a two-byte ʼ plus N, so the output needs half as many bytes again as
  // the input.
  EXPECT_EQ(unicode_upper("ŉŉŉŉŉŉŉŉŉŉŉŉŉŉŉŉŉŉ"), "ʼNʼNʼNʼNʼNʼNʼNʼNʼNʼNʼNʼNʼNʼNʼNʼNʼNʼN");
  EXPECT_EQ(unicode_upper("éa"), "ÉA");
  EXPECT_EQ(unicode_upper("مرحبا"), "مرحبا");
  EXPECT_EQ(unicode_upper("a\xff"), "a\xff") << "ill-formed text comes back unchanged";
  EXPECT_EQ(first_code_point_length("ßx"), 2u);
  EXPECT_EQ(first_code_point_length("\xffx"), 1u);
  EXPECT_EQ(first_code_point_length(""), 0u);
}

}  // namespace
}  // namespace qo::core
