/*
 * Runs the launcher from the command line to its end. `run_launcher` installs the brand profile,
 * answers the version and help flags, makes sure that it is the one running instance, and only
 * then sets up the log file, backend, state and tray. Its final loop alternates between the
 * tray-only loop and the window, both working on the same `LauncherState`. Other parts wake the
 * window through one shared cell, which is filled while a window exists and emptied when it
 * closes.
 */
#include "apps/kestrum-launcher/run_launcher.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "apps/kestrum-launcher/drawing_context.h"
#include "apps/kestrum-launcher/window_ui.h"
#include "apps/kestrum-launcher/launcher_state.h"
#include "apps/kestrum-launcher/launcher_window.h"
#include "apps/kestrum-launcher/logging.h"
#include "apps/kestrum-launcher/motion.h"
#include "apps/kestrum-launcher/settings_file.h"
#include "apps/kestrum-launcher/system_theme.h"
#include "apps/kestrum-launcher/tray.h"
#include "apps/kestrum-launcher/tray_only_loop.h"
#include "apps/kestrum-launcher/tray_sync.h"
#include "apps/kestrum-launcher/window_icon_data.h"
#include "apps/kestrum-launcher/window_shell.h"
#include "base/log.h"
#include "base/thread_start.h"
#include "core/catalog.h"
#include "core/qo_version.h"
#include "native/backend/launcher_dirs.h"
#include "native/backend/native_backend.h"
#include "native/backend/self_update_records.h"
#include "ui/i18n/languages.h"
#include "native/backend/single_instance.h"
#include "ui/state/settings.h"

