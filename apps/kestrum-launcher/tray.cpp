/*
 * Builds the tray icon's menu and turns clicks on it into commands for the launcher. A plain model
 * of labels and enabled flags is made first; the real entries are then built from it, while a
 * shared map records which entry id means which action. A click is looked up in that map, sent
 * through a channel as a command, and followed by a wake so that the launcher reads it. The map is
 * guarded by a mutex, as clicks may be looked up while a new menu replaces its content.
 */
#include "apps/kestrum-launcher/tray.h"

#include <fmt/format.h>
#include <sodium.h>
#include <stb/stb_image.h>

#include <climits>
#include <cstring>
#include <utility>

#include "apps/kestrum-launcher/tray_icon_data.h"
#include "base/log.h"
#include "core/catalog.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"

namespace qo::launcher {
namespace {

constexpr std::string_view kLauncherTarget = "QorvelLauncher";
constexpr std::string_view kTrayTarget = "QorvelLauncher::tray";

// Falls back to the English text when there is no translate function or when it has no entry for
// the text.
std::string translated(const TrayLanguage& language, std::string_view english) {
  if (language.translate) {
    if (auto text = language.translate(english)) return std::move(*text);
  }
  return std::string(english);
}

// Every "{name}" in `text` becomes `value`; the value itself is not searched
// again, so a name holding "{version}" stays as it is.
std::string fill(std::string_view text, std::string_view name, std::string_view value) {
  return ui::fill_placeholders(text, {{name, value}});
}

TrayMenuItem entry_item(TrayItemKind kind, std::string app_id, std::string label, bool enabled) {
  return TrayMenuItem{kind, std::move(app_id), std::move(label), enabled, {}};
}

// Only the three per-app commands carry an app id. Submenus and separators have no action of their
// own and give no command.
std::optional<TrayCommand> command_for(const TrayItemTarget& target) {
  using Kind = TrayCommand::Kind;
  switch (target.kind) {
    case TrayItemKind::Open:
      return TrayCommand{Kind::OpenApp, target.app_id};
    case TrayItemKind::Update:
      return TrayCommand{Kind::UpdateApp, target.app_id};
    case TrayItemKind::Remove:
      return TrayCommand{Kind::RemoveApp, target.app_id};
    case TrayItemKind::UpdateAll:
      return TrayCommand{Kind::UpdateAll, {}};
    case TrayItemKind::CheckForUpdates:
      return TrayCommand{Kind::CheckForUpdates, {}};
    case TrayItemKind::ShowWindow:
      return TrayCommand{Kind::ShowWindow, {}};
    case TrayItemKind::ExitCompletely:
      return TrayCommand{Kind::ExitCompletely, {}};
    case TrayItemKind::Submenu:
    case TrayItemKind::Separator:
      break;
  }
  return std::nullopt;
}

// Creates the clickable entry and records it in `map`.
Expected<void, std::string> append_clickable(std::vector<TrayMenuEntry>& into, const TrayMenuItem& item,
                                             TrayItemMap::Entries& map) {
  TrayMenuEntry entry = new_tray_menu_item(item.label, item.enabled);
  // The id is copied out before the entry is moved into the menu. It is recorded only after the
  // append has succeeded, so the map holds no id of an entry that was not added.
  std::string id = entry.id;
  auto appended = append_tray_menu_entry(into, std::move(entry));
  if (!appended) return appended;
  map.insert_or_assign(std::move(id), TrayItemTarget{item.kind, item.app_id});
  return {};
}

}  // namespace

// The translate function finds nothing on purpose, which makes translated() use the English text.
// The plural takes `one` for exactly 1 and `many` otherwise, so 0 gives "0 updates".
TrayLanguage english_tray_language() {
  TrayLanguage language;
  language.code = "en";
  language.translate = [](std::string_view) { return std::optional<std::string>(); };
  language.plural = [](std::uint64_t count, std::string_view one, std::string_view many) {
    return fill(count == 1 ? one : many, "n", std::to_string(count));
  };
  return language;
}

std::vector<TrayMenuItem> build_tray_menu_model(std::span<const ui::TrayAppEntry> entries, std::uint64_t update_count,
                                                const TrayLanguage& language) {
  std::vector<TrayMenuItem> model;
  // Six entries at most follow the submenus: two separators and four commands.
  model.reserve(entries.size() + 6);
  for (const auto& entry : entries) {
    // The submenu stays enabled even while its app is busy; the entries inside are disabled
    // instead, so the user can still open it and see them.
    TrayMenuItem submenu{TrayItemKind::Submenu, {}, fmt::format("{} {}", entry.name, entry.version), true, {}};
    submenu.items.push_back(entry_item(TrayItemKind::Open, entry.id, translated(language, "Open"), !entry.busy));
    if (entry.update_version) {
      // An open app cannot be updated, so its entry is disabled and tells the reason. Otherwise
      // the entry names the new version and is disabled just while the app is busy.
      if (entry.open) {
        submenu.items.push_back(entry_item(TrayItemKind::Update, entry.id,
                                           fill(translated(language, "Close {name} to update"), "name", entry.name),
                                           false));
      } else {
        submenu.items.push_back(entry_item(
            TrayItemKind::Update, entry.id,
            fill(translated(language, "Update to {version}"), "version", *entry.update_version), !entry.busy));
      }
    }
    submenu.items.push_back(
        entry_item(TrayItemKind::Remove, entry.id, translated(language, "Remove\u2026"), !entry.busy));
    model.push_back(std::move(submenu));
  }
  // This separator sets the apps off from the commands, so without apps the menu begins with the
  // check.
  if (!entries.empty()) model.push_back(TrayMenuItem{});
  model.push_back(entry_item(TrayItemKind::CheckForUpdates, {}, translated(language, "Check for updates"), true));
  // With nothing to update the entry stays in place as "Update all (0)", but disabled.
  model.push_back(entry_item(TrayItemKind::UpdateAll, {},
                             fill(translated(language, "Update all ({count})"), "count", std::to_string(update_count)),
                             update_count != 0));
  model.push_back(TrayMenuItem{});
  model.push_back(entry_item(TrayItemKind::ShowWindow, {}, translated(language, "Show Qorvel Launcher"), true));
  model.push_back(entry_item(TrayItemKind::ExitCompletely, {}, translated(language, "Exit completely"), true));
  return model;
}

TrayItemMap::Hash::Hash() {
  // sodium_init is idempotent and safe to call from several threads.
  if (sodium_init() < 0) {
    std::memset(key_, 0, sizeof key_);
    return;
  }
  // The key is random, so the hash of an id cannot be foretold and differs from one separately
  // made Hash to the next.
  randombytes_buf(key_, sizeof key_);
}

std::size_t TrayItemMap::Hash::operator()(const std::string& key) const {
  // The result is copied into a 64-bit integer and the key is passed as a bare pointer, so both
  // sizes must match what libsodium expects. A mismatch would read or write past a buffer.
  static_assert(crypto_shorthash_BYTES == sizeof(std::uint64_t) && crypto_shorthash_KEYBYTES == sizeof key_);
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(key.data()), key.size(), key_);
  std::uint64_t value;
  std::memcpy(&value, out, sizeof value);
  return static_cast<std::size_t>(value);
}

