// Six product rows drawn through the product text helpers, as they reach the
// screen in English, Arabic and Japanese: an installed build newer than the
// published one, an update, a product still to come, a failed lookup with
// its note, a blocked build and a release with nothing for this platform.
// Each shows its name, its fact line, its availability line, its status note
// and its page button. Compared pixel for pixel with reviewed pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/ui_screens.h"
#include "ui/design/imgui_style.h"
#include "ui/design/style.h"
#include "ui/draw/glyph_textures.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/product_status.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/text/font_definitions.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/product_texts.h"
#include "ui/widgets/tests/screen_sheet.h"
#include "ui/widgets/text_widgets.h"
#include "ui/widgets/ui.h"

namespace qo::ui {
namespace {

constexpr int kWidth = 560;
// Rows are placed at multiples of this height whatever they contain, so a row whose lines grow
// taller runs towards the next one instead of pushing it down.
constexpr float kRowHeight = 170;
constexpr float kMargin = 12;
constexpr float kGap = 4;
// The platform is fixed here instead of being read from the machine, so the status of each row is
// the same wherever the test runs.
constexpr std::uint8_t kLinux = 2;
constexpr std::uint8_t kX64 = 0;

using qo::testing::SheetCase;

// Returns a reference into the built-in profile, not a copy, because `row_of` stores its address
// in the row. An unknown id throws, so a mistyped one fails the test instead of drawing an empty
// row.
const core::ProfileProduct& builtin_product(std::string_view id) {
  for (const core::ProfileProduct& p : core::BUILTIN_BRAND_PROFILE.products) {
    if (p.id == id) return p;
  }
  throw std::invalid_argument("no such product");
}

// Builds a row as it looks once the lookups are done. Leaving out `installed` means the product is
// known to be absent, not that its state is still unknown, because `local_state_known` is set in
// either case.
ProductRow row_of(std::string_view id, std::optional<LatestRelease> latest, std::optional<std::string_view> installed,
                  std::optional<ChannelAnswer> answer = std::nullopt) {
  ProductRow row{&builtin_product(id)};
  row.latest = std::move(latest);
  if (installed) row.installed = test::installed_copy(*installed);
  row.local_state_known = true;
  row.channel_answer = std::move(answer);
  return row;
}

// Each row differs from the others in the facts that decide its texts. In the first, 3.0.0 is
// installed and 2.1.0 published, so no update may be offered; in the second, 2.0.0 is older than
// 2.1.0, so one must be. The last has a release with an empty asset list, which is not the same as
// the third row's `NoRelease`. The failure and the blocking note carry both English and Arabic
// text, so notes can be checked in either direction.
std::vector<ProductRow> sheet_rows() {
  const auto release = [](std::string_view id, std::string_view version, std::vector<core::Asset> assets) {
    return LatestRelease{test::release(builtin_product(id).name, version, std::move(assets))};
  };
  // Builds a file name such as "qonotes-2.1.0-linux-x86_64.AppImage", which names the platform and
  // processor in the text itself.
  const auto appimage = [](std::string_view id, std::string_view version) {
    return test::asset(std::string(id) + "-" + std::string(version) + "-linux-x86_64.AppImage");
  };
  return {
      row_of("qostudio", release("qostudio", "2.1.0", {appimage("qostudio", "2.1.0")}), "3.0.0"),
      row_of("qonotes", release("qonotes", "2.1.0", {appimage("qonotes", "2.1.0")}), "2.0.0"),
      row_of("qoplanner", LatestRelease{LatestRelease::NoRelease{}}, std::nullopt),
      row_of("qoforge",
             LatestRelease{LatestRelease::Failed{
                 "Couldn't reach the download channel / \u062A\u0639\u0630\u0651\u0631 \u0627\u0644\u0648\u0635\u0648\u0644 "
                 "\u0625\u0644\u0649 \u0642\u0646\u0627\u0629 \u0627\u0644\u062A\u0646\u0632\u064A\u0644"}},
             std::nullopt),
      row_of("qoterminal", release("qoterminal", "1.4.0", {appimage("qoterminal", "1.4.0")}), std::nullopt,
             ChannelAnswer{{{"Needs a newer graphics driver", "\u064A\u062D\u062A\u0627\u062C \u0625\u0644\u0649 "
                                                              "\u062A\u0639\u0631\u064A\u0641 \u0631\u0633\u0648\u0645\u064A\u0627\u062A "
                                                              "\u0623\u062D\u062F\u062B"}},
                           true}),
      row_of("qomail", release("qomail", "0.9.0", {}), std::nullopt),
  };
}

// The status label the catalogue would show for `status`.
std::string status_text(core::ProductStatus status) {
  // There is no `default`, so compilers that check enum switches can point out a status added
  // later. `ComingSoon` leaves the switch and shares the final return, which also gives the
  // function a value on every path.
  switch (status) {
    case core::ProductStatus::Checking:
      return std::string(translate("Checking\u2026"));
    case core::ProductStatus::Available:
      return std::string(translate("Available to install"));
    case core::ProductStatus::UpToDate:
      return std::string(translate("Installed \u00B7 up to date"));
    case core::ProductStatus::UpdateAvailable:
      return std::string(translate("Update available"));
    case core::ProductStatus::Installed:
      return std::string(translate("Installed"));
    case core::ProductStatus::NotAvailableHere:
      return std::string(translate("Not available here"));
    case core::ProductStatus::ComingSoon:
      break;
  }
  return std::string(translate("Coming soon"));
}

// One product row, its lines stacked top to bottom from `top`.
void draw_row(UiContext& context, const ProductRow& row, float top, LayoutDirection direction) {
  const bool rtl = interface_reads_right_to_left();
  const BidiAlign align = rtl ? BidiAlign::Right : BidiAlign::Left;
  const Rect column{{kMargin, top}, {static_cast<float>(kWidth) - kMargin, top + kRowHeight}};
  float y = column.min.y;
  const auto line = [&](const std::function<void(Ui&)>& body) {
    Ui ui(context, {{column.min.x, y}, {column.max.x, y + 1}}, direction, std::to_string(y));
    body(ui);
    if (ui.min_rect().height() > 0) y += ui.min_rect().height() + kGap;
  };
  line([&](Ui& ui) {
    // The name is laid out as left-to-right text even in Arabic, but `align` still puts it at the
    // right edge there, in line with the texts below it.
    show_bidi_label(ui, row.product->name, false, FontId{17, std::string(kSemiboldFamily)}, LabelTone::Strong, align);
  });
  line([&](Ui& ui) { show_in_reading_order(ui, describe_installed_version(row)); });
  line([&](Ui& ui) {
    // The status is worked out first, from the row and the fixed platform, and its translated
    // label is then passed on for the helper to build the line from. Unlike the name, the result
    // is in the interface's language and takes its direction.
    const std::string availability =
        describe_availability(row, status_text(product_status(row, kLinux, kX64, true)));
    show_bidi_label(ui, availability, rtl, FontId{13, std::string(kProportionalFamily)}, LabelTone::Normal, align);
  });
  // Goes through `line` like the others, so a row for which the helper draws no note closes up and
  // its page button moves higher.
  line([&](Ui& ui) { show_status_note(ui, row); });
  line([&](Ui& ui) { show_product_page_button(ui, row.id()); });
}

class ProductTextsSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(ProductTextsSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  // Created before the language is chosen and kept until the test ends, since the rows, their
  // statuses and all drawing happen within its lifetime.
  test::TestCatalogue catalogue(core::BUILTIN_BRAND_PROFILE);
  // Stops the case at once if its language isn't registered, before any picture is drawn and
  // compared under the wrong language.
  ASSERT_NE(find_language(c.language), nullptr);
  const test::InterfaceLanguage language(c.language);
  const LayoutDirection direction =
      interface_reads_right_to_left() ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight;

  const std::vector<ProductRow> rows = sheet_rows();
  // The height follows the number of rows: six rows of 170 make 1020 pixels. Adding a row to
  // `sheet_rows` therefore enlarges every picture of this sheet.
  const int height = static_cast<int>(kRowHeight * static_cast<float>(rows.size()));
  qo::testing::ScreenRig rig(kWidth, height);
  testing::SheetStack stack(c.language, c.dark);

  // `prepare`, `draw` and `after_render` all use the same `stack`, declared outside the call so
  // that it and the rows last through the whole rendering.
  const qo::testing::Screen screen = rig.render({.prepare = [&] { stack.prepare(); },
                                                 .draw =
                                                     [&] {
                                                       stack.begin_window(static_cast<float>(kWidth),
                                                                          static_cast<float>(height));
                                                       for (std::size_t r = 0; r < rows.size(); ++r) {
                                                         // The first row starts at 8, the second at 178 and
                                                         // the sixth at 858, so the offset moves all rows
                                                         // down equally without changing their spacing.
                                                         draw_row(stack.context, rows[r],
                                                                  static_cast<float>(r) * kRowHeight + 8, direction);
                                                       }
                                                       // Closes the window that `begin_window` opened;
                                                       // ImGui needs the two paired within the same frame.
                                                       ImGui::End();
                                                     },
                                                 .after_render = [&] { stack.after_render(); }},
                                                3, stack.background());
  qo::testing::expect_screen("product-texts-" + qo::testing::sheet_case_name(c), screen);
}

// The cases come from the shared list, so a language or theme added there also needs a picture for
// this sheet.
INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, ProductTextsSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

}  // namespace
}  // namespace qo::ui
