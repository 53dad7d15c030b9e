/*
 * Keeps one process-wide flag for whether the desktop asks for less animation, fed by a background
 * thread over the session bus. The first `prefers_reduced_motion` call starts that thread, and
 * callers only load the atomic, so the answer is false until the first read is done. If the bus,
 * the portal or the subscription fails, the thread ends and the flag stays false.
 */
#include "apps/kestrum-launcher/motion.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "base/log.h"
#include "base/thread_start.h"
#include "core/unicode_text.h"

namespace qo::launcher {

std::atomic<bool> REDUCED_MOTION{false};
ReducedMotionReader REDUCED_MOTION_READER;

namespace {

// Every variant layer is taken off: some desktops wrap the value more than once.
bool source_asks_for_reduced_motion(PortalSettings& portal, std::string_view name_space, std::string_view key) {
  auto read = portal.read(name_space, key);
  // An unreadable setting counts as no request, so the next source still gets its turn.
  if (!read) return false;
  const auto& value = read->value;
  if (name_space == "org.freedesktop.appearance") {
    const auto* reduced = std::get_if<std::uint32_t>(&value);
    return reduced != nullptr && *reduced == 1;
  }
  if (name_space == "org.gnome.desktop.interface") {
    // The sense is inverted here: animations switched off, `false`, means reduced motion.
    const auto* animations = std::get_if<bool>(&value);
    return animations != nullptr && !*animations;
  }
  // The factor may arrive as text or as a double; only zero counts, so 0.5 is not a request.
  if (const auto* text = std::get_if<std::string>(&value)) return animation_factor_text_is_zero(*text);
  const auto* factor = std::get_if<double>(&value);
  return factor != nullptr && *factor == 0.0;
}

}  // namespace

// " +0.0 " is trimmed, loses its plus and gives true; "0x" fails because parsing stops before the
// end, and "+-0" keeps its plus and is refused.
bool animation_factor_text_is_zero(std::string_view text) {
  std::string_view number = core::trim_unicode_white_space(text);
  // from_chars takes no plus sign; a number may still carry one.
  if (number.size() > 1 && number.front() == '+' && number[1] != '-') number.remove_prefix(1);
  if (number.empty()) return false;
  double value = 1.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  return error == std::errc() && end == number.data() + number.size() && value == 0.0;
}

// One source asking is enough, and the later ones are then not read.
bool read_reduced_motion(PortalSettings& portal) {
  return source_asks_for_reduced_motion(portal, "org.freedesktop.appearance", "reduced-motion") ||
         source_asks_for_reduced_motion(portal, "org.gnome.desktop.interface", "enable-animations") ||
         source_asks_for_reduced_motion(portal, "org.kde.kdeglobals.KDE", "AnimationDurationFactor");
}

void watch_reduced_motion() {
  auto connection = connect_session_bus();
  if (!connection) {
    log::debug(kMotionLogTarget, "the desktop's animation setting can't be read: {}", connection.error());
    return;
  }
  auto portal = open_portal_settings(**connection);
  if (!portal) {
    log::debug(kMotionLogTarget, "the desktop's animation setting can't be read: {}", portal.error());
    return;
  }
  // Subscribed before the first read, so a change between the two isn't missed.
  auto stream = subscribe_setting_changed(*portal, {});
  if (!stream) {
    log::debug(kMotionLogTarget, "the desktop's animation setting can't be read: {}", stream.error());
    return;
  }
  REDUCED_MOTION.store(read_reduced_motion(*portal));
  // Any change of any setting: the three sources live in different places.
  while ((*stream)->next()) REDUCED_MOTION.store(read_reduced_motion(*portal));
}

void start_reduced_motion_thread() {
  if (auto started = start_thread("", [] { watch_reduced_motion(); }); !started) {
    log::warn(kMotionLogTarget, "couldn't follow the desktop's animation setting: {}", started.error());
  }
}

// Runs once even if the thread couldn't be started: the failure is logged, not retried.
void ReducedMotionReader::run() { std::call_once(started_, start_reduced_motion_thread); }

bool prefers_reduced_motion() {
  REDUCED_MOTION_READER.run();
  return REDUCED_MOTION.load();
}

}  // namespace qo::launcher
