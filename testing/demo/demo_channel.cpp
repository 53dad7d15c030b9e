// The demo: the real programs of this build over a signed loopback channel
// of the built-in products, with a home of their own under the build folder.
//
//   qo_demo run            serves the channel, installs one app at an older
//                          version through the companion, starts the window
//                          and waits until it ends
//   qo_demo pictures OUT   the same channel; for each language and theme
//                          starts the window on the display DISPLAY names,
//                          waits until it has settled and writes PNG pictures
//                          of it to OUT, a page further down each, until the
//                          catalogue's end, so every product's tile shows
//
// It runs as root: the programs live in a network namespace with only the
// loopback interface and a mount namespace whose system certificate bundle
// carries the test authority, so they trust the site through the system
// store with no switch of their own, and nothing they do leaves the machine.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "apps/kestrum-launcher/settings_file.h"
#include "base/child_process.h"
#include "base/json.h"
#include "base/sha256.h"
#include "core/catalog.h"
#include "core/product_record.h"
#include "native/backend/update_policy.h"
#include "testing/channel_documents.h"
#include "testing/child_processes.h"
#include "testing/x_capture.h"
#include "testing/loopback_server.h"
#include "testing/private_network.h"
#include "testing/session_bus.h"
#include "testing/temp_home.h"
#include "testing/test_signer.h"
#include "testing/ui_screens.h"

namespace qo::demo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qo::testing::ScreenArea;
using qo::testing::XScreen;

constexpr std::string_view kWindowTitle = "Qorvel Launcher";
// Installed at the older version before the window starts, so one update is pending.
constexpr std::string_view kUpdatedProduct = "qostudio";
constexpr std::string_view kOldVersion = "1.4.0";
constexpr std::string_view kNewVersion = "1.5.0";
constexpr std::string_view kVersion = "1.2.0";
constexpr std::string_view kRepositoryPath = "/qorvel.json";

// How long a window may take to come up and to settle, and how often it is looked at.
constexpr auto kViewableLimit = 60s;
constexpr auto kSettleLimit = 90s;
constexpr auto kLookInterval = 400ms;
// The icons are fetched, checked and decoded off the main thread after the
// window shows: two equal pictures before that prove nothing.
constexpr auto kIconTime = 3s;
constexpr auto kScrolledIconTime = 1s;
// Wheel steps of one page: less than the catalogue's height, so every row
// shows whole on some page; and a bound on the pages of one picture set.
constexpr int kWheelStepsPerPage = 3;
constexpr int kMaxPages = 20;
constexpr auto kPointerRest = 300ms;

volatile std::sig_atomic_t g_stop = 0;
void on_stop_signal(int) { g_stop = 1; }

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

// The product's release notes, in the two languages the channel carries.
std::map<std::string, std::pair<std::string, std::string>> notes_of(const core::RepositoryProduct& product,
                                                                     std::string_view version) {
  const std::string folder = fmt::format("notes/{}/{}", product.id, version);
  return {{"en", {folder + "/en.txt", fmt::format("{} {}\n\n- Starts faster on large folders\n- Fixes the export "
                                                  "of long file names\n- Updated translations",
                                                  product.display_name, version)}},
          {"ar", {folder + "/ar.txt", fmt::format("{} {}\n\n- بدء أسرع مع المجلدات الكبيرة\n- إصلاح تصدير أسماء "
                                                  "الملفات الطويلة\n- ترجمات محدثة",
                                                  product.display_name, version)}}};
}

// A small AppImage-shaped program: "--version" prints its version; otherwise
// it stays until it is closed, as an open app would.
std::string program_of(std::string_view id, std::string_view version) {
  return fmt::format("#!/bin/sh\n[ \"$1\" = --version ] && {{ printf '%s\\n' '{} {}'; exit 0; }}\nexec sleep 3600\n",
                     id, version);
}

// The release of `version` (upstream), the channel's first revision of it.
native::test::ChannelRelease release_of(const core::RepositoryProduct& product, std::string_view version) {
  native::test::ChannelRelease release;
  release.product = product.id;
  release.files = {{fmt::format("files/{}-{}-x86_64.AppImage", product.id, version), program_of(product.id, version)}};
  release.notes = notes_of(product, version);
  release.upstream_version = std::string(version);
  release.revision = 1;
  return release;
}

