/*
 * Runs real windows through run_window on a private X display and checks from outside, with
 * xwininfo, xprop and wmctrl, what the desktop sees of them. run_window blocks the test's own
 * thread, so a helper thread does the checking; the two share a Probe under its mutex, where the
 * helper queues commands and waits, and ProbeApp counts frames, sends the commands and cancels
 * closes. A window test ends its loop by a close the app does not cancel, joins the helper, and
 * then reads the probe without the lock. The storage tests swap the file reader and writer for
 * counting ones. The text input and headless context tests open no window and call the shared
 * types directly.
 */
#include "apps/kestrum-launcher/window_shell.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/kestrum-launcher/tests/window_test_support.h"
#include "base/child_process.h"
#include "testing/child_processes.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "testing/x_display.h"

namespace qo::launcher {
namespace {

using namespace std::chrono_literals;
using window_test::run_tool;
using Clock = std::chrono::steady_clock;

// An upper limit for waits that end as soon as their condition holds, so a large value costs time
// only when something fails.
constexpr auto kPatience = 20s;

// What the window's frames did, shared between the window's thread and the
// test's helper thread.
struct Probe {
  // Guards the fields below against the window's thread and the helper. It is not recursive: a
  // hook or a wait condition that already holds it must not call send or frame_count.
  std::mutex mutex;
  // Notified after creation and at the end of a frame's logic. A change of saves or exits notifies
  // nobody, so a wait on those is checked again at the next frame or when the limit runs out.
  std::condition_variable changed;
  // Set before the first frame, so a helper that has seen a frame can use it without a null check.
  // The shared pointer keeps the context usable after its window is gone.
  std::shared_ptr<DrawingContext> context;
  CreationContext creation;
  // A copy of the entries as they were at creation, for reading after the run, when the pointer in
  // `creation` is only compared with null.
  StorageMap storage_at_creation;
  int creations = 0;
  int frames = 0;
  // One entry a frame, added together with the count: the first frame after a count of n stands at
  // index n.
  std::vector<Clock::time_point> frame_times;
  int close_requests = 0;
  // How many more close requests the frame logic turns down. With 1, the first close is cancelled
  // and the second ends the loop, which leaves close_requests at 2.
  int closes_to_cancel = 0;
  std::deque<ViewportCommand> commands;
  std::string state = "initial";
  int saves = 0;
  int exits = 0;
  // This and the interval are read by ProbeApp without the lock, so set them before run_window
  // starts.
  bool persist_ui_memory = false;
  std::chrono::milliseconds interval = 30s;
  // Runs inside each frame, after the commands went out.
  std::function<void(DrawingContext&)> during_frame;

  // From any thread: the frame logic sends `command`.
  void send(ViewportCommand command) {
    // The command is queued before the repaint is asked for, so the frame that follows finds it.
    // The request goes out after the lock is released, because that frame takes the same mutex.
    // Before creation there is no context to wake, and the command waits for the first frame.
    std::shared_ptr<DrawingContext> target;
    {
      std::lock_guard lock(mutex);
      commands.push_back(command);
      target = context;
    }
    if (target) target->request_repaint();
  }

  // Waits until `done` holds (under the lock) or the patience runs out.
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
    // `done` runs with the mutex held, so it may read the fields directly but must not lock again.
    // The result is the condition's last value, also when the limit has passed.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, done);
  }

  int frame_count() {
    std::lock_guard lock(mutex);
    return frames;
  }
};

// The app under test, which keeps its records in the Probe. It holds a reference, so the Probe
// must outlive run_window.
class ProbeApp : public WindowApp {
 public:
  explicit ProbeApp(Probe& probe) : probe_(probe) {}

  void run_frame_logic(DrawingContext& context) override {
    std::function<void(DrawingContext&)> during;
    {
      std::lock_guard lock(probe_.mutex);
      // Counted at the start, before the hook runs: a thread that polls frame_count can see the
      // new number while this frame's hook is still to come.
      ++probe_.frames;
      probe_.frame_times.push_back(Clock::now());
      // A request left uncancelled ends the loop. CancelClose has to be sent in the same frame
      // that reports the request.
      if (context.input().close_requested) {
        ++probe_.close_requests;
        if (probe_.closes_to_cancel > 0) {
          --probe_.closes_to_cancel;
          context.send_viewport_command(ViewportCommand::CancelClose);
        }
      }
      // Sent in the order they were queued, all in this frame. A Close sent here comes back as
      // close_requested in a later frame, so the app's own close passes through the cancelling
      // branch above like one from the desktop.
      while (!probe_.commands.empty()) {
        context.send_viewport_command(probe_.commands.front());
        probe_.commands.pop_front();
      }
      // Copied under the lock and run after it is released, because several tests' hooks lock the
      // same mutex and would otherwise deadlock.
      during = probe_.during_frame;
    }
    if (during) during(context);
    // Comes after the hook, so a waiter woken by it also finds what the hook recorded.
    probe_.changed.notify_all();
  }
  void draw_frame(const DrawArea& area) override {
    ImGui::SetNextWindowPos(area.origin);
    ImGui::SetNextWindowSize(area.size);
    ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("probe");
    ImGui::End();
  }
  // Writes its own key and leaves the other entries of the map as they are. The test of unchanged
  // storage relies on this to find "shell.other" kept.
  void save_state(StorageMap& storage) override {
    std::lock_guard lock(probe_.mutex);
    storage["state"] = probe_.state;
    ++probe_.saves;
  }
  void handle_exit() override {
    std::lock_guard lock(probe_.mutex);
    ++probe_.exits;
  }
  std::chrono::milliseconds auto_save_interval() const override { return probe_.interval; }
  std::array<float, 4> clear_color(const Visuals& visuals) const override {
    return visuals.dark_mode ? std::array<float, 4>{0.08F, 0.09F, 0.1F, 1.0F} : std::array<float, 4>{1, 1, 1, 1};
  }
  bool persist_ui_memory() const override { return probe_.persist_ui_memory; }
  void hook_raw_input(DrawingContext&, RawInput&) override {}

