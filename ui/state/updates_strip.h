// What the updates strip says under the toolbar once a check has finished:
// the first product whose check failed (with "Retry"), else how many updates
// can be started (with "Update all"), else that everything is up to date and
// when that was checked. Pure over the state, so it is tested without a
// window; the strip draws what this decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui/state/ui_app.h"

namespace qo::ui {

struct StripMessage {
  std::string text;  // translated, ready to draw
  // The button carries its action itself, so no translation can swap them.
  enum class Button : std::uint8_t { None, Retry, UpdateAll } button = Button::None;
  friend bool operator==(const StripMessage&, const StripMessage&) = default;
};

// The updates that "Update all" stands for: the products that can be
// updated now, plus the launcher's own when it can start one.
std::size_t updates_strip_count(const UiApp& app);

// None while a check runs and before the first check has finished.
// Otherwise, in this order: the failure of the first row whose check failed
// and whose build is not blocked, in the interface's half of the text; the
// plural count of updates; "Everything is up to date · checked {time}" with
// the local time of the stored last check (empty without one).
std::optional<StripMessage> updates_strip_message(const UiApp& app);

}  // namespace qo::ui
