/*
 * Follows the desktop's light or dark preference through the settings portal on the session bus,
 * and keeps the latest answer in a cell shared with the window. A watching loop runs one session
 * after another: connect, open the portal, subscribe, read the present value, then wait for change
 * signals until the stream ends or something fails. Bus callbacks only fill the stream's queue and
 * flags, and `next` runs them while it waits, so that state needs no lock. Failures travel upward
 * as texts, and the loop logs them, falls back to no preference and sleeps before the next
 * session. The loop holds the cell weakly and stops once it finds the cell gone.
 */
#include "apps/kestrum-launcher/system_theme.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/thread_start.h"

namespace qo::launcher {
namespace {

// With repeated failures the waits run 5, 10, 20, 40, 80, 160 and then 300 seconds, since 320 is
// cut to the longest.
constexpr std::chrono::seconds kFirstRetryDelay{5};
constexpr std::chrono::seconds kLongestRetryDelay{300};

// Serves as the sender in the match rule, as the destination of GetNameOwner and as the sender the
// owner callback checks.
constexpr std::string_view kBusService = "org.freedesktop.DBus";

std::string_view scheme_name(std::uint8_t scheme) {
  switch (scheme) {
    case 1:
      return "Some(Dark)";
    case 2:
      return "Some(Light)";
    default:
      return "None";
  }
}

// A value inside a match rule: quoted, and an apostrophe (which cannot stand
// inside quotes) closed, escaped and reopened.
std::string quote_match_value(std::string_view value) {
  std::string quoted = "'";
  for (const char c : value) {
    if (c == '\'') {
      // Four characters go in for one apostrophe, so the text it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// arg0 narrows the rule to the portal's name; without it a signal would arrive for each client
// that joins or leaves the bus.
std::string name_owner_rule() {
  return fmt::format(
      "type='signal',sender='{}',path='/org/freedesktop/DBus',interface='{}',member='NameOwnerChanged',arg0={}",
      kBusService, kBusService, quote_match_value(kPortalService));
}

// The type code of the next value of a body; 0 at its end.
char next_type(const sdbus::Message& message) {
  // Peeking leaves the reading position where it is, so the caller can still extract the value.
  std::string type, contents;
  message.peekType(type, contents);
  return type.empty() ? '\0' : type[0];
}

// The variant at the reading position of `message`, entered layer by layer.
// Nothing follows it in the bodies read here, so its layers are not left.
Expected<SettingValue, std::string> read_setting_value(sdbus::Message& message) {
  std::string type, contents;
  message.peekType(type, contents);
  if (type != "v") return fail(std::string("no variant"));
  SettingValue read;
  // The bus refuses messages nested deeper than 64 containers, so this ends.
  for (;;) {
    // `contents` is the signature inside the variant just peeked. A "u" directly inside gives
    // `extra_layers` 0; a variant holding a variant holding "u" goes round once more and gives 1.
    message.enterVariant(contents);
    if (contents != "v") break;
    ++read.extra_layers;
    message.peekType(type, contents);
  }
  // A value of some other type is not an error: `read.value` stays as it was constructed and the
  // layers are still counted.
  if (contents == "u") {
    std::uint32_t value = 0;
    message >> value;
    read.value = value;
  } else if (contents == "b") {
    bool value = false;
    message >> value;
    read.value = value;
  } else if (contents == "s") {
    std::string value;
    message >> value;
    read.value = std::move(value);
  } else if (contents == "d") {
    double value = 0;
    message >> value;
    read.value = value;
  }
  if (!message) return fail(std::string("no value in the variant"));
  return read;
}

// A body of two texts and a variant, each type checked before it is read.
Expected<SettingChange, std::string> read_setting_change(sdbus::Message& message) {
  const auto unreadable = [] { return fail(std::string("unreadable SettingChanged: its arguments are not (ssv)")); };
  SettingChange change;
  if (next_type(message) != 's') return unreadable();
  message >> change.name_space;
  if (next_type(message) != 's') return unreadable();
  message >> change.key;
  auto value = read_setting_value(message);
  if (!value) return unreadable();
  change.value = std::move(*value);
  return change;
}

// One session on a connection of its own. It returns success when the stream ends and a text when
// a step or a signal fails. The locals go in reverse order, so the stream and the portal are gone
// before the connection they use.
Expected<void, std::string> run_color_scheme_session(const std::weak_ptr<ColorSchemeCell>& cell,
                                                     const WakeWindow& wake) {
  auto connection = connect_session_bus();
  if (!connection) return fail(std::move(connection.error()));
  auto portal = open_portal_settings(**connection);
  if (!portal) return fail(std::move(portal.error()));
  const SettingFilter filters[] = {{0, std::string(kAppearanceNamespace)}, {1, std::string(kColorSchemeKey)}};
  // Subscribing comes before the first read: a change made between the two waits in the connection
  // and is handled after it, where the opposite order would lose it.
  auto stream = subscribe_setting_changed(*portal, filters);
  if (!stream) return fail(std::move(stream.error()));
  auto first = portal->read(kAppearanceNamespace, kColorSchemeKey);
  if (!first) return fail(std::move(first.error()));
  report_color_scheme(cell, wake, color_scheme_of(*first));
  while (auto signal = (*stream)->next()) {
    if (!*signal) return fail(std::move(signal->error()));
    const SettingChange& change = **signal;
    // Checked again here because the rule's argument filters do not apply to a signal addressed to
    // this connection.
    if (change.name_space == kAppearanceNamespace && change.key == kColorSchemeKey) {
      report_color_scheme(cell, wake, color_scheme_of(change.value));
    }
  }
  return {};
}

}  // namespace

std::string bus_error_text(const sdbus::Error& error) {
  if (error.getMessage().empty()) return error.getName();
  return fmt::format("{}: {}", error.getName(), error.getMessage());
}

Expected<std::unique_ptr<sdbus::IConnection>, std::string> connect_session_bus() {
  try {
    return sdbus::createSessionBusConnection();
  } catch (const sdbus::Error& e) {
    return fail(bus_error_text(e));
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

Expected<PortalSettings, std::string> open_portal_settings(sdbus::IConnection& connection) {
  try {
    return PortalSettings(connection,
                          sdbus::createProxy(connection, std::string(kPortalService), std::string(kPortalPath)));
  } catch (const sdbus::Error& e) {
    return fail(bus_error_text(e));
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

// Tries ReadOne and, on any failure, the older Read, which wraps its answer in one more variant;
// that shows up as `extra_layers` 1. When both fail, the caller gets the error of Read.
Expected<SettingValue, std::string> PortalSettings::read(std::string_view name_space, std::string_view key) {
  const auto call = [&](const char* method) -> Expected<SettingValue, std::string> {
    try {
      auto message = proxy_->createMethodCall(std::string(kPortalSettingsInterface), method);
      message << std::string(name_space) << std::string(key);
      auto reply = proxy_->callMethod(message);
      auto value = read_setting_value(reply);
      if (!value) return fail(fmt::format("{} answered without a value: {}", method, value.error()));
      return value;
    } catch (const sdbus::Error& e) {
      return fail(bus_error_text(e));
    } catch (const std::exception& e) {
      return fail(std::string(e.what()));
    }
  };
  if (auto value = call("ReadOne")) return value;
  return call("Read");
}

// Filters are appended in the order given: {0, "a"} and {1, "b"} add ,arg0='a',arg1='b' to the
// rule. No filters means all SettingChanged signals of the portal.
std::string setting_changed_rule(std::span<const SettingFilter> filters) {
  std::string rule = fmt::format("type='signal',sender={},path={},interface={},member='SettingChanged'",
                                 quote_match_value(kPortalService), quote_match_value(kPortalPath),
                                 quote_match_value(kPortalSettingsInterface));
  for (const auto& filter : filters) {
    rule += fmt::format(",arg{}={}", filter.position, quote_match_value(filter.text));
  }
  return rule;
}

Expected<std::unique_ptr<SettingChangedStream>, std::string> subscribe_setting_changed(
    PortalSettings& portal, std::span<const SettingFilter> filters) {
  std::unique_ptr<SettingChangedStream> stream(new SettingChangedStream(portal.connection()));
  // The callbacks keep this plain pointer. It stays valid when the unique_ptr is moved to the
  // caller, because the stream itself does not move.
  SettingChangedStream* const target = stream.get();
  try {
    // Watched first, so a portal that leaves between the two subscriptions
    // still ends the stream.
    target->owner_slot_ = portal.connection().addMatch(name_owner_rule(), [target](sdbus::Message& message) {
      // A bus callback: nothing may escape into sd-bus.
      try {
        // A signal addressed to this connection reaches it whatever the rule
        // says, so only the bus itself is believed.
        if (message.getSender() != kBusService) return;
        // An old owner of "" with a new one of ":1.42" records ":1.42"; an old owner of ":1.42"
        // ends the stream, whether the new one is "" or ":1.57".
        std::string name, old_owner, new_owner;
        message >> name >> old_owner >> new_owner;
        if (name != kPortalService) return;
        if (old_owner.empty()) {
          // A portal that only appears (started by the first read) is the one
          // the session goes on with.
          target->owner_ = new_owner;
        } else {
          // The portal left or was replaced.
          target->ended_ = true;
        }
      } catch (...) {
        target->ended_ = true;
      }
    });
    // A message carries its sender's unique name, such as ":1.42", not the portal's well-known
    // one, hence the comparison with `owner_`. Faults while reading are queued like changes, so
    // `next` hands them out in order of arrival.
    target->changes_slot_ =
        portal.connection().addMatch(setting_changed_rule(filters), [target](sdbus::Message& message) {
          try {
            // The rule's sender holds back broadcasts of others, not a signal
            // addressed to this connection: only the portal's own are taken.
            if (target->owner_.empty() || message.getSender() != target->owner_) return;
            target->pending_.push_back(read_setting_change(message));
          } catch (const sdbus::Error& e) {
            target->pending_.push_back(fail("unreadable SettingChanged: " + bus_error_text(e)));
          } catch (const std::exception& e) {
            target->pending_.push_back(fail(std::string("unreadable SettingChanged: ") + e.what()));
          } catch (...) {
            target->ended_ = true;
          }
        });
    // Asked only after both matches are in place, so a change of owner around this call still
    // arrives as a signal. Only a failed call counts as "no portal yet"; a failure to create the
    // proxy fails the subscription.
    auto bus = sdbus::createProxy(portal.connection(), std::string(kBusService), "/org/freedesktop/DBus");
    try {
      bus->callMethod("GetNameOwner")
          .onInterface(std::string(kBusService))
          .withArguments(std::string(kPortalService))
          .storeResultsTo(target->owner_);
    } catch (const sdbus::Error&) {
      // No portal yet: its owner comes with the name's first appearance.
      target->owner_.clear();
    }
  } catch (const sdbus::Error& e) {
    return fail(bus_error_text(e));
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  return stream;
}

// Blocks until a change, an unreadable signal or the end of the stream. The queue is looked at
// before `ended_`, so changes received before the portal left are still delivered; after that,
// further calls keep returning none.
std::optional<Expected<SettingChange, std::string>> SettingChangedStream::next() {
  for (;;) {
    if (!pending_.empty()) {
      auto item = std::move(pending_.front());
      pending_.pop_front();
      return item;
    }
    if (ended_) return std::nullopt;
    try {
      // One message at a time, then back to the queue. Polling waits until nothing is left to
      // process, as messages already read from the socket would not make it readable again.
      if (connection_.processPendingRequest()) continue;
      const auto poll_data = connection_.getEventLoopPollData();
      // Fetched anew on each round, because the events and the timeout depend on the connection's
      // present state. A timeout or an interrupted poll simply goes round again.
      pollfd descriptor{poll_data.fd, poll_data.events, 0};
      const int ready = ::poll(&descriptor, 1, poll_data.getPollTimeout());
      if (ready < 0 && errno != EINTR) {
        ended_ = true;
      } else if (ready > 0 && (descriptor.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
                 !connection_.processPendingRequest()) {
        // The bus went away and nothing is left to read.
        ended_ = true;
      }
    } catch (...) {
      // A closed connection: no further signal can come.
      ended_ = true;
    }
  }
}

// Plain 1 or 2 is kept, also with the one extra layer that Read adds; 7, a text or two extra
// layers give 0. The range is checked before the narrowing, which would otherwise turn 257 into 1.
std::uint8_t color_scheme_of(const SettingValue& value) {
  const auto* scheme = std::get_if<std::uint32_t>(&value.value);
  if (scheme == nullptr || value.extra_layers > 1) return 0;
  return *scheme == 1 || *scheme == 2 ? static_cast<std::uint8_t>(*scheme) : 0;
}

void report_color_scheme(const std::weak_ptr<ColorSchemeCell>& cell, const WakeWindow& wake, std::uint8_t scheme) {
  const auto held = cell.lock();
  if (!held) return;
  // The exchange stores the new scheme and yields the old one in a single step. Waking comes after
  // it, so a woken window finds the new value, and a repeated value wakes nobody.
  const std::uint8_t old = held->scheme.exchange(scheme);
  if (old == scheme) return;
  log::debug(kColorSchemeLogTarget, "desktop appearance: {}", scheme_name(scheme));
  if (wake) wake();
}

// An empty `sleep` means really sleeping; a caller can pass its own to control the waits. The cell
// is checked before the first session and after each sleep.
void watch_color_scheme(std::weak_ptr<ColorSchemeCell> cell, WakeWindow wake, Sleeper sleep) {
  if (!sleep) sleep = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
  if (cell.expired()) return;
  auto delay = kFirstRetryDelay;
  for (;;) {
    if (auto session = run_color_scheme_session(cell, wake); !session) {
      log::debug(kColorSchemeLogTarget, "desktop appearance portal: {}", session.error());
    } else {
      // A session that ended without an error starts the waits over at 5 seconds.
      delay = kFirstRetryDelay;
    }
    // Between sessions nobody hears of changes, so the last scheme is withdrawn; the window is
    // woken only if it was not 0 already.
    report_color_scheme(cell, wake, 0);
    sleep(delay);
    delay = std::min(delay * 2, kLongestRetryDelay);
    if (cell.expired()) return;
  }
}

// Returns whether the thread started; on failure the cell keeps the value it had. The lambda is
// mutable so that its captures can be moved on into the loop.
bool start_color_scheme_monitor(std::weak_ptr<ColorSchemeCell> cell, WakeWindow wake, Sleeper sleep) {
  auto started = start_thread("system-theme",
                              [cell = std::move(cell), wake = std::move(wake), sleep = std::move(sleep)]() mutable {
                                watch_color_scheme(std::move(cell), std::move(wake), std::move(sleep));
                              });
  if (!started) {
    log::warn(kColorSchemeLogTarget, "couldn't monitor the system theme: {}", started.error());
    return false;
  }
  return true;
}

}  // namespace qo::launcher