 private:
  Probe& probe_;
};

// The returned function refers to `probe`, which must live as long as the options and the run that
// use it.
AppCreator probe_creator(Probe& probe) {
  return [&probe](CreationContext& creation) -> std::unique_ptr<WindowApp> {
    {
      std::lock_guard lock(probe.mutex);
      // Published under the lock before the app exists. A test whose run fails early can therefore
      // tell from `creations` that this was not reached.
      probe.context = creation.drawing_context;
      probe.creation = creation;
      if (creation.storage != nullptr) probe.storage_at_creation = *creation.storage;
      ++probe.creations;
    }
    probe.changed.notify_all();
    return std::make_unique<ProbeApp>(probe);
  };
}

// The tools find a window by its title, so the random number, 0 to 999999, keeps one test's window
// from being taken for another's.
std::string unique_title() {
  std::mt19937 random(std::random_device{}());
  return "shell probe " + std::to_string(random() % 1000000);
}

// Sets no size, storage or icon: a test that does not add them runs with the defaults of
// WindowOptions.
WindowOptions probe_options(const std::string& title) {
  WindowOptions options;
  options.application_name = "Probe";
  options.title = title;
  options.application_id = window_test::kTestWindowClass;
  return options;
}

// An X display of its own, with the window system and GL the tests expect.
class WindowTest {
 public:
  WindowTest() {
    // SDL and the GL driver read these when they start up, so they must be set before run_window,
    // and a WindowTest is the first thing a window test makes.
    env_.set("SDL_VIDEODRIVER", "x11");
    env_.set("LIBGL_ALWAYS_SOFTWARE", "1");
    // The software renderer draws on the calling thread: no worker threads
    // of its own for the leak checker to stop at exit.
    env_.set("LP_NUM_THREADS", "0");
    window_test::prepare_windows();
  }