void TrayItemMap::replace(Entries entries) {
  std::lock_guard lock(mutex_);
  // The whole content changes in one step under the lock, so a lookup sees either the old menu's
  // ids or the new one's, not a mixture.
  entries_.swap(entries);
  // The old content is freed after the lock is released.
}

std::optional<TrayItemTarget> TrayItemMap::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  // Returns a copy, which stays valid when replace() drops the content after the lock is gone.
  return found->second;
}

std::size_t TrayItemMap::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// The ids are gathered in a local map and handed to `items` only once every entry is in place.
// When an append fails, the error is returned and `items` still describes the previous menu.
Expected<TrayMenu, std::string> build_tray_menu(std::span<const TrayMenuItem> model, TrayItemMap& items) {
  TrayItemMap::Entries map;
  TrayMenu menu;
  for (const auto& item : model) {
    Expected<void, std::string> appended;
    switch (item.kind) {
      case TrayItemKind::Submenu: {
        TrayMenuEntry submenu = new_tray_submenu(item.label);
        for (const auto& child : item.items) {
          appended = append_clickable(submenu.children, child, map);
          // Has to return from inside the loop: the check after the switch would see just the
          // result of appending the submenu, which overwrites this one.
          if (!appended) return fail(std::move(appended.error()));
        }
        appended = append_tray_menu_entry(menu.entries, std::move(submenu));
        break;
      }
      case TrayItemKind::Separator:
        appended = append_tray_menu_entry(menu.entries, new_tray_separator());
        break;
      default:
        appended = append_clickable(menu.entries, item, map);
        break;
    }
    if (!appended) return fail(std::move(appended.error()));
  }
  items.replace(std::move(map));
  return menu;
}