namespace qo::launcher {
namespace {

constexpr std::string_view kTarget = "QorvelLauncher";

// Precondition: the active brand profile has a launcher product. `run_launcher` installs the
// built-in profile before its first call.
std::string display_name() { return std::string(core::active_brand_profile().launcher_product->name); }

// The launcher's logging, set up in two steps: the logger at once (records
// reach standard error and are held in the sink), the log file only once
// this launcher knows it is the one that runs; then the start-up lets go of
// the sink.
struct LauncherLogging {
  std::shared_ptr<LogSink> sink;  // none when a logger was installed already
};

LauncherLogging start_logging() {
  LauncherLogging logging{install_launcher_logger()};
  install_panic_hook();
  return logging;
}

void prepare_logging_file(LauncherLogging& logging) {
  if (!logging.sink) return;
  prepare_log_file(*logging.sink, native::backend::launcher_dirs());
  logging.sink.reset();
}

std::optional<WindowIcon> built_in_window_icon() {
  // An image that can't be decoded leaves the options without an icon and does not stop the start.
  auto image = decode_tray_icon(window_icon_data::png);
  if (!image) return std::nullopt;
  WindowIcon icon;
  icon.width = image->width;
  icon.height = image->height;
  icon.rgba = std::move(image->rgba);
  return icon;
}

WindowOptions launcher_window_options(bool hidden, const std::optional<std::filesystem::path>& storage) {
  WindowOptions options;
  options.application_name = display_name();
  options.title = display_name();
  options.application_id = std::string(kLauncherAppId);
  options.inner_width = 1120;
  options.inner_height = 760;
  options.min_inner_width = 720;
  options.min_inner_height = 500;
  options.icon = built_in_window_icon();
  options.decorations = false;
  options.visible = !hidden;
  options.storage_file = storage;
  // The two callbacks give the shell this program's storage format. Reading answers an empty map
  // for a file it can't use, while writing passes its error text back.
  options.read_storage = [](const std::filesystem::path& file) { return read_settings_map(file); };
  options.write_storage = [](const std::filesystem::path& file, const StorageMap& map) {
    return write_settings_text(file, map);
  };
  return options;
}

bool non_empty_variable(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return value != nullptr && *value != '\0';
}

}  // namespace

LauncherArguments parse_launcher_arguments(std::span<const std::string> arguments) {
  LauncherArguments out;
  // The flags are independent, so order and repeats don't matter. `run_launcher` settles
  // conflicts: version goes before help, and both go before a start.
  for (const std::string& argument : arguments) {
    if (argument == "-V" || argument == "--version") out.version = true;
    if (argument == "-h" || argument == "--help") out.help = true;
    if (argument == "--hidden") out.hidden = true;
  }
  return out;
}

std::string launcher_version_text() { return core::about_version_line(display_name()); }

std::string launcher_help_text() {
  return fmt::format("{}\nUsage: {} [--version] [--help]\nCommand line: qolauncher-cli --help\n",
                     launcher_version_text(), display_name());
}

int run_launcher(int argc, char** argv) {
  if (!core::install_brand_profile(core::BUILTIN_BRAND_PROFILE)) return 1;
  set_window_class(std::string(kLauncherAppId));
  LauncherLogging logging = start_logging();
  ui::spawn_locale_probe();

  // `std::min(argc, 1)` steps over the program name, yet gives an empty range when `argc` is 0,
  // where a plain `argv + 1` would start past the end.
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  const LauncherArguments parsed = parse_launcher_arguments(arguments);
  if (parsed.version) {
    std::fputs((launcher_version_text() + "\n").c_str(), stdout);
    return 0;
  }
  if (parsed.help) {
    std::fputs(launcher_help_text().c_str(), stdout);
    return 0;
  }
  bool hidden = parsed.hidden;

  // The slot is handed over empty because the window cell doesn't exist yet; it is filled below,
  // once there is something to wake.
  native::backend::WakerSlot slot;
  std::optional<native::backend::ShowRequestReceiver> show_requests = native::backend::acquire_single_instance(slot);
  // Without a receiver this process is not the one to run. It leaves with status 0 before it has
  // touched the log file.
  if (!show_requests) return 0;

  prepare_logging_file(logging);

  WakeChannel wake = new_ui_context_cell();
  std::shared_ptr<UiContextCell> cell = wake.cell;
  // The closure holds the shared cell by value, so the cell stays alive for as long as something
  // may still call it.
  slot.fill([cell] { wake_window(*cell); });

  REDUCED_MOTION_READER.run();

  const std::optional<std::filesystem::path> settings_path = settings_file_path();

  auto backend = native::backend::new_native_backend([cell] { wake_window(*cell); });
  if (!backend) {
    log::error(kTarget, "{}", backend.error());
    return 1;
  }
  // Must come before the backend is moved into `WindowUi` below.
  native::backend::report_unfinished_self_update(**backend);

  auto [delay_sender, delay_receiver] = make_channel<DrawingContext::Delay>();
  std::shared_ptr<DrawingContext> headless = DrawingContext::create_headless(std::move(delay_sender));

  LauncherState state;
  state.ui_app = std::make_unique<WindowUi>(ui::default_settings(), std::move(*backend));
  state.show_requests = std::move(*show_requests);
  state.repaint_delays.emplace(std::move(delay_receiver));
  state.settings_file_path = settings_path;
  state.color_scheme = std::make_shared<ColorSchemeCell>();
  state.headless_context = headless;

  // It logs its own warning when it cannot start.
  (void)start_color_scheme_monitor(state.color_scheme, [cell] { wake_window(*cell); });

  bool tray_only = false;
  // Starting with no window at all is tried only for "--hidden" under Wayland. Elsewhere, or when
  // no tray can be built, `tray_only` stays false and a window is created, invisible if `hidden`
  // is set.
  if (hidden && (non_empty_variable("WAYLAND_DISPLAY") || non_empty_variable("WAYLAND_SOCKET"))) {
    std::optional<ui::Settings> stored;
    if (settings_path) stored = load_settings_before_window(*settings_path);
    build_tray(state, std::move(stored), cell);
    if (state.tray) {
      log::debug(kTarget, "no window: carrying on in the tray");
      tray_only = true;
    }
  }

  for (;;) {
    if (tray_only) {
      if (run_tray_only_loop(state, wake.wake_receiver) == TrayOnlyOutcome::Quit) log_exit_and_quit();
      // Getting here means that the tray loop ended without a quit, so the window must show; left
      // set, `hidden` would make it invisible after a "--hidden" start.
      hidden = false;
    }
    const bool start_hidden = hidden;
    const Expected<void, std::string> ran =
        run_window(launcher_window_options(start_hidden, settings_path),
                   [&state, cell, start_hidden](CreationContext& creation) {
                     return create_window_app(creation, state, cell, start_hidden);
                   });
    // The window is gone whether it ran or failed, so the cell is emptied before anything else; a
    // later wake must not reach the old context.
    store_ui_context(*cell, nullptr);
    if (!ran) {
      log::error(kTarget, "{}", ran.error());
      return 1;
    }
    // Reads and clears the wish in one step, so the next window starts without it and closing that
    // one can end the process.
    if (std::exchange(state.stay_in_tray, false)) {
      log::debug(kTarget, "no window: carrying on in the tray");
      // Need not be cleared later: after a window the loop either comes back here or ends.
      tray_only = true;
      continue;
    }
    log_exit_and_quit();
  }
}

}  // namespace qo::launcher