 private:
  // Declared before env_, so it is constructed first and destroyed last: the display is there for
  // as long as the variables are set.
  testing::XDisplay display_;
  testing::ScopedEnv env_;
};

// The client window with `title`, as xwininfo names it ("0x1a00007").
std::optional<std::string> find_window(const std::string& title) {
  const std::string info = run_tool("xwininfo", {"-name", title});
  const auto at = info.find("Window id: ");
  if (at == std::string::npos) return std::nullopt;
  // 11 is the length of "Window id: ". From `Window id: 0x1a00007 "title"` the text up to the next
  // blank is 0x1a00007. Output without that phrase, as when no window has the title, gives none.
  const auto start = at + 11;
  const auto end = info.find(' ', start);
  return info.substr(start, end - start);
}

std::string window_info(const std::string& id) { return run_tool("xwininfo", {"-id", id}); }
std::string window_property(const std::string& id, const std::string& name) {
  return run_tool("xprop", {"-id", id, name});
}

// Runs the condition without a lock, unlike Probe::wait, so it may call the tools or lock the
// probe itself. The condition is tried before the clock is looked at, so it runs at least once.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = Clock::now() + limit;
  while (!holds()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Not the opposite of unmapped: xwininfo also knows IsUnviewable, for a window whose parent is not
// mapped, and prints no state for a window that is gone. Both functions are false then.
bool mapped(const std::string& id) { return window_info(id).find("Map State: IsViewable") != std::string::npos; }
bool unmapped(const std::string& id) { return window_info(id).find("Map State: IsUnMapped") != std::string::npos; }
// The id of the window titled `title` once it is mapped, or none.
std::optional<std::string> mapped_window(const std::string& title) {
  std::optional<std::string> id;
  // The id is looked up afresh on each try, since the window may not exist yet at the first ones.
  // A window found but not mapped in time still gives none.
  if (!eventually([&] { return (id = find_window(title)).has_value() && mapped(*id); })) return std::nullopt;
  return id;
}
bool listed_by_window_manager(const std::string& title) {
  return run_tool("wmctrl", {"-l"}).find(title) != std::string::npos;
}

// Base 16 accepts the "0x" in front, so ids printed by xwininfo and xprop can be compared as
// numbers, however each tool writes them.
unsigned long window_number(const std::string& text) { return std::stoul(text, nullptr, 16); }

std::optional<unsigned long> active_window() {
  const std::string text = run_tool("xprop", {"-root", "_NET_ACTIVE_WINDOW"});
  const auto at = text.find("# 0x");
  if (at == std::string::npos) return std::nullopt;
  // Skips "# " and keeps "0x...". The parse in window_number stops at the first character that is
  // no hexadecimal digit, so what follows the id does no harm.
  return window_number(text.substr(at + 2));
}

// Waits until the first frames are drawn (the first draw compiles the
// renderer's shaders, which takes a while) and no frame came for 300 ms.
void settle(Probe& probe) {
  // A failed ASSERT returns from settle, not from its caller, which goes on with the failure
  // recorded.
  ASSERT_TRUE(probe.wait([&] { return probe.frames >= 2; }));
  const auto deadline = Clock::now() + kPatience;
  // Compares counts 300 ms apart. With 2 frames at first, then 5, then 5 again, the first round
  // moves the mark to 5 and the second returns.
  for (int frames = probe.frame_count(); Clock::now() < deadline;) {
    std::this_thread::sleep_for(300ms);
    const int now = probe.frame_count();
    if (now == frames) return;
    frames = now;
  }
  FAIL() << "the window kept drawing frames";
}

// The helper thread of a window test: it waits for the first frame, runs
// `check`, and always ends the loop with the app's own close.
class Helper {
 public:
  // The thread starts at once and waits for a frame, so a Helper is made just before run_window,
  // in the same scope.
  Helper(Probe& probe, std::function<void(Probe&)> check)
      : thread_([&probe, check = std::move(check)] {
          // An ASSERT that fails inside `check` returns from `check` alone, so the Close below
          // still goes out and run_window returns. If no frame comes, the wait gives up after
          // kPatience and the thread ends.
          if (probe.wait([&] { return probe.frames > 0; })) check(probe);
          probe.send(ViewportCommand::Close);
        }) {}
  // Joining here is what lets the tests read the probe without its lock once the scope is closed.
  // It also covers an ASSERT that leaves the scope early.
  ~Helper() { thread_.join(); }

 private:
  std::thread thread_;
};

// Storage stand-ins: one "key=value" line per entry (values without line
// feeds), counted; a write may be made slow or fail.
struct FileStore {
  // The counters are atomic because the writes may run on a thread other than the window's while a
  // helper polls them.
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  std::atomic<int> running{0};
  // The largest number of writes seen running at the same moment; 1 means that none overlapped.
  std::atomic<int> most_running{0};
  std::atomic<int> failures_left{0};
  std::chrono::milliseconds write_time{0};
  std::mutex mutex;
  std::vector<std::thread::id> writers;

  // Splits at the first '=', so a value may hold more of them. Lines without one are skipped, and
  // a file that cannot be opened gives an empty map.
  static StorageMap parse(const std::filesystem::path& file) {
    StorageMap map;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      const auto equals = line.find('=');
      if (equals != std::string::npos) map[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return map;
  }

  // Replaces the whole file and makes no folders. If the folder is missing, nothing is written and
  // no error is reported.
  static void put(const std::filesystem::path& file, const StorageMap& map) {
    std::ofstream out(file, std::ios::trunc);
    for (const auto& [key, value] : map) out << key << '=' << value << '\n';
  }

  void attach(WindowOptions& options, const std::filesystem::path& file) {
    // The two functions below capture this store, so it must outlive the options, their copies and
    // the run.
    options.storage_file = file;
    options.read_storage = [this](const std::filesystem::path& path) {
      ++reads;
      return parse(path);
    };
    options.write_storage = [this](const std::filesystem::path& path,
                                   const StorageMap& map) -> Expected<void, std::string> {
      const int now = ++running;
      // Raises the maximum without a lock. A failed exchange loads the current value into `most`,
      // and the loop ends once that is at least `now`. With `most` at 1 and a second write
      // starting, `now` is 2 and 2 is stored.
      int most = most_running.load();
      while (now > most && !most_running.compare_exchange_weak(most, now)) {
      }
      // Sleeps while counted as running, so that a second write started meanwhile shows up in
      // most_running.
      std::this_thread::sleep_for(write_time);
      {
        std::lock_guard lock(mutex);
        writers.push_back(std::this_thread::get_id());
      }
      ++writes;
      // A write made to fail has already been counted in `writes` but leaves the file untouched.
      // `running` must go down on this path as well as on the one that succeeds.
      if (failures_left > 0) {
        --failures_left;
        --running;
        return fail(std::string("disk full"));
      }
      StorageMap plain = map;
      plain.erase(std::string(kUiMemoryKey));  // several lines; kept apart
      put(path, plain);
      // Without that key an earlier ".memory" file stays where it is, so a test that checks for
      // its absence has to delete it first.
      if (auto memory = map.find(std::string(kUiMemoryKey)); memory != map.end()) {
        std::ofstream(path.string() + ".memory", std::ios::trunc) << memory->second;
      }
      --running;
      return {};
    };
  }
};

TEST(WindowShell, FailsWithATextWhenNoWindowCanBeMade) {
  testing::ScopedEnv env;
  env.unset("DISPLAY");
  env.unset("WAYLAND_DISPLAY");
  env.set("SDL_VIDEODRIVER", "x11");
  Probe probe;
  // With the X11 driver forced and no DISPLAY, SDL cannot start its video part. That has to come
  // back as an error text, before the creator is called.
  const auto result = run_window(probe_options(unique_title()), probe_creator(probe));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("video"), std::string::npos) << result.error();
  EXPECT_EQ(probe.creations, 0);
}

TEST(WindowShell, FailsWithATextWhenOpenGl33IsMissingAndLeavesNoWindow) {
  WindowTest test;
  // Made after `test`, so it is undone first and the display is still up when find_window looks
  // for a leftover window below.
  testing::ScopedEnv env;
  // The driver then offers no core profile at all.
  env.set("MESA_GL_VERSION_OVERRIDE", "3.0");
  const std::string title = unique_title();
  Probe probe;
  const auto result = run_window(probe_options(title), probe_creator(probe));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("OpenGL 3.3"), std::string::npos) << result.error();
  EXPECT_EQ(probe.creations, 0);
  EXPECT_FALSE(find_window(title).has_value());
}

TEST(WindowShellThreads, OpensABorderlessWindowOfTheAskedSizeWithItsClassAndIcon) {
  WindowTest test;
  const std::string title = unique_title();
  WindowOptions options = probe_options(title);
  options.inner_width = 640;
  options.inner_height = 480;
  options.min_inner_width = 320;
  options.min_inner_height = 200;
  WindowIcon icon;
  icon.width = icon.height = 16;
  // Four bytes a pixel, 1024 in all, every one 0xff.
  icon.rgba.assign(16 * 16 * 4, 0xff);
  options.icon = icon;
  Probe probe;
  {
    Helper helper(probe, [&](Probe&) {
      const std::optional<std::string> id = mapped_window(title);
      ASSERT_TRUE(id);
      const std::string info = window_info(*id);
      EXPECT_NE(info.find("Width: 640"), std::string::npos) << info;
      EXPECT_NE(info.find("Height: 480"), std::string::npos) << info;
      EXPECT_NE(window_property(*id, "WM_CLASS").find("\"com.qorvel.qolauncher\""), std::string::npos);
      EXPECT_NE(window_property(*id, "WM_NORMAL_HINTS").find("minimum size: 320 by 200"), std::string::npos)
          << window_property(*id, "WM_NORMAL_HINTS");
      // No frame of the window manager around it.
      EXPECT_NE(window_property(*id, "_NET_FRAME_EXTENTS").find("= 0, 0, 0, 0"), std::string::npos)
          << window_property(*id, "_NET_FRAME_EXTENTS");
      EXPECT_NE(window_property(*id, "_NET_WM_ICON").find("16 x 16"), std::string::npos);
    });
    const auto result = run_window(options, probe_creator(probe));
    ASSERT_TRUE(result) << result.error();
  }
  EXPECT_EQ(probe.creations, 1);
  EXPECT_EQ(probe.creation.window_kind, WindowKind::Other);
  // No storage_file was set in the options, so the app is given no storage.
  EXPECT_EQ(probe.creation.storage, nullptr);
  EXPECT_EQ(probe.exits, 1);
}

// probe_options names no size, so the numbers checked here come from the shell's own defaults on
// this display.
TEST(WindowShellThreads, TheLauncherSizeFitsTheDisplay) {
  WindowTest test;
  const std::string title = unique_title();
  Probe probe;
  {
    Helper helper(probe, [&](Probe&) {
      const std::optional<std::string> id = mapped_window(title);
      ASSERT_TRUE(id);
      const std::string info = window_info(*id);
      EXPECT_NE(info.find("Width: 1120"), std::string::npos) << info;
      EXPECT_NE(info.find("Height: 760"), std::string::npos) << info;
      EXPECT_NE(window_property(*id, "WM_NORMAL_HINTS").find("minimum size: 720 by 500"), std::string::npos);
    });
    ASSERT_TRUE(run_window(probe_options(title), probe_creator(probe)));
  }
}

TEST(WindowShellThreads, ADesktopCloseReachesTheFrameWhichMayCancelIt) {
  WindowTest test;
  const std::string title = unique_title();
  Probe probe;
  probe.closes_to_cancel = 1;
  std::atomic<bool> still_there_after_cancel{false};
  // A plain thread and not a Helper, whose final Close would add a request: both closes here must
  // come from the window manager, and exactly 2 are counted at the end.
  std::thread helper([&] {
    ASSERT_TRUE(probe.wait([&] { return probe.frames > 0; }));
    const std::optional<std::string> id = mapped_window(title);
    ASSERT_TRUE(id);
    run_tool("wmctrl", {"-c", title});
    ASSERT_TRUE(probe.wait([&] { return probe.close_requests == 1; }));
    // Time for a close that was not really cancelled to take the window down before it is looked
    // at.
    std::this_thread::sleep_for(300ms);
    still_there_after_cancel = mapped(*id) && listed_by_window_manager(title);
    run_tool("wmctrl", {"-c", title});
  });
  const auto result = run_window(probe_options(title), probe_creator(probe));
  helper.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(still_there_after_cancel);
  EXPECT_EQ(probe.close_requests, 2);
  EXPECT_FALSE(find_window(title).has_value());
}

TEST(WindowShellThreads, TheAppsOwnCloseIsACloseRequestOfTheNextFrame) {
  WindowTest test;
  Probe probe;
  probe.closes_to_cancel = 1;
  // Again no Helper, as both closes are counted. The first is sent in one frame, reported in a
  // later one and cancelled there; the second goes the same way and ends the loop.
  std::thread helper([&] {
    ASSERT_TRUE(probe.wait([&] { return probe.frames > 0; }));
    probe.send(ViewportCommand::Close);
    ASSERT_TRUE(probe.wait([&] { return probe.close_requests == 1; }));
    std::this_thread::sleep_for(200ms);
    probe.send(ViewportCommand::Close);
  });
  const auto result = run_window(probe_options(unique_title()), probe_creator(probe));
  helper.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(probe.close_requests, 2);
}

TEST(WindowShellThreads, HideShowFocusAndAttentionReachTheDesktop) {
  WindowTest test;
  const std::string title = unique_title();
  Probe probe;
  {
    Helper helper(probe, [&](Probe&) {
      const std::optional<std::string> id = mapped_window(title);
      ASSERT_TRUE(id);
      probe.send(ViewportCommand::Hide);
      // Hiding must unmap the window and also take it off the window manager's list, which a
      // merely minimised window stays on.
      EXPECT_TRUE(eventually([&] { return unmapped(*id) && !listed_by_window_manager(title); }));
      probe.send(ViewportCommand::Show);
      EXPECT_TRUE(eventually([&] { return mapped(*id) && listed_by_window_manager(title); }));

      // Another client takes the focus, then the window asks for it back.
      ChildCommand other;
      other.program = QO_TEST_WINDOW;
      other.standard_output = other.standard_error = StandardStream::Null;
      auto started = start_child(other);
      ASSERT_TRUE(started);
      // The other window must really be the active one first. Otherwise the check that the focus
      // comes back would pass without Focus having done anything.
      EXPECT_TRUE(eventually([&] { return active_window() && *active_window() != window_number(*id); }));
      probe.send(ViewportCommand::RequestAttention);
      EXPECT_TRUE(eventually([&] { return window_property(*id, "WM_HINTS").find("urgency") != std::string::npos; }));
      probe.send(ViewportCommand::Unminimise);
      probe.send(ViewportCommand::Focus);
      EXPECT_TRUE(eventually([&] { return active_window() == window_number(*id); }));
      // The other window is a process of its own, which does not end with the loop, so it is
      // killed and reaped here.
      kill_and_reap_child(started->pid);
    });
    ASSERT_TRUE(run_window(probe_options(title), probe_creator(probe)));
  }
}

TEST(WindowShellThreads, TheInterfacesRequestsReachTheDesktopAfterTheFrame) {
  WindowTest test;
  const std::string title = unique_title();
  Probe probe;
  std::deque<ui::ViewportRequest> requests;  // guarded by probe.mutex
  std::optional<double> repaint_after;       // guarded by probe.mutex
  std::vector<std::optional<bool>> maximized_seen;
  // Puts the queued requests into the frame's own request list, the way the interface does, and
  // not through send_viewport_command. What it records under the lock is what the frame was told
  // before its requests are carried out.
  probe.during_frame = [&](DrawingContext& context) {
    std::lock_guard lock(probe.mutex);
    maximized_seen.push_back(context.input().maximized);
    while (!requests.empty()) {
      context.frame_requests().send(requests.front());
      requests.pop_front();
    }
    // The exchange clears the value, so the delay is asked for once. Left in place, it would make
    // each frame ask for another.
    if (repaint_after) context.frame_requests().request_repaint_after(*std::exchange(repaint_after, std::nullopt));
  };
  // Queues under the lock, which the hook takes too, and wakes the window after releasing it.
  auto ask = [&](ui::ViewportRequest request) {
    {
      std::lock_guard lock(probe.mutex);
      requests.push_back(request);
    }
    probe.context->request_repaint();
  };
  auto state = [&](const std::string& id) { return window_property(id, "_NET_WM_STATE"); };
  auto last_maximized = [&] {
    std::lock_guard lock(probe.mutex);
    return maximized_seen.back();
  };
  {
    Helper helper(probe, [&](Probe&) {
      const std::optional<std::string> id = mapped_window(title);
      ASSERT_TRUE(id);
      EXPECT_EQ(last_maximized(), false);
      ask(ui::ViewportRequest::Maximize);
      EXPECT_TRUE(eventually([&] { return state(*id).find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos; }));
      EXPECT_TRUE(eventually([&] { return last_maximized() == true; })) << "the next frames report it";
      ask(ui::ViewportRequest::Unmaximize);
      // The shorter word covers the horizontal and the vertical state, so both must be gone.
      EXPECT_TRUE(eventually([&] { return state(*id).find("MAXIMIZED") == std::string::npos; }));
      ask(ui::ViewportRequest::Minimize);
      EXPECT_TRUE(eventually([&] { return state(*id).find("_NET_WM_STATE_HIDDEN") != std::string::npos; }));
      ask(ui::ViewportRequest::Restore);
      EXPECT_TRUE(eventually([&] { return mapped(*id) && state(*id).find("HIDDEN") == std::string::npos; }));

      // A repaint asked for later comes then, with no input meanwhile.
      settle(probe);
      // Taken after settle, so start-up frames are not counted. Frame `frames + 1` comes at once
      // and asks for a repaint in 0.4 s; `frames + 2` is that repaint, at least 400 ms after
      // `asked`.
      const int frames = probe.frame_count();
      const auto asked = Clock::now();
      {
        std::lock_guard lock(probe.mutex);
        repaint_after = 0.4;
      }
      probe.context->request_repaint();
      ASSERT_TRUE(probe.wait([&] { return probe.frames >= frames + 2; }, 5s));
      {
        std::lock_guard lock(probe.mutex);
        EXPECT_GE(probe.frame_times.back() - asked, 400ms);
      }

      // A close is the next frame's close request, which may cancel it.
      {
        std::lock_guard lock(probe.mutex);
        // Must be set before the close is asked for, or the frame that sees the request would let
        // the window go.
        probe.closes_to_cancel = 1;
      }
      ask(ui::ViewportRequest::Close);
      ASSERT_TRUE(probe.wait([&] { return probe.close_requests == 1; }));
      std::this_thread::sleep_for(200ms);
      EXPECT_TRUE(mapped(*id)) << "cancelled";
    });
    ASSERT_TRUE(run_window(probe_options(title), probe_creator(probe)));
  }
  // One cancelled request from the test and one from the Helper's final Close.
  EXPECT_EQ(probe.close_requests, 2);
}

TEST(WindowShellThreads, TheInputMethodIsOnOnlyWhileAFieldHasTheKeyboardAndItsTextReachesTheFrame) {
  WindowTest test;
  const std::string title = unique_title();
  Probe probe;
  bool field_focused = false;          // guarded by probe.mutex
  std::vector<bool> input_method_on;   // as each frame starts
  std::string typed;                   // what the frames were given
  probe.during_frame = [&](DrawingContext& context) {
    std::lock_guard lock(probe.mutex);
    // Read as the frame starts, so it shows what the shell made of the frame before. A request
    // made below can be seen here one frame later at the earliest.
    input_method_on.push_back(SDL_IsTextInputActive() == SDL_TRUE);
    // Added up over the frames, since the text may come with any later one. The exact comparison
    // below also fails if a second frame is given the same text again.
    typed += context.input().text.typed;
    // The request belongs to one frame and is repeated while the field is focused. When it stops
    // coming, the shell is expected to turn text input off.
    if (field_focused) context.frame_requests().request_text_input({10, 10, 12, 30});
  };
  auto last_on = [&] {
    std::lock_guard lock(probe.mutex);
    return !input_method_on.empty() && input_method_on.back();
  };
  // Two more frames: one that asks and one that starts after the shell
  // carried the request out.
  auto frame_after = [&] {
    // One frame at a time, since two repaints asked for together could end in a single frame.
    for (int i = 0; i < 2; ++i) {
      const int frames = probe.frame_count();
      probe.context->request_repaint();
      if (!probe.wait([&] { return probe.frames >= frames + 1; }, 5s)) return false;
    }
    return true;
  };
  {
    Helper helper(probe, [&](Probe&) {
      ASSERT_TRUE(mapped_window(title));
      ASSERT_TRUE(frame_after());
      EXPECT_FALSE(last_on()) << "SDL turns it on with the window; no field has the keyboard";
      {
        std::lock_guard lock(probe.mutex);
        field_focused = true;
      }
      ASSERT_TRUE(frame_after());
      EXPECT_TRUE(last_on());
      SDL_Event event{};
      event.type = SDL_TEXTINPUT;
      // Four letters of two bytes and one character of four make 12 bytes, which with the closing
      // zero fit the event's 32-byte buffer.
      std::strcpy(event.text.text, "\u0633\u0644\u0627\u0645\U0001F44D");
      // Stands in for an input method. SDL's event queue may be filled from another thread, and 1
      // means that the event was added and not filtered out.
      ASSERT_EQ(SDL_PushEvent(&event), 1);
      EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(probe.mutex);
        return typed == "\u0633\u0644\u0627\u0645\U0001F44D";
      })) << "whole UTF-8, beyond 16 bits too";
      {
        std::lock_guard lock(probe.mutex);
        field_focused = false;
      }
      ASSERT_TRUE(frame_after());
      EXPECT_FALSE(last_on());
    });
    ASSERT_TRUE(run_window(probe_options(title), probe_creator(probe)));
  }
}