// The loopback site: the maker's repository with every built-in product
// listed and its own icon, and the beta channel serving each of them with
// release notes. No screenshots: neither document carries any (the products'
// notes are built in, with none).
class DemoChannel {
 public:
  explicit DemoChannel(const fs::path& icons)
      : now_(static_cast<std::int64_t>(std::time(nullptr))),
        signer_(qo::testing::TestSigner::builtin()),
        channel_(site_, "", now_) {
    if (!signer_) throw std::runtime_error("this build carries no development key to sign the channel with");
    for (core::RepositoryProduct p : core::load_builtin_catalogue()) {
      const std::string icon = qo::testing::read_file(icons / (p.id + ".svg"));
      if (icon.empty()) throw std::runtime_error("no icon for " + p.id + " in " + icons.string());
      const std::string icon_path = fmt::format("/icons/{}-{}.svg", p.id, sha256_hex_of(icon).substr(0, 8));
      site_.put(icon_path, icon);
      p.icon = {site_.url(icon_path), sha256_hex_of(icon), icon.size()};
      p.listed = true;
      p.source = core::QorvelChannel{"https://download.qorvel.com/channel/beta/index.json"};
      products_.push_back(std::move(p));
    }
    publish_repository();
    for (const auto& p : products_) {
      // The launcher's own row stays without a release: a newer one would offer to replace this build.
      if (p.id == "qolauncher") continue;
      channel_.add(release_of(p, p.id == kUpdatedProduct ? kOldVersion : kVersion));
      served_.push_back(p.id);
    }
    channel_.publish_catalog(served_);
    channel_.publish(*signer_);
  }

  // Publishes the newer release of the updated product and signs the index again.
  void publish_update() {
    const auto it = std::ranges::find(products_, kUpdatedProduct, &core::RepositoryProduct::id);
    channel_.add(release_of(*it, kNewVersion));
    channel_.publish(*signer_);
  }

  std::string feed_url() const { return site_.base_url(); }
  std::string repository_url() const { return site_.url(kRepositoryPath); }

