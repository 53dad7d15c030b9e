#include "native/install/detection.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace qo::native::install {
namespace {

constexpr std::array<std::string_view, 3> kPrograms = {"qoedit", "qo-edit", "qo edit"};
constexpr std::array<std::string_view, 5> kPackages = {"qoedit", "qo.edit", "édit", "!! ??", "-- --"};
const core::ProfileProduct kEdit = [] {
  core::ProfileProduct p;
  p.id = "qoedit";
  p.name = "Qo Édit 2 — Ω٣!";  // a dash, a Greek letter and an Arabic-Indic digit
  p.program_names = kPrograms;
  p.package_names = kPackages;
  return p;
}();

TEST(ProductProgramNames, TakeTheIdAndFurtherNamesThenReducedNamesUnderAPublishableProfile) {
  core::BrandProfile plain = core::BUILTIN_BRAND_PROFILE;
  plain.publishable = false;
  // The first list is taken as written, a repeat of the id included.
  EXPECT_EQ(product_program_names(kEdit, plain), (std::vector<std::string>{"qoedit", "qoedit", "qo-edit", "qo edit"}));

  core::BrandProfile publishable = plain;
  publishable.publishable = true;
  // Letters and digits of any script stay with "-" and "_"; a reduced name
  // already listed, or left empty, is not added.
  EXPECT_EQ(product_program_names(kEdit, publishable),
            (std::vector<std::string>{"qoedit", "qoedit", "qo-edit", "qo edit", "QoÉdit2Ω٣", "édit", "----"}));
}

}  // namespace
}  // namespace qo::native::install