TEST(TextInputEvents, CommitsAppendAndACompositionLastsUntilReplacedOrCommitted) {
  SDL_Event edit{};
  edit.type = SDL_TEXTEDITING;
  std::strcpy(edit.edit.text, "\u306B\u307B");
  SDL_Event commit{};
  commit.type = SDL_TEXTINPUT;
  std::strcpy(commit.text.text, "\u65E5\u672C");
  SDL_Event other{};
  other.type = SDL_KEYDOWN;

  ui::TextInput text;
  // The key event has to be passed over without touching the text or the composition.
  collect_text_input(std::vector<SDL_Event>{edit, other}, text);
  EXPECT_EQ(text, (ui::TextInput{"", "\u306B\u307B"}));
  collect_text_input(std::vector<SDL_Event>{}, text);
  EXPECT_EQ(text.composition, "\u306B\u307B") << "sent only when it changes";
  // The first commit appends its text and ends the composition kept from before, the edit starts a
  // new one, and the second commit appends again and ends that. The text is therefore there twice
  // and the composition is empty.
  collect_text_input(std::vector<SDL_Event>{commit, edit, commit}, text);
  EXPECT_EQ(text, (ui::TextInput{"\u65E5\u672C\u65E5\u672C", ""}));
}

TEST(TextInputEvents, ACompositionLongerThanTheEventsBufferArrivesWholeAndIsFreedOnce) {
  // Twelve kana: 36 bytes, more than SDL_TEXTEDITING carries.
  const std::string long_composition =
      "\u304D\u3087\u3046\u306F\u3044\u3044\u3066\u3093\u304D\u3067\u3059\u306D";
  // Guards the test itself: 36 bytes must exceed the 32 of the plain event, or the long form would
  // not be needed.
  ASSERT_GT(long_composition.size(), std::size_t{SDL_TEXTEDITINGEVENT_TEXT_SIZE});
  std::vector<SDL_Event> events(1);
  events[0].type = SDL_TEXTEDITING_EXT;
  // This kind of event points to text allocated by SDL, which whoever takes the event has to
  // release. The copy lets free_event_texts release it as it would a real one.
  events[0].editExt.text = SDL_strdup(long_composition.c_str());

  ui::TextInput text;
  collect_text_input(events, text);
  EXPECT_EQ(text.composition, long_composition);
  free_event_texts(events);
  EXPECT_EQ(events[0].editExt.text, nullptr);
  // A freed event read again changes nothing (and reads no freed memory).
  text.composition = "kept";
  collect_text_input(events, text);
  EXPECT_EQ(text.composition, "kept");
}

