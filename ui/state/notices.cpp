/*
 * Keeps the app's short list of timed messages and gives a message's text in the interface
 * language, translating it once and again only when that language changes.
 */
#include "ui/state/notices.h"

#include <utility>

#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

const std::string& notice_text(const Notice& notice) {
  const Language& language = current_language();
  // Languages are told apart by address; the pointer starts null, so the first call translates.
  if (notice.shown_language != &language) {
    std::string shown = translate_message(language, notice.message);
    notice.shown.swap(shown);
    notice.shown_language = &language;
  }
  return notice.shown;
}

void push_notice(UiApp& app, const FrameContext& context, std::string message, bool is_error) {
  const double lasts = is_error ? kErrorNoticeSeconds : kInfoNoticeSeconds;
  app.notices.push_back({std::move(message), context.input_time() + lasts, is_error});
  // One push adds one notice, so dropping one restores the limit.
  if (app.notices.size() > kMostNotices) app.notices.erase(app.notices.begin());
}

void push_notice_str(UiApp& app, const FrameContext& context, std::string_view message, bool is_error) {
  push_notice(app, context, std::string(message), is_error);
}

}  // namespace qo::ui
