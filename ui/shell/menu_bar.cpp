/*
 * Builds the window's File, View, Tools and Help menus anew on each call and carries out a chosen
 * item at once. Choices act in one of three ways: they write straight into `app.settings`, put a
 * dialog into `app.modal` for the dialog code to draw, or call out to the backend, the platform or
 * an address. Items that need data, such as the machine report or release notes, are given as
 * disabled while it is absent.
 */
#include "ui/shell/menu_bar.h"

#include <imgui.h>

#include <optional>
#include <string>

#include "native/backend/commands.h"
#include "qorvel-machine/profile.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/product_texts.h"
#include "ui/i18n/translate.h"
#include "ui/state/command_bridge.h"
#include "ui/state/open_dialogs.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/open_url.h"

namespace qo::ui {

namespace {

constexpr std::string_view kMenuBarId = "qorvel-menu-bar";
constexpr int kReportIndent = 2;
constexpr std::string_view kLauncherProductId = "qolauncher";

// The selected product, while its row exists and its latest release is known.
std::optional<std::string> release_notes_product(const UiApp& app) {
  // The tests run in this order because each guards the next: an id must be selected before its
  // row is looked up, the row must exist before `latest` is read, and `latest` may be set and
  // still hold no release.
  if (!app.selected_product) return std::nullopt;
  const ProductRow* row = find_row(app, *app.selected_product);
  if (row == nullptr || !row->latest || row->latest->release() == nullptr) return std::nullopt;
  return *app.selected_product;
}

void file_menu(Menu& menu, UiApp& app, PlatformServices& platform) {
  if (menu.item(translate("Refresh catalog"), "Ctrl+R")) check_now(app);
  if (menu.item(translate("Open downloads folder"))) {
    send_backend_command(app, native::backend::command::ManageDownloadCache{native::backend::DownloadCacheAction::Open});
  }
  menu.separator();
  if (menu.item(translate("Quit"))) platform.request_quit();
}

// The languages' own names, never translated; "auto" cannot be chosen back.
void language_menu(Menu& menu, Settings& settings) {
  if (menu.item("English")) settings.language = "en";
  if (menu.item("\u0627\u0644\u0639\u0631\u0628\u064A\u0629")) settings.language = "ar";
}

void view_menu(Menu& menu, UiApp& app) {
  Settings& settings = app.settings;
  menu.submenu(translate("Language"), [&](Menu& languages) { language_menu(languages, settings); });
  menu.submenu(translate("Theme"), [&](Menu& themes) {
    if (themes.item(translate("System"))) settings.theme = ThemeChoice::System;
    if (themes.item(translate("Light"))) settings.theme = ThemeChoice::Light;
    if (themes.item(translate("Dark"))) settings.theme = ThemeChoice::Dark;
  });
  menu.submenu(translate("Layout"), [&](Menu& layouts) {
    if (layouts.item(translate("Grid"))) settings.view = ViewMode::Grid;
    // The item called "List" selects the `Table` view.
    if (layouts.item(translate("List"))) settings.view = ViewMode::Table;
  });
  menu.separator();
  // A reference into the settings, so the item shows the current state and a click flips the
  // stored value itself.
  bool& visible = settings.qorvel.navigation_visible;
  if (menu.check_item(translate("Navigation pane"), visible)) visible = !visible;
}

void tools_menu(Menu& menu, UiApp& app) {
  if (menu.item(translate("This computer…"))) app.modal = modal::Settings{};
  // The second test of `machine_report` guards the dereference below by itself, whatever the menu
  // does with a click on a disabled item.
  if (menu.item(translate("Copy machine report"), {}, app.machine_report.has_value()) && app.machine_report) {
    const std::string json = machine::write_machine_report(*app.machine_report, kReportIndent);
    ImGui::SetClipboardText(json.c_str());
  }
}

void help_menu(Menu& menu, UiApp& app, FrameContext& frame) {
  if (menu.item(translate("Qorvel Launcher product page"))) {
    open_external_url(build_product_page_url(kLauncherProductId, current_language().code));
  }
  const std::optional<std::string> notes = release_notes_product(app);
  // The same `notes` value enables the item and fills the dialog, so the dialog is opened for
  // exactly the product that passed the checks.
  if (menu.item(translate("Release notes of the selected app"), {}, notes.has_value()) && notes) {
    app.modal = modal::Notes{*notes};
  }
  if (menu.item(translate("Check for Qorvel Launcher updates"))) check_now(app);
  if (menu.item(translate("About Qorvel Launcher"))) open_about_modal(app, frame);
  // The account entries would follow a separator here once an account
  // interface exists; this build has none.
}

}  // namespace

void menu_bar(Ui& bar, UiApp& app, FrameContext& frame, PlatformServices& platform) {
  // The callbacks hold references to this function's parameters and the array is local, so they
  // may run only during the `show_menu_bar` call and must not be kept for a later frame. The
  // titles are translated on each call, so a new language shows without any rebuilding step.
  const MenuSpec menus[] = {
      {translate("File"), [&](Menu& menu) { file_menu(menu, app, platform); }},
      {translate("View"), [&](Menu& menu) { view_menu(menu, app); }},
      {translate("Tools"), [&](Menu& menu) { tools_menu(menu, app); }},
      {translate("Help"), [&](Menu& menu) { help_menu(menu, app, frame); }},
  };
  show_menu_bar(bar, kMenuBarId, menus, bar.max_rect().height());
}

}  // namespace qo::ui