TEST(WindowShellThreads, AHiddenStartMapsNoWindowButRunsItsFrames) {
  WindowTest test;
  const std::string title = unique_title();
  WindowOptions options = probe_options(title);
  options.visible = false;
  Probe probe;
  {
    Helper helper(probe, [&](Probe&) {
      std::optional<std::string> id;
      // Found by title alone, since mapped_window would wait in vain for a window that is meant to
      // stay hidden.
      ASSERT_TRUE(eventually([&] { return (id = find_window(title)).has_value(); }));
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(unmapped(*id));
      probe.send(ViewportCommand::Show);
      EXPECT_TRUE(eventually([&] { return mapped(*id); }));
    });
    ASSERT_TRUE(run_window(options, probe_creator(probe)));
  }
}

// Processor time of that one thread, so the helper's own work is left out; -1 if the thread has no
// such clock.
double thread_cpu_seconds(pthread_t thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread, &clock) != 0) return -1;
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(WindowShellThreads, AnIdleWindowDrawsNoFrameAndSpendsNoTime) {
  WindowTest test;
  Probe probe;
  // run_window runs on this thread, so its handle is taken here, before the helper that measures
  // it starts.
  const pthread_t window_thread = pthread_self();
  {
    Helper helper(probe, [&](Probe&) {
      // Start-up events (mapping, focus) settle first.
      settle(probe);
      const int frames = probe.frame_count();
      const double cpu = thread_cpu_seconds(window_thread);
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(probe.frame_count(), frames);
      // At most 50 ms of processor time in a second of waiting, which a loop that polls without
      // sleeping would exceed.
      EXPECT_LT(thread_cpu_seconds(window_thread) - cpu, 0.05);
    });
    ASSERT_TRUE(run_window(probe_options(unique_title()), probe_creator(probe)));
  }
}

