/*
 * Drives the notice through headless frames and checks the answer that each click or key gives,
 * then the card's layout in English and Arabic. The fixture draws the notice in each frame and
 * appends that frame's answer to a list, and the tests compare the list without its NoAnswer
 * entries. Settling comes first: it lets the card reach its place and empties the list, so that a
 * test sees only what its own input caused.
 */
#include "ui/shell/close_to_tray_notice.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/i18n/tests/interface_language.h"
#include "ui/i18n/translate.h"
#include "ui/widgets/tests/keyed_frames.h"

namespace qo::ui {
namespace {

constexpr Rect kScreen{{0, 0}, {800, 600}};
// Also the key handed to translate, so it has to match the notice's own wording exactly or its
// rect is not found.
constexpr std::string_view kMessage =
    "Qorvel Launcher is still running in the tray. Right-click the tray icon and choose Exit to quit completely.";

// The notice over the whole headless display, every frame's answer kept.
class CloseNotice : public ::testing::Test, public ui::testing::KeyedFrames {
 public:
  // The base is built before frame_context and answers, so the callback must not run until a test
  // asks for a frame.
  CloseNotice() : KeyedFrames([this](UiContext& context) { draw(context); }) {}

  void draw(UiContext& context) {
    frame_context.begin_frame({});
    // One entry a frame, so an answer repeated in a second frame would show up twice and fail the
    // comparison.
    answers.push_back(close_to_tray_notice(context, frame_context, kScreen));
  }
  // Frames until the card stands still, with no answer yet.
  void settle() {
    frame();
    frame();
    answers.clear();
  }
  // The answers other than NoAnswer, in order.
  std::vector<CloseNoticeAnswer> given() const {
    std::vector<CloseNoticeAnswer> out;
    for (const CloseNoticeAnswer a : answers) {
      if (a != CloseNoticeAnswer::NoAnswer) out.push_back(a);
    }
    return out;
  }
  Rect rect_in_language(std::string_view english) { return rect_of(translate(english)); }

  FrameContext frame_context;
  std::vector<CloseNoticeAnswer> answers;
};

TEST_F(CloseNotice, EachWayOfAnsweringGivesItsAnswerInExactlyOneFrame) {
  const test::InterfaceLanguage language("en");
  struct Case {
    const char* name;
    std::function<void(CloseNotice&)> act;
    std::vector<CloseNoticeAnswer> given;
  };
  const Case cases[] = {
      {"nothing", [](CloseNotice& n) { n.frame(), n.frame(), n.frame(); }, {}},
      {"OK", [](CloseNotice& n) { n.click(ui::testing::centre_of(n.rect_in_language("OK"))); },
       {CloseNoticeAnswer::Acknowledged}},
      {"don't keep running",
       [](CloseNotice& n) { n.click(ui::testing::centre_of(n.rect_in_language("Don't keep running in the tray"))); },
       {CloseNoticeAnswer::DontKeepRunning}},
      {"Escape", [](CloseNotice& n) { n.press(ImGuiKey_Escape); }, {CloseNoticeAnswer::Acknowledged}},
      {"a click beside the card", [](CloseNotice& n) { n.click({5, 5}); }, {CloseNoticeAnswer::Acknowledged}},
      {"a click on the message",
       [](CloseNotice& n) { n.click(ui::testing::centre_of(n.rect_in_language(kMessage))); }, {}},
  };
  // The cases share one fixture, which draws the notice again even after it was answered; settling
  // drops the previous case's answers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settle();
    c.act(*this);
    EXPECT_EQ(given(), c.given);
  }
}

TEST_F(CloseNotice, ReadsFromTheRightInArabicWithTheNameLeftToRightAndOkRightmost) {
  for (const char* code : {"en", "ar"}) {
    SCOPED_TRACE(code);
    // Set before settling, so that the frames and the label lookups below use the same language.
    const test::InterfaceLanguage language(code);
    const bool rtl = std::string_view(code) == "ar";
    settle();
    // Looked up untranslated: the name reads the same in both languages.
    const Rect title = rect_of("Qorvel Launcher");
    const Rect message = rect_in_language(kMessage);
    const Rect ok = rect_in_language("OK");
    const Rect quit = rect_in_language("Don't keep running in the tray");
    EXPECT_GE(ok.width(), 90);
    EXPECT_GE(ok.height(), 32);
    EXPECT_GE(quit.height(), 32);
    EXPECT_GT(message.min.y, title.max.y);
    EXPECT_GT(ok.min.y, message.max.y);
    EXPECT_LE(message.width(), 440);
    if (rtl) {
      EXPECT_GT(ok.min.x, quit.max.x) << "OK stands rightmost";
      EXPECT_FLOAT_EQ(title.max.x, ok.max.x) << "the title stands against the right edge";
      EXPECT_FLOAT_EQ(message.max.x, ok.max.x);
    } else {
      EXPECT_LT(ok.max.x, quit.min.x);
      EXPECT_FLOAT_EQ(title.min.x, ok.min.x);
      EXPECT_FLOAT_EQ(message.min.x, ok.min.x);
    }
  }
}

}  // namespace
}  // namespace qo::ui