 private:
  void publish_repository() {
    json::Writer w;
    w.begin_object().key("schema").value(1).key("id").value("qorvel");
    w.key("name").begin_object().key("en").value("Qorvel").key("ar").value("كورفل").end_object();
    w.key("publisher").value("Qorvel").key("created").value(now_ - 60).key("expires").value(now_ + 86'400);
    w.key("products").begin_array();
    for (const auto& p : products_) core::write_repository_product(w, p);
    w.end_array().end_object();
    const std::string document = w.take();
    site_.put(std::string(kRepositoryPath), document);
    site_.put(std::string(kRepositoryPath) + ".sig", signer_->sign_document(document));
  }

  std::int64_t now_;
  native::test::LoopbackSite site_;
  std::unique_ptr<qo::testing::TestSigner> signer_;
  native::test::ChannelDocuments channel_;
  std::vector<core::RepositoryProduct> products_;
  std::vector<std::string> served_;
};

// Starts `program` with this process's environment; its standard output and
// error go to `log` when given, else stay this process's.
pid_t start_program(const std::string& program, std::vector<std::string> args, const std::optional<fs::path>& log) {
  ChildCommand command;
  command.program = program;
  command.args = std::move(args);
  command.standard_input = StandardStream::Null;
  if (!log) {
    auto started = start_child(command);
    if (!started) throw std::runtime_error(fmt::format("{} did not start (errno {})", program, started.error()));
    return started->pid;
  }
  // The runner has no file as a stream: a shell-free redirection through the
  // child's own descriptors would need one, so the child is forked here.
  // Its arguments are made before the fork: the site's threads may hold the
  // allocator's lock, and the child may only open, dup and exec.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& a : command.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (null < 0 || out < 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// The exit status of `pid` once it ends, or none when asked to stop first.
std::optional<int> wait_unless_stopped(pid_t pid) {
  while (!g_stop) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return -1;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// Installs the older release through the companion, as its user would;
// what it wrote is in `log`.
void install_older_release(const fs::path& log) {
  const pid_t companion = start_program(QO_CLI_PROGRAM, {"install", std::string(kUpdatedProduct)}, log);
  const std::optional<int> status = wait_unless_stopped(companion);
  if (status != 0) {
    throw std::runtime_error(fmt::format("qolauncher-cli install {} failed:\n{}", kUpdatedProduct,
                                         qo::testing::read_file(log)));
  }
  // As its user unticking "Update automatically": the companion's install
  // consents, and the launcher would apply the update before anyone saw it.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (auto off = native::backend::apply_automatic_update_choice(fs::path(data) / "qolauncher", kUpdatedProduct, false);
      !off) {
    throw std::runtime_error("could not switch automatic updates off: " + off.error());
  }
  fmt::print("demo: installed {} {} through qolauncher-cli\n", kUpdatedProduct, kOldVersion);
}

// The window's settings for one picture: its language and theme.
void write_settings(std::string_view language, bool dark) {
  ui::Settings settings = ui::default_settings();
  settings.language = std::string(language);
  settings.theme = dark ? ui::ThemeChoice::Dark : ui::ThemeChoice::Light;
  launcher::SettingsMap map;
  launcher::store_settings(map, settings);
  const auto path = launcher::settings_file_path();
  if (!path) throw std::runtime_error("no settings path: XDG_DATA_HOME is not set");
  if (auto written = launcher::write_settings_text(*path, map); !written) throw std::runtime_error(written.error());
}

// The window's picture once two looks `kLookInterval` apart see the same
// pixels, and `floor` after it showed (or after `since`, when later) at the
// earliest: what it fetches and decodes in the background comes in that time.
qo::testing::Screen settled_window(const XScreen& x, pid_t launcher, const std::string& what, Clock::duration floor,
                                   Clock::time_point since = Clock::now()) {
  std::optional<ScreenArea> area;
  while (!(area = x.find_viewable_window(kWindowTitle))) {
    if (::waitpid(launcher, nullptr, WNOHANG) == launcher) throw std::runtime_error(what + ": the launcher ended");
    if (Clock::now() - since > kViewableLimit) {
      throw std::runtime_error(fmt::format("{}: no viewable window within {} s", what, kViewableLimit.count()));
    }
    std::this_thread::sleep_for(100ms);
  }
  const auto shown = std::max(since, Clock::now());
  std::optional<qo::testing::Screen> last;
  while (!g_stop) {
    std::this_thread::sleep_for(kLookInterval);
    area = x.find_viewable_window(kWindowTitle);
    std::optional<qo::testing::Screen> now = area ? x.capture(*area) : std::nullopt;
    if (now && last && *now == *last && Clock::now() - shown >= floor) return *now;
    if (Clock::now() - shown > kSettleLimit) {
      throw std::runtime_error(fmt::format("{}: the window did not settle within {} s", what, kSettleLimit.count()));
    }
    last = std::move(now);
  }
  throw std::runtime_error(what + ": stopped");
}

void xdotool(std::vector<std::string> args) {
  ChildCommand command;
  command.program = qo::testing::installed_program("xdotool");
  command.args = std::move(args);
  command.time_limit = 20s;
  const auto result = run_child(command);
  if (!result || !result->succeeded()) throw std::runtime_error("xdotool failed");
}

// Wheels the catalogue down by less than its height, then rests the pointer
// on the empty middle of the window's top bar, so no card shows as hovered.
// (Off the window would do too, but the window draws no new frame when the
// pointer leaves, so the last hover would stay in the picture.)
void scroll_down(const ScreenArea& window) {
  // Low in the window: above the catalogue sit the bars and the update strip.
  // The toolkit turns the wheel of the window under the pointer as its frame
  // last saw it: the pointer rests a while before the wheel and after it, or
  // a loaded machine hands the wheel to the top bar in one batch of events.
  xdotool({"mousemove", "--sync", std::to_string(window.x + window.width / 2),
           std::to_string(window.y + window.height * 3 / 4)});
  std::this_thread::sleep_for(kPointerRest);
  xdotool({"click", "--repeat", std::to_string(kWheelStepsPerPage), "--delay", "20", "5"});
  std::this_thread::sleep_for(kPointerRest);
  xdotool({"mousemove", "--sync", std::to_string(window.x + window.width / 2), std::to_string(window.y + 12)});
}

void write_picture(const fs::path& path, const qo::testing::Screen& screen) {
  if (!qo::testing::write_png(path, screen)) throw std::runtime_error("could not write " + path.string());
  fmt::print("demo: wrote {} ({} x {})\n", path.string(), screen.width, screen.height);
}

// The display's ways in, which the demo's own HOME and runtime folder would
// otherwise move: X's cookie file and a Wayland socket named relative to the
// desktop's runtime folder.
void keep_display_access() {
  const char* home = std::getenv("HOME");
  if (std::getenv("XAUTHORITY") == nullptr && home != nullptr && fs::exists(fs::path(home) / ".Xauthority")) {
    set_env("XAUTHORITY", (fs::path(home) / ".Xauthority").string());
  }
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (wayland != nullptr && *wayland != '\0' && *wayland != '/' && runtime != nullptr) {
    set_env("WAYLAND_DISPLAY", (fs::path(runtime) / wayland).string());
  }
}

int take_pictures(const fs::path& out, const fs::path& logs) {
  const XScreen x;
  fs::create_directories(out);
  // Nothing of a desktop session may reach the window: X11 only, drawn in software.
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("WAYLAND_SOCKET");
  set_env("SDL_VIDEODRIVER", "x11");
  set_env("LIBGL_ALWAYS_SOFTWARE", "1");
  for (const qo::testing::SheetCase& c : qo::testing::kSheetCases) {
    const std::string name = "catalogue-" + qo::testing::sheet_case_name(c);
    write_settings(c.language, c.dark);
    pid_t launcher = start_program(QO_LAUNCHER_PROGRAM, {}, logs / (name + ".log"));
    try {
      // The first page, then one a scroll further down until two scrolls in
      // a row move nothing: a wheel turn the window has not taken up yet
      // looks like the end once.
      qo::testing::Screen page = settled_window(x, launcher, name, kIconTime);
      write_picture(out / (name + ".png"), page);
      int n = 2;
      for (int unmoved = 0; unmoved < 2;) {
        if (n > kMaxPages) throw std::runtime_error(fmt::format("{}: no end after {} pages", name, kMaxPages));
        const auto window = x.find_viewable_window(kWindowTitle);
        if (!window) throw std::runtime_error(name + ": the window went away");
        const auto scrolled = Clock::now();
        scroll_down(*window);
        qo::testing::Screen next = settled_window(x, launcher, name, kScrolledIconTime, scrolled);
        if (next == page) {
          ++unmoved;
          continue;
        }
        unmoved = 0;
        page = std::move(next);
        write_picture(out / fmt::format("{}-{}.png", name, n++), page);
      }
    } catch (...) {
      qo::testing::terminate_child(launcher);
      throw;
    }
    qo::testing::terminate_child(launcher);
    if (g_stop) return 1;
  }
  return 0;
}

int run_window() {
  pid_t launcher = start_program(QO_LAUNCHER_PROGRAM, {}, std::nullopt);
  const std::optional<int> status = wait_unless_stopped(launcher);
  if (!status) {
    qo::testing::terminate_child(launcher);
    return 0;
  }
  return *status;
}

int usage() {
  fmt::print(stderr, "usage: qo_demo run | qo_demo pictures OUT\n");
  return 2;
}

int demo_main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool pictures = !args.empty() && args[0] == "pictures";
  if (args.empty() || (args[0] != "run" && !pictures) || args.size() != (pictures ? 2u : 1u)) return usage();
  const fs::path out = pictures ? fs::absolute(args[1]) : fs::path();

  if (::geteuid() != 0) {
    throw std::runtime_error("run me as root: the demo needs private network and mount namespaces");
  }
  // Before any thread: the kernel gives a mount namespace only to a process with one thread.
  const auto bundle = qo::testing::default_ca_bundle();
  if (!bundle) throw std::runtime_error("the HTTP client names no default certificate bundle");
  const std::string entered =
      qo::testing::enter_private_network({.ca_bundle = *bundle, .extra_ca = qo::testing::TestCa::instance().ca_file()});
  if (!entered.empty()) throw std::runtime_error("could not make the private namespaces: " + entered);

  struct sigaction stop{};
  stop.sa_handler = on_stop_signal;
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);