TEST(WindowShellThreads, ARepaintAskedFromAnotherThreadComesWithin100Ms) {
  WindowTest test;
  Probe probe;
  {
    Helper helper(probe, [&](Probe&) {
      settle(probe);
      for (int round = 0; round < 5; ++round) {
        // Read anew each round, after the pause below, so a late frame of the round before is not
        // taken for this round's answer.
        const int before = probe.frame_count();
        const auto asked = Clock::now();
        probe.context->request_repaint();
        ASSERT_TRUE(probe.wait([&] { return probe.frames > before; }, 1s));
        EXPECT_LT(Clock::now() - asked, 100ms) << "round " << round;
        // The frame after it settles input only; none is owed here.
        std::this_thread::sleep_for(150ms);
      }
    });
    ASSERT_TRUE(run_window(probe_options(unique_title()), probe_creator(probe)));
  }
}

TEST(WindowShellThreads, ARepaintAskedForLaterComesThenAndTheEarliestWins) {
  WindowTest test;
  Probe probe;
  struct Case {
    std::vector<DrawingContext::Delay> delays;
    std::chrono::milliseconds expected;
  };
  // The farthest delay there is wakes nothing by itself.
  const std::vector<Case> cases = {{{200ms}, 200ms},
                                   {{800ms, 200ms}, 200ms},
                                   {{250ms, 900ms}, 250ms},
                                   {{DrawingContext::Delay::max(), 300ms}, 300ms}};
  {
    Helper helper(probe, [&](Probe&) {
      settle(probe);
      for (const Case& one : cases) {
        const int before = probe.frame_count();
        const auto asked = Clock::now();
        for (const auto delay : one.delays) probe.context->request_repaint_after(delay);
        ASSERT_TRUE(probe.wait([&] { return probe.frames > before; }, 3s));
        // The index is the count before asking, so this is the time of the first new frame and not
        // of the moment the helper noticed it. For {800ms, 200ms} it must be at least 195 ms and
        // less than 350 ms.
        const auto took = probe.frame_times.at(static_cast<std::size_t>(before)) - asked;
        EXPECT_GE(took, one.expected - 5ms);
        EXPECT_LT(took, one.expected + 150ms);
        // One frame for the earliest; the later times were dropped with it.
        std::this_thread::sleep_for(1200ms);
        // The pause is longer than the longest of the finite delays, 900 ms, so a later time that
        // had not been dropped would show as a second frame.
        EXPECT_EQ(probe.frame_count(), before + 1);
      }
    });
    ASSERT_TRUE(run_window(probe_options(unique_title()), probe_creator(probe)));
  }
}

TEST(WindowShellThreads, TheLastStateIsOnDiskWhenTheLoopReturns) {
  WindowTest test;
  testing::TempDir folder;
  // The store makes no folders, so the state can be read back below only if the run made "nested"
  // first.
  const auto file = folder.path() / "nested" / "app.settings";
  FileStore store;
  // Six times the save interval below, so saves fall due while a write is still running. Writes
  // that were not kept apart would then raise most_running above 1.
  store.write_time = 120ms;
  WindowOptions options = probe_options(unique_title());
  store.attach(options, file);
  Probe probe;
  probe.interval = 20ms;
  int counter = 0;
  // Gives each frame a new state, so there is something to write at each save, and keeps the
  // frames coming without input.
  probe.during_frame = [&](DrawingContext& context) {
    probe.state = "frame " + std::to_string(++counter);
    context.request_repaint_after(10ms);
  };
  {
    Helper helper(probe, [&](Probe&) { probe.wait([&] { return probe.frames > 40; }); });
    ASSERT_TRUE(run_window(options, probe_creator(probe)));
  }
  // Periodic writes happened off the window's thread, one at a time, and
  // the last one holds the state the loop ended with.
  EXPECT_GE(store.writes.load(), 2);
  // Asks for at least one write from another thread, not for all of them, and so leaves open which
  // thread makes the last one.
  EXPECT_NE(std::count_if(store.writers.begin(), store.writers.end(),
                          [](std::thread::id writer) { return writer != std::this_thread::get_id(); }),
            0);
  EXPECT_EQ(store.most_running.load(), 1);
  EXPECT_EQ(store.running.load(), 0);
  const int writes = store.writes.load();
  EXPECT_EQ(FileStore::parse(file).at("state"), probe.state);
  std::this_thread::sleep_for(300ms);
  // 300 ms is more than two writes' time: a write left behind by the loop would have been counted
  // by now.
  EXPECT_EQ(store.writes.load(), writes);
}