void handle_tray_menu_event(const TrayMenuEventContext& context, std::string_view id) {
  if (!context.items) return;
  auto target = context.items->find(std::string(id));
  // An id that is not in the map is ignored, as with a click on a menu whose entries have since
  // been replaced.
  if (!target) return;
  auto command = command_for(*target);
  if (!command) return;
  // The pending flag is set and the watchdog started before the command is queued, so both are in
  // effect even if the launcher is slow to read it or no longer reads at all.
  if (command->kind == TrayCommand::Kind::ExitCompletely) {
    log::info(kTrayTarget, "tray: Exit completely");
    if (context.quit_pending) context.quit_pending->store(1);
    if (context.start_quit_watchdog) context.start_quit_watchdog();
  }
  // A receiver that is gone drops the command; nothing to report.
  context.commands.try_send(std::move(*command));
  // The wake comes after the send, so the launcher finds the command when it looks.
  if (context.wake) context.wake();
}

void handle_tray_icon_event(const TrayIconEventContext& context, const TrayIconEvent& event) {
  // Acts on the release alone. A click that reports both press and release would otherwise toggle
  // the window twice and leave it as it was.
  if (event.kind != TrayIconEvent::Kind::Click || event.button != TrayIconEvent::Button::Left ||
      event.state != TrayIconEvent::State::Up) {
    return;
  }
  context.commands.try_send(TrayCommand{TrayCommand::Kind::ToggleWindow, {}});
  if (context.wake) context.wake();
}

std::string_view tray_icon_png() { return tray_icon_data::png; }

Expected<TrayIconImage, std::string> decode_tray_icon(std::string_view png) {
  // The decoder takes the length as an int, so a larger size would be cut in the cast below.
  if (png.size() > static_cast<std::size_t>(INT_MAX)) return fail(std::string("icon image too large"));
  int width = 0;
  int height = 0;
  int channels = 0;
  // The last argument asks for four channels whatever the image holds, so the buffer is RGBA.
  // `channels` receives the image's own count and must not be used for the size.
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                          &width, &height, &channels, 4);
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    return fail(fmt::format("icon image does not decode: {}", reason ? reason : "unknown"));
  }
  TrayIconImage image;
  image.width = width;
  image.height = height;
  // Widened before multiplying, so the product is not computed in int. A 32 by 32 icon gives 32 *
  // 32 * 4 = 4096 bytes, copied before the decoder's buffer is freed.
  image.rgba.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  stbi_image_free(pixels);
  return image;
}

// Each step that can fail goes through `failed`, which logs a warning and returns the same text,
// so the caller gets an error and no half-made tray.
Expected<TrayHandle, std::string> create_tray(const TrayLanguage& language, TrayHooks hooks) {
  auto failed = [](std::string text) {
    log::warn(kLauncherTarget, "no tray icon: {}", text);
    return fail(std::move(text));
  };

  auto items = std::make_shared<TrayItemMap>();
  // The first menu has no apps and a count of 0. It consists of the general commands, with Update
  // all disabled.
  const auto model = build_tray_menu_model({}, 0, language);
  auto menu = build_tray_menu(model, *items);
  if (!menu) return failed(std::move(menu.error()));

  auto image = decode_tray_icon(tray_icon_png());
  if (!image) return failed(std::move(image.error()));

  const core::BrandProfile& profile = core::active_brand_profile();
  TrayServiceOptions options;
  options.id = std::string(profile.launcher_product->id);
  options.title = std::string(profile.launcher_product->name);
  options.tool_tip = options.title;
  options.icon = std::move(*image);
  options.menu = std::move(*menu);
  // Leaves a left click to the icon handler, which toggles the window, instead of having it open
  // the menu.
  options.item_is_menu = false;
  options.right_to_left = ui::is_arabic_language_code(language.code);  // the one right-to-left language
  auto icon = TrayService::create(std::move(options));
  if (!icon) return failed(std::move(icon.error()));

  // Both handlers get their own copy of the sender, and the receiver goes to the caller in the
  // handle. The map is shared the same way, so a later menu can replace the ids that the menu
  // handler looks up.
  auto [sender, receiver] = make_channel<TrayCommand>();
  (*icon)->set_menu_handler(
      [context = TrayMenuEventContext{sender, items, hooks.quit_pending, hooks.start_quit_watchdog, hooks.wake}](
          std::string_view id) { handle_tray_menu_event(context, id); });
  (*icon)->set_icon_handler([context = TrayIconEventContext{sender, hooks.wake}](const TrayIconEvent& event) {
    handle_tray_icon_event(context, event);
  });

  return TrayHandle{std::move(receiver), std::move(*icon), std::move(items), std::nullopt, std::string()};
}

}  // namespace qo::launcher
