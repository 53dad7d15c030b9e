#include "ui/state/notices.h"

#include <utility>

#include "ui/i18n/translate.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

std::string notice_text(const Notice& notice) { return translate_message_cached(notice.message); }

void push_notice(UiApp& app, const FrameContext& context, std::string message, bool is_error) {
  const double lasts = is_error ? kErrorNoticeSeconds : kInfoNoticeSeconds;
  app.notices.push_back({std::move(message), context.input_time() + lasts, is_error});
  if (app.notices.size() > kMostNotices) app.notices.erase(app.notices.begin());
}

void push_notice_str(UiApp& app, const FrameContext& context, std::string_view message, bool is_error) {
  push_notice(app, context, std::string(message), is_error);
}

}  // namespace qo::ui