TEST(WindowShellThreads, StorageIsLoadedAtCreationAndNotRewrittenWhenUnchanged) {
  WindowTest test;
  testing::TempDir folder;
  const auto file = folder.path() / "app.settings";
  // The stored state equals the probe's first one, so the repeated saves yield the same map and
  // give no reason to write.
  FileStore::put(file, {{"state", "initial"}, {"shell.other", "kept"}});
  FileStore store;
  WindowOptions options = probe_options(unique_title());
  store.attach(options, file);
  Probe probe;
  probe.interval = 20ms;
  {
    // Several saves must have taken place, or the count of zero writes below would prove nothing.
    Helper helper(probe, [&](Probe&) { EXPECT_TRUE(probe.wait([&] { return probe.saves >= 5; })); });
    ASSERT_TRUE(run_window(options, probe_creator(probe)));
  }
  EXPECT_EQ(store.reads.load(), 1);
  EXPECT_EQ(probe.storage_at_creation.at("shell.other"), "kept");
  EXPECT_EQ(store.writes.load(), 0);

  // One change: one write, which keeps the entries the app does not own.
  Probe changed;
  changed.interval = 20ms;
  {
    Helper helper(changed, [&](Probe&) {
      std::this_thread::sleep_for(100ms);
      {
        std::lock_guard lock(changed.mutex);
        changed.state = "changed";
      }
      // Many save intervals pass after the change, so writing the same changed state twice would
      // show in the count.
      std::this_thread::sleep_for(300ms);
    });
    ASSERT_TRUE(run_window(options, probe_creator(changed)));
  }
  // Counts both runs, as they share the store: none from the first and one from the second.
  EXPECT_EQ(store.writes.load(), 1);
  const StorageMap expected{{"state", "changed"}, {"shell.other", "kept"}};
  EXPECT_EQ(FileStore::parse(file), expected);
}

TEST(WindowShellThreads, AFailedWriteIsTriedAgainAtTheNextSave) {
  WindowTest test;
  testing::TempDir folder;
  const auto file = folder.path() / "app.settings";
  FileStore store;
  // The first write fails and the state does not change afterwards, so a second write happens only
  // if the failed one is not taken as stored. The count of exactly 2 shows that the successful one
  // ends the retries.
  store.failures_left = 1;
  WindowOptions options = probe_options(unique_title());
  store.attach(options, file);
  Probe probe;
  probe.interval = 50ms;
  probe.state = "to keep";
  {
    Helper helper(probe, [&](Probe&) { ASSERT_TRUE(eventually([&] { return store.writes.load() >= 2; })); });
    ASSERT_TRUE(run_window(options, probe_creator(probe)));
  }
  EXPECT_EQ(store.writes.load(), 2);
  EXPECT_EQ(FileStore::parse(file).at("state"), "to keep");
}

TEST(WindowShellThreads, AStorageFolderThatCannotBeMadeMeansNoStorage) {
  WindowTest test;
  testing::TempDir folder;
  std::ofstream(folder.path() / "plain-file") << "x";
  // A plain file stands where the folder should be, so making the folder fails whatever rights the
  // test runs with.
  const auto file = folder.path() / "plain-file" / "app.settings";
  FileStore store;
  WindowOptions options = probe_options(unique_title());
  store.attach(options, file);
  Probe probe;
  probe.interval = 20ms;
  probe.state = "never stored";
  {
    Helper helper(probe, [&](Probe&) { std::this_thread::sleep_for(200ms); });
    ASSERT_TRUE(run_window(options, probe_creator(probe)));
  }
  EXPECT_EQ(probe.creation.storage, nullptr);
  EXPECT_EQ(store.reads.load(), 0);
  EXPECT_EQ(store.writes.load(), 0);
  // The interval of 20 ms passed several times in the run, yet without storage the app is not even
  // asked for its state.
  EXPECT_EQ(probe.saves, 0);
}

TEST(WindowShellThreads, InterfaceMemoryIsKeptOnlyWhenTheAppAsks) {
  WindowTest test;
  testing::TempDir folder;
  const auto file = folder.path() / "app.settings";
  FileStore store;
  WindowOptions options = probe_options(unique_title());
  store.attach(options, file);

  // A window the user moved: where it ends up is remembered.
  auto moved_window = [](ImVec2 first_use, std::optional<ImVec2>* seen) {
    // FirstUseEver applies the position only if the toolkit has no settings for a window of that
    // name. What GetWindowPos returns then tells whether remembered settings were loaded.
    return [first_use, seen](DrawingContext&) {
      ImGui::SetNextWindowPos(first_use, ImGuiCond_FirstUseEver);
      ImGui::Begin("Remembered");
      *seen = ImGui::GetWindowPos();
      ImGui::End();
    };
  };
  std::optional<ImVec2> first_seen;
  Probe first;
  first.persist_ui_memory = true;
  first.during_frame = moved_window(ImVec2(123, 77), &first_seen);
  {
    Helper helper(first, [&](Probe&) { std::this_thread::sleep_for(200ms); });
    ASSERT_TRUE(run_window(options, probe_creator(first)));
  }
  std::ifstream memory_file(file.string() + ".memory");
  std::stringstream memory;
  memory << memory_file.rdbuf();
  EXPECT_NE(memory.str().find("[Window][Remembered]\nPos=123,77"), std::string::npos) << memory.str();

  // Read back: the first-use position is not used again.
  std::optional<ImVec2> second_seen;
  Probe second;
  second.persist_ui_memory = true;
  second.during_frame = moved_window(ImVec2(400, 300), &second_seen);
  {
    // The stand-in keeps the memory beside the file; hand it back in.
    WindowOptions with_memory = options;
    // Wraps a copy of the reader, which reads the plain entries as before, and adds the memory
    // under the key the shell looks for.
    with_memory.read_storage = [read = options.read_storage, &file](const std::filesystem::path& path) {
      StorageMap map = read(path);
      std::ifstream in(file.string() + ".memory");
      std::stringstream text;
      text << in.rdbuf();
      map[std::string(kUiMemoryKey)] = text.str();
      return map;
    };
    Helper helper(second, [&](Probe&) { std::this_thread::sleep_for(200ms); });
    ASSERT_TRUE(run_window(with_memory, probe_creator(second)));
  }
  ASSERT_TRUE(second_seen.has_value());
  // The second run offered 400, 300 as its first-use position, so 123, 77 can only come from the
  // memory of the first.
  EXPECT_EQ(second_seen->x, 123);
  EXPECT_EQ(second_seen->y, 77);

  // Not asked: nothing of the toolkit's is stored.
  std::filesystem::remove(file.string() + ".memory");
  Probe third;
  // Differs from the stored "initial", so this run does write. Without a write, the missing
  // ".memory" file would show nothing.
  third.state = "other";
  {
    Helper helper(third, [&](Probe&) { std::this_thread::sleep_for(200ms); });
    ASSERT_TRUE(run_window(options, probe_creator(third)));
  }
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".memory"));
  EXPECT_EQ(FileStore::parse(file).at("state"), "other");
}

