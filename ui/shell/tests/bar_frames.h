// Headless frames of the window's bars over a state of the test's own: the
// menu bar across the top and the updates strip under it, read from the
// right in Arabic, with the pointer and keys driven as a hand drives them.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/i18n/languages.h"
#include "ui/shell/menu_bar.h"
#include "ui/shell/updates_strip.h"
#include "ui/state/hand_over.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/keyed_frames.h"

namespace qo::ui::test {

// Within the headless display, 800 by 600.
inline constexpr Rect kMenuBarRect{{0, 0}, {800, 28}};
inline constexpr Rect kStripRect{{0, 40}, {800, 240}};

inline constexpr int kLetterA = 100;

class ShellFrames : public ::testing::Test, protected ui::testing::KeyedFrames {
 public:
  ShellFrames() : KeyedFrames([this](UiContext& context) { draw(context); }) {
    // Letters far from the other keys' indices, as SDL's scancodes are.
    ImGui::GetIO().KeyMap[ImGuiKey_A] = kLetterA;
    rig.app.checked_once = true;
    rig.app.check_running = false;
  }

  void draw(UiContext& context) {
    const bool rtl = is_arabic_language_code(current_language().code);
    rig.context.begin_frame(rig.input);
    Ui bar(context, kMenuBarRect, rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight, "menu-bar",
           CrossAlign::Center);
    menu_bar(bar, rig.app, rig.context, rig.platform);
    Ui strip(context, kStripRect, rtl ? ColumnAlign::Right : ColumnAlign::Left, "updates-strip");
    show_updates_strip(strip, rig.app, rig.context);
    strip_height = strip.min_rect().height();
  }

  // A click on the widget labelled `label` in the last frame.
  void click_on(std::string_view label) { click(ui::testing::centre_of(rect_of(label))); }
  static ImGuiKey letter_key(char letter) { return static_cast<ImGuiKey>(kLetterA + (letter - 'a')); }
  // One frame with Ctrl and the letter key down, then one with both up.
  void press_ctrl_letter(char letter) {
    ImGui::GetIO().KeyCtrl = true;
    frame(pointer(), letter_key(letter));
    ImGui::GetIO().KeyCtrl = false;
    frame();
  }
  // Whether the last frame logged a label that starts with `prefix`.
  bool shows_label_starting(std::string_view prefix) {
    for (const WidgetRecord& r : frames().widget_log().records()) {
      if (r.info.kind == WidgetKind::Label && r.info.label.starts_with(prefix)) return true;
    }
    return false;
  }
  bool sent_user_check() const {
    for (const auto& c : rig.backend->commands) {
      if (const auto* check = std::get_if<native::backend::command::CheckForUpdates>(&c)) {
        if (check->user_requested) return true;
      }
    }
    return false;
  }
  std::optional<ReviewRequest> review_request() const {
    const ReviewRequest* found = rig.context.store().find(kReviewRequestKey);
    return found != nullptr ? std::optional<ReviewRequest>(*found) : std::nullopt;
  }

  StateRig rig{small_profile(true)};
  float strip_height = 0;  // what the strip took in the last frame
};

// A product with an update it can take now.
inline void make_updatable(ProductRow& row) {
  row.local_state_known = true;
  row.installed = installed_copy("1.0.0");
  row.latest = LatestRelease{release(row.product->name, "2.0.0", {asset(std::string(row.id()) + "-2.0.0-linux-x86_64.AppImage")})};
}

}  // namespace qo::ui::test