  // A fresh home each time, so the pending update is there again and
  // nothing of the user's own is read or written.
  const fs::path home = QO_DEMO_HOME;
  keep_display_access();
  fs::remove_all(home);
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  fs::create_directories(home / "logs");
  set_env("HOME", home.string());
  set_env("XDG_DATA_HOME", (home / ".local/share").string());
  set_env("XDG_CACHE_HOME", (home / ".cache").string());
  set_env("XDG_CONFIG_HOME", (home / ".config").string());
  set_env("XDG_RUNTIME_DIR", (home / "run").string());
  ::unsetenv("QOLAUNCHER_ALLOW_UNSIGNED");
  ::unsetenv("QOLAUNCHER_REPOSITORY");
  // A bus of its own, so the demo's tray item and single-instance name stay
  // off the desktop's bus (whose abstract socket, where it has one, belongs
  // to the network namespace left behind anyway).
  qo::testing::SessionBus bus;

  DemoChannel channel(QO_DEMO_ICONS);
  set_env("QOLAUNCHER_FEED", channel.feed_url());
  install_older_release(home / "logs" / "install.log");
  channel.publish_update();
  // The maker's repository document from the site, with its icons: the
  // launcher takes that override only with the test-channel switch.
  set_env("QOLAUNCHER_REPOSITORY", channel.repository_url());
  set_env("QOLAUNCHER_ALLOW_UNSIGNED", "1");
  fmt::print("demo: channel {} with {} {} pending; home {}\n", channel.feed_url(), kUpdatedProduct, kNewVersion,
             home.string());
  return pictures ? take_pictures(out, home / "logs") : run_window();
}

}  // namespace
}  // namespace qo::demo

int main(int argc, char** argv) {
  // Each line as it comes, also into a log file, in order with the launcher's own.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    return qo::demo::demo_main(argc, argv);
  } catch (const std::exception& e) {
    fmt::print(stderr, "qo_demo: {}\n", e.what());
    return 1;
  }
}