TEST(WindowShellThreads, AWindowCanBeRunClosedAndRunAgain) {
  WindowTest test;
  std::vector<std::shared_ptr<DrawingContext>> contexts;
  for (int round = 0; round < 3; ++round) {
    Probe probe;
    const std::string title = unique_title();
    {
      Helper helper(probe, [&](Probe&) {
        EXPECT_TRUE(eventually([&] { return find_window(title).has_value(); })) << "round " << round;
      });
      const auto result = run_window(probe_options(title), probe_creator(probe));
      ASSERT_TRUE(result) << "round " << round << ": " << result.error();
    }
    EXPECT_EQ(probe.creations, 1);
    EXPECT_GE(probe.frames, 2);
    EXPECT_FALSE(find_window(title).has_value());
    // Keeps the context past the life of its probe and its window, for the checks after the loop.
    contexts.push_back(probe.context);
  }
  // The contexts of closed windows reach nothing, and asking them is harmless.
  for (const auto& context : contexts) {
    EXPECT_EQ(context->imgui(), nullptr);
    context->request_repaint();
  }
}

TEST(HeadlessContext, RunsPassesOnItsFixedDisplayAndDropsCommands) {
  auto [sender, receiver] = make_channel<DrawingContext::Delay>();
  auto context = DrawingContext::create_headless(std::move(sender), 1120, 760);
  ASSERT_NE(context->imgui(), nullptr);
  double last_time = -1;
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(context->begin_pass());
    EXPECT_FALSE(context->begin_pass()) << "a pass is running";
    EXPECT_EQ(ImGui::GetCurrentContext(), context->imgui());
    EXPECT_EQ(context->input().screen_width, 1120);
    EXPECT_EQ(ImGui::GetIO().DisplaySize.y, 760);
    EXPECT_GT(context->input_time(), last_time);
    last_time = context->input_time();
    ImGui::Begin("tray pass");
    ImGui::Button("never drawn");
    ImGui::End();
    context->send_viewport_command(ViewportCommand::Close);
    context->end_pass();
    // Lets the clock move on, so that the next pass's time is strictly later than this one's.
    std::this_thread::sleep_for(2ms);
  }
  // The begin_pass calls refused while a pass was running started no frame of the toolkit.
  EXPECT_EQ(ImGui::GetFrameCount(), 3);
  // The commands of a pass went nowhere; the next pass starts with none.
  ASSERT_TRUE(context->begin_pass());
  context->end_pass();
  // The channel carries repaint delays. None was asked for, and the Close commands must not turn
  // into one.
  EXPECT_FALSE(receiver.try_receive().has_value());
}

TEST(HeadlessContext, APassSendsItsInterfacesRepaintAndDropsItsOtherRequests) {
  auto [sender, receiver] = make_channel<DrawingContext::Delay>();
  auto context = DrawingContext::create_headless(std::move(sender));
  ASSERT_TRUE(context->begin_pass());
  context->frame_requests().request_repaint_after(60);
  context->frame_requests().request_repaint_after(2.5);
  context->frame_requests().send(ui::ViewportRequest::Close);
  context->frame_requests().add_drag_area({0, 0, 100, 40});
  context->end_pass();
  // Requests made through the frame are folded into one message at end_pass, the earliest: of 60 s
  // and 2.5 s the receiver gets 2500 ms and nothing more.
  EXPECT_EQ(receiver.try_receive(), std::optional<DrawingContext::Delay>(2500ms));
  EXPECT_FALSE(receiver.try_receive().has_value());
  // The next pass starts with none of them.
  ASSERT_TRUE(context->begin_pass());
  EXPECT_TRUE(context->frame_requests().viewport_requests().empty());
  EXPECT_TRUE(context->frame_requests().drag_areas().empty());
  context->end_pass();
  EXPECT_FALSE(receiver.try_receive().has_value());
  // A delay beyond a year is a year.
  ASSERT_TRUE(context->begin_pass());
  // Far more seconds than a Delay can hold, so the value has to be limited before it is converted;
  // 8760 hours are 365 days.
  context->frame_requests().request_repaint_after(1e300);
  context->end_pass();
  EXPECT_EQ(receiver.try_receive(),
            std::optional<DrawingContext::Delay>(std::chrono::duration_cast<DrawingContext::Delay>(8760h)));
}

// Asked on the context itself, delays are not folded as those of frame_requests are: each becomes
// a message of its own, in the order of the calls.
TEST(HeadlessContextThreads, ReportsEveryRepaintDelayFromAnyThread) {
  auto [sender, receiver] = make_channel<DrawingContext::Delay>();
  auto context = DrawingContext::create_headless(std::move(sender));
  ASSERT_TRUE(context->begin_pass());
  context->request_repaint_after(30s);
  context->request_repaint_after(5s);
  context->request_repaint();
  context->request_repaint_after(-3s);
  std::thread other([context] { context->request_repaint_after(250ms); });
  // Joined before the channel is read, which fixes 250 ms as the last message.
  other.join();
  context->end_pass();
  // The plain repaint counts as a delay of 0, and the negative one is raised to 0, hence two zeros
  // in the middle.
  const std::vector<DrawingContext::Delay> expected = {30s, 5s, 0s, 0s, 250ms};
  std::vector<DrawingContext::Delay> seen;
  while (auto delay = receiver.try_receive()) seen.push_back(*delay);
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace qo::launcher
