/*
 * Chooses a single message by priority: a failed check hides the count of updates, and the count
 * hides the all-clear text.
 */
#include "ui/state/updates_strip.h"

#include "ui/i18n/formatting.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/backend_texts.h"
#include "ui/state/command_bridge.h"

namespace qo::ui {

std::size_t updates_strip_count(const UiApp& app) {
  // The same sum that `tray_update_all` logs, so strip and tray agree: two updatable products and
  // a startable launcher update give 3.
  return collect_updatable_ids(app).size() + (can_start_launcher_update(app) ? 1 : 0);
}

std::optional<StripMessage> updates_strip_message(const UiApp& app) {
  if (app.check_running || !app.checked_once) return std::nullopt;
  const Language& language = current_language();
  for (const ProductRow& row : app.products) {
    // A row without an answer yet is not a failure and is passed over, as is one whose channel
    // simply has no release.
    if (!row.latest || !row.latest->failed()) continue;
    // A blocked build already says why on its card; retrying cannot help it.
    if (row.channel_answer && row.channel_answer->blocked) continue;
    const auto& failed = std::get<LatestRelease::Failed>(row.latest->value);
    return StripMessage{localize_bilingual_text(failed.text, language.code), StripMessage::Button::Retry};
  }
  // A count of zero falls through to the all-clear text.
  if (const std::size_t n = updates_strip_count(app); n > 0) {
    return StripMessage{format_plural(language, n, "{n} update available", "{n} updates available"),
                        StripMessage::Button::UpdateAll};
  }
  const std::string time = app.settings.last_check ? format_time_of_day(*app.settings.last_check) : std::string();
  return StripMessage{fill_placeholders(translate("Everything is up to date · checked {time}"), {{"time", time}}),
                      StripMessage::Button::None};
}

}  // namespace qo::ui
