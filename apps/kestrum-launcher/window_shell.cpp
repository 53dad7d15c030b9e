#include "apps/kestrum-launcher/window_shell.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <SDL2/SDL_syswm.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/log.h"
#include "base/thread_start.h"
#include "ui/draw/glyph_textures.h"
#include "ui/images/cache.h"
#include "ui/images/svg_child.h"
#include "ui/images/textures.h"
#include "ui/state/window_edges.h"
#include "ui/widgets/window_sizes.h"

namespace qo::launcher {

using Clock = std::chrono::steady_clock;

// The shell's side of a drawing context.
struct ShellAccess {
  static std::shared_ptr<DrawingContext> make_window_context(ImGuiContext* imgui, std::function<void()> wake) {
    std::shared_ptr<DrawingContext> context(new DrawingContext());
    context->imgui_ = imgui;
    context->wake_ = std::move(wake);
    return context;
  }

  static void set_glyph_textures(DrawingContext& context, ui::GlyphTextures* textures) {
    context.glyph_textures_ = textures;
  }

  static void set_images(DrawingContext& context, ui::ImageCache* images) { context.images_ = images; }

  static std::optional<Clock::time_point> repaint_at(const DrawingContext& context) {
    std::lock_guard lock(context.mutex_);
    return context.repaint_at_;
  }

  // Called as a frame starts: requests made during the frame ask for the next one.
  static void clear_repaint(DrawingContext& context) {
    std::lock_guard lock(context.mutex_);
    context.repaint_at_.reset();
  }

  static void set_input(DrawingContext& context, RawInput input) { context.input_ = std::move(input); }

  static std::vector<ViewportCommand> take_commands(DrawingContext& context) {
    return std::exchange(context.commands_, {});
  }

  // The window is going: nothing reaches its loop or its ImGui context any more.
  static void detach(DrawingContext& context) {
    std::lock_guard lock(context.mutex_);
    context.wake_ = nullptr;
    context.repaint_at_.reset();
    context.imgui_ = nullptr;
    context.commands_.clear();
  }
};

namespace {

// SDL keeps the window class in the environment only, read when its video
// system starts.
constexpr const char* kX11ClassVariable = "SDL_VIDEO_X11_WMCLASS";
constexpr const char* kWaylandClassVariable = "SDL_VIDEO_WAYLAND_WMCLASS";
constexpr const char* kGlslVersion = "#version 330";
// SDL clears the mark of a brief attention request only while it handles
// events, so the loop wakes once after it.
constexpr auto kAttentionWake = std::chrono::milliseconds(1100);
// The longest single wait; the loop then works out its deadlines again.
constexpr auto kLongestWait = std::chrono::hours(1);

std::atomic<bool> window_running{false};

std::string sdl_error() {
  const char* text = SDL_GetError();
  return text != nullptr && *text != '\0' ? std::string(text) : std::string("unknown error");
}

// Sets `name` only when it differs, so a second window changes nothing.
void set_environment(const char* name, const std::string& value) {
  const char* current = std::getenv(name);
  if (current != nullptr && value == current) return;
  ::setenv(name, value.c_str(), 1);
}

Uint32 wake_event_type() {
  static const Uint32 type = SDL_RegisterEvents(1);
  return type;
}

// The storage of one window: loaded when it is made, saved at the app's
// interval with the write on a thread of its own (one at a time), and saved
// and written once more, on the calling thread, when the loop ends.
class StorageKeeper {
 public:
  explicit StorageKeeper(const WindowOptions& options) {
    if (!options.storage_file || !options.write_storage) return;
    const std::filesystem::path folder = options.storage_file->parent_path();
    std::error_code error;
    if (!folder.empty()) std::filesystem::create_directories(folder, error);
    if (error) {
      log::warn(kWindowShellLogTarget, "couldn't create the storage folder {}: {}", folder.string(), error.message());
      return;
    }
    file_ = *options.storage_file;
    write_ = options.write_storage;
    if (options.read_storage) map_ = options.read_storage(file_);
    written_ = map_;
    enabled_ = true;
  }

  ~StorageKeeper() { wait_for_write(); }
  StorageKeeper(const StorageKeeper&) = delete;
  StorageKeeper& operator=(const StorageKeeper&) = delete;

  const StorageMap* map() const { return enabled_ ? &map_ : nullptr; }

  // Asks the app for its state, and the toolkit for its memory when the app
  // wants it kept. The window's ImGui context must be current.
  void store(WindowApp& app) {
    if (!enabled_) return;
    app.save_state(map_);
    if (app.persist_ui_memory()) {
      std::size_t size = 0;
      const char* memory = ImGui::SaveIniSettingsToMemory(&size);
      map_[std::string(kUiMemoryKey)] = std::string(memory != nullptr ? memory : "", size);
    }
  }

  // A periodic write: skipped while the last one still runs (the next
  // save or the final one catches up).
  void write_in_background() {
    if (!enabled_) return;
    if (pending_ && !take_finished_write(false)) return;
    if (map_ == written_) return;
    auto job = std::make_shared<PendingWrite>();
    job->copy = map_;
    auto body = [job, write = write_, file = file_] {
      bool ok = false;
      try {
        ok = write_and_report(write, file, job->copy);
      } catch (const std::exception& failure) {
        log::internal_error(kWindowShellLogTarget, fmt::format("storage write failed: {}", failure.what()));
      } catch (...) {
        log::internal_error(kWindowShellLogTarget, "storage write failed");
      }
      {
        std::lock_guard lock(job->mutex);
        job->done = true;
        job->ok = ok;
      }
      job->finished.notify_all();
    };
    pending_ = job;
    if (auto started = start_thread("window-storage", body); !started) {
      log::warn(kWindowShellLogTarget, "couldn't start the storage writer: {}; writing on the window's thread",
                started.error());
      pending_.reset();
      if (write_and_report(write_, file_, map_)) written_ = map_;
    }
  }

  // The last write, after the one in flight has ended.
  void write_now() {
    if (!enabled_) return;
    wait_for_write();
    if (map_ == written_) return;
    if (write_and_report(write_, file_, map_)) written_ = map_;
  }

 private:
  struct PendingWrite {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool ok = false;
    StorageMap copy;
  };

  static bool write_and_report(const std::function<Expected<void, std::string>(const std::filesystem::path&,
                                                                             const StorageMap&)>& write,
                               const std::filesystem::path& file, const StorageMap& map) {
    auto written = write(file, map);
    if (!written) log::warn(kWindowShellLogTarget, "couldn't save {}: {}", file.string(), written.error());
    return written.has_value();
  }

  // Whether the write in flight has ended (waiting for it when `wait`);
  // an ended one is taken and, when it succeeded, its map is what the file holds.
  bool take_finished_write(bool wait) {
    if (!pending_) return true;
    std::unique_lock lock(pending_->mutex);
    if (wait) {
      pending_->finished.wait(lock, [&] { return pending_->done; });
    } else if (!pending_->done) {
      return false;
    }
    if (pending_->ok) written_ = std::move(pending_->copy);
    lock.unlock();
    pending_.reset();
    return true;
  }

  void wait_for_write() { take_finished_write(true); }

  bool enabled_ = false;
  std::filesystem::path file_;
  std::function<Expected<void, std::string>(const std::filesystem::path&, const StorageMap&)> write_;
  StorageMap map_;
  // What the file holds as far as the shell knows: the loaded map, then
  // the last map written without failure.
  StorageMap written_;
  std::shared_ptr<PendingWrite> pending_;
};

// The title-bar stretches of the last frame, where a press of the primary
// button has the window system move the window (SDL's hit test) before the
// interface sees it, and the press that may begin a double click there. The
// second press of a double click starts no move: it reaches the window, which
// maximises or restores itself instead. Main thread only: SDL runs the hit
// test while it pumps events.
class TitleBar {
 public:
  void set_areas(const std::vector<ui::ScreenRect>& areas) { areas_ = areas; }
  // Whether the window's edges resize it, as the last frame said.
  void set_edge_resizing(bool on) { edge_resizing_ = on; }
  // The toolkit's double click: at most `milliseconds` and `distance` points
  // between the presses.
  void set_double_click(Uint32 milliseconds, float distance) {
    double_click_ms_ = milliseconds;
    double_click_distance_ = distance;
  }

  SDL_HitTestResult hit(const SDL_Point& point, int width, int height) noexcept {
    if (edge_resizing_) {
      if (const auto edge = ui::resize_edge_at(static_cast<float>(point.x), static_cast<float>(point.y),
                                               static_cast<float>(width), static_cast<float>(height))) {
        return resize_result(*edge);
      }
    }
    if (!on_stretch(point)) return SDL_HITTEST_NORMAL;
    last_hit_ = point;
    if (near_last_press(SDL_GetTicks(), point)) return SDL_HITTEST_NORMAL;
    return SDL_HITTEST_DRAGGABLE;
  }

  // The window system took the last hit's press for a move.
  void move_started(Uint32 timestamp) {
    press_ = timestamp;
    press_point_ = last_hit_;
  }

  // A press of the primary button reached the window: true when it is the
  // second of a double click on a stretch.
  bool completes_double_click(Uint32 timestamp, SDL_Point point) {
    if (!on_stretch(point) || !near_last_press(timestamp, point)) return false;
    press_.reset();  // a third press begins anew
    return true;
  }

 private:
  bool on_stretch(const SDL_Point& point) const {
    const auto x = static_cast<float>(point.x);
    const auto y = static_cast<float>(point.y);
    return std::any_of(areas_.begin(), areas_.end(), [&](const ui::ScreenRect& a) { return a.contains(x, y); });
  }
  bool near_last_press(Uint32 now, const SDL_Point& point) const {
    if (!press_ || now - *press_ > double_click_ms_) return false;
    const auto dx = static_cast<float>(point.x - press_point_.x);
    const auto dy = static_cast<float>(point.y - press_point_.y);
    return dx * dx + dy * dy <= double_click_distance_ * double_click_distance_;
  }

  static SDL_HitTestResult resize_result(ui::ResizeEdge edge) {
    switch (edge) {
      case ui::ResizeEdge::North:
        return SDL_HITTEST_RESIZE_TOP;
      case ui::ResizeEdge::South:
        return SDL_HITTEST_RESIZE_BOTTOM;
      case ui::ResizeEdge::East:
        return SDL_HITTEST_RESIZE_RIGHT;
      case ui::ResizeEdge::West:
        return SDL_HITTEST_RESIZE_LEFT;
      case ui::ResizeEdge::NorthWest:
        return SDL_HITTEST_RESIZE_TOPLEFT;
      case ui::ResizeEdge::NorthEast:
        return SDL_HITTEST_RESIZE_TOPRIGHT;
      case ui::ResizeEdge::SouthWest:
        return SDL_HITTEST_RESIZE_BOTTOMLEFT;
      case ui::ResizeEdge::SouthEast:
        return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    }
    return SDL_HITTEST_NORMAL;
  }

  std::vector<ui::ScreenRect> areas_;
  bool edge_resizing_ = false;
  Uint32 double_click_ms_ = 300;
  float double_click_distance_ = 6;
  SDL_Point last_hit_{};
  std::optional<Uint32> press_;
  SDL_Point press_point_{};
};

SDL_HitTestResult SDLCALL title_bar_hit_test(SDL_Window* window, const SDL_Point* point, void* data) noexcept {
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(window, &width, &height);
  return static_cast<TitleBar*>(data)->hit(*point, width, height);
}

// The native window, its GL context and the ImGui context with its two
// backends; torn down in the reverse order, whatever ended the loop.
class NativeWindow {
 public:
  NativeWindow() = default;
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;
  ~NativeWindow() { close(); }

  Expected<void, std::string> open(const WindowOptions& options) {
    set_window_class(options.application_id);
    // The process keeps its own answer to SIGINT and SIGTERM.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_APP_NAME, options.application_name.c_str());
    // An ordinary application window: the desktop's compositor stays on.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // A click on an unfocused window reaches the interface.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Compositions longer than 31 bytes come whole (SDL_TEXTEDITING_EXT).
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail("couldn't start the video system: " + sdl_error());
    video_ = true;

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    // Made hidden, so the desktop sees the icon and size limits at the first map.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    if (!options.decorations) flags |= SDL_WINDOW_BORDERLESS;
    window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               options.inner_width, options.inner_height, flags);
    if (window_ == nullptr) return fail("couldn't create the window: " + sdl_error());
    SDL_SetWindowMinimumSize(window_, options.min_inner_width, options.min_inner_height);
    if (options.icon) set_icon(*options.icon);
    if (SDL_SetWindowHitTest(window_, title_bar_hit_test, &title_bar_) != 0) {
      log::warn(kWindowShellLogTarget, "the window cannot be moved by its title bar: {}", sdl_error());
    }

    gl_ = SDL_GL_CreateContext(window_);
    if (gl_ == nullptr) return fail("couldn't create the OpenGL 3.3 context: " + sdl_error());
    if (SDL_GL_MakeCurrent(window_, gl_) != 0) return fail("couldn't use the OpenGL context: " + sdl_error());
    SDL_GL_SetSwapInterval(1);

    imgui_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui_);
    ImGuiIO& io = ImGui::GetIO();
    // The interface memory goes to the storage, never to a file of its own.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    if (!ImGui_ImplSDL2_InitForOpenGL(window_, gl_)) return fail("couldn't start the toolkit's window backend");
    platform_backend_ = true;
    if (!ImGui_ImplOpenGL3_Init(kGlslVersion)) return fail("couldn't start the toolkit's OpenGL backend");
    renderer_backend_ = true;

    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_WAYLAND) {
      kind_ = WindowKind::Wayland;
    }
    return {};
  }

  void close() {
    if (imgui_ != nullptr) {
      ImGui::SetCurrentContext(imgui_);
      if (renderer_backend_) ImGui_ImplOpenGL3_Shutdown();
      if (platform_backend_) ImGui_ImplSDL2_Shutdown();
      ImGui::DestroyContext(imgui_);
      imgui_ = nullptr;
      renderer_backend_ = platform_backend_ = false;
    }
    if (gl_ != nullptr) {
      SDL_GL_MakeCurrent(window_, nullptr);
      SDL_GL_DeleteContext(gl_);
      gl_ = nullptr;
    }
    if (window_ != nullptr) {
      SDL_DestroyWindow(window_);
      window_ = nullptr;
    }
    if (video_) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      video_ = false;
    }
  }

  SDL_Window* window() const { return window_; }
  ImGuiContext* imgui() const { return imgui_; }
  WindowKind kind() const { return kind_; }
  bool hidden() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN) != 0; }
  bool maximized() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0; }
  bool minimized() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0; }
  TitleBar& title_bar() { return title_bar_; }

 private:
  Expected<void, std::string> fail(std::string text) {
    close();
    return qo::fail(std::move(text));
  }

  void set_icon(const WindowIcon& icon) {
    const auto bytes = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != bytes) {
      log::warn(kWindowShellLogTarget, "the window icon is not {}x{} RGBA pixels; the window has none", icon.width,
                icon.height);
      return;
    }
    // SDL only reads the pixels, whatever the surface's type says.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon.rgba.data()), icon.width,
                                                              icon.height, 32, icon.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) {
      log::warn(kWindowShellLogTarget, "couldn't set the window icon: {}", sdl_error());
      return;
    }
    SDL_SetWindowIcon(window_, surface);
    SDL_FreeSurface(surface);
  }

  bool video_ = false;
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  ImGuiContext* imgui_ = nullptr;
  bool platform_backend_ = false;
  bool renderer_backend_ = false;
  WindowKind kind_ = WindowKind::Other;
  // Read by the hit test; the window keeps its address.
  TitleBar title_bar_;
};

// Milliseconds to wait until `deadline`, rounded up so the loop does not
// wake just before it; at most `kLongestWait`.
int wait_milliseconds(Clock::time_point now, Clock::time_point deadline) {
  if (deadline <= now) return 0;
  const auto left = std::min<Clock::duration>(deadline - now, kLongestWait);
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

class WindowLoop {
 public:
  // The window's GL context is current: the glyph and image textures are
  // made in it, and freed in it when the loop goes.
  WindowLoop(NativeWindow& window, StorageKeeper& storage, WindowApp& app, DrawingContext& context,
             const std::string& svg_renderer)
      : window_(window),
        storage_(storage),
        app_(app),
        context_(context),
        glyph_textures_(context.text(), ui::make_gl_page_uploader()),
        // The decode worker only wakes the loop; the cache stops it before
        // the context's waker is detached.
        images_(ui::make_gl_image_uploader(), [&context] { context.request_repaint(); }, ui::ImageCache::kDefaultMaxBytes,
                svg_renderer.empty() ? ui::svg_renderer_beside_executable() : svg_renderer) {
    ShellAccess::set_glyph_textures(context_, &glyph_textures_);
    ShellAccess::set_images(context_, &images_);
  }
  ~WindowLoop() {
    ShellAccess::set_images(context_, nullptr);
    ShellAccess::set_glyph_textures(context_, nullptr);
  }
  WindowLoop(const WindowLoop&) = delete;
  WindowLoop& operator=(const WindowLoop&) = delete;

  // Carries out what the creator sent before the first frame.
  void apply_creation_commands() { apply(ShellAccess::take_commands(context_)); }

  void run() {
    const auto interval = std::max(app_.auto_save_interval(), std::chrono::milliseconds(1));
    next_save_ = Clock::now() + interval;
    for (;;) {
      std::vector<SDL_Event> events;
      bool close_requested = std::exchange(close_next_, false);
      wait_and_collect(events, close_requested, close_requested || frames_owed_ > 0);

      const auto now = Clock::now();
      if (now >= next_save_) {
        ImGui::SetCurrentContext(window_.imgui());
        storage_.store(app_);
        storage_.write_in_background();
        next_save_ = now + interval;
      }
      if (pump_at_ && now >= *pump_at_) pump_at_.reset();
      const auto repaint_at = ShellAccess::repaint_at(context_);
      const bool repaint_due = repaint_at && *repaint_at <= now;
      if (events.empty() && !close_requested && frames_owed_ == 0 && !repaint_due) continue;
      if (frames_owed_ > 0) --frames_owed_;
      if (run_frame(std::move(events), close_requested)) return;
    }
  }

  // The state the loop ends with: saved, then the app told.
  void finish() {
    ImGui::SetCurrentContext(window_.imgui());
    storage_.store(app_);
    app_.handle_exit();
  }

 private:
  // Sleeps until an event or the next deadline (not at all when `now`),
  // then takes every queued event. The shell's own wake-ups are not input;
  // a close of the window or of the whole program is a close request.
  void wait_and_collect(std::vector<SDL_Event>& events, bool& close_requested, bool now) {
    SDL_Event event;
    int got = 0;
    if (now) {
      got = SDL_PollEvent(&event);
    } else {
      auto deadline = next_save_;
      if (auto repaint_at = ShellAccess::repaint_at(context_)) deadline = std::min(deadline, *repaint_at);
      if (pump_at_) deadline = std::min(deadline, *pump_at_);
      got = SDL_WaitEventTimeout(&event, wait_milliseconds(Clock::now(), deadline));
    }
    const Uint32 wake = wake_event_type();
    const Uint32 own_id = SDL_GetWindowID(window_.window());
    while (got != 0) {
      if (event.type == SDL_QUIT) {
        close_requested = true;
      } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
                 event.window.windowID == own_id) {
        close_requested = true;
      } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_HIT_TEST &&
                 event.window.windowID == own_id) {
        window_.title_bar().move_started(event.window.timestamp);
      } else if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT &&
                 event.button.windowID == own_id &&
                 window_.title_bar().completes_double_click(event.button.timestamp, {event.button.x, event.button.y})) {
        // The interface never saw the first press, so it gets neither.
        toggle_maximized();
        got = SDL_PollEvent(&event);
        continue;
      }
      if (event.type != wake) events.push_back(event);
      got = SDL_PollEvent(&event);
    }
  }

  // ImGui 1.86's back end reads the pointer only while the window has the
  // keyboard focus, and then from the desktop-wide pointer state, which SDL
  // refreshes on XInput2 raw events only. The window's own pointer events are
  // always current and come while it is in the background too, so a title
  // bar hovered there moves the window with the first press, as the
  // desktop's own title bars do.
  void pointer_from_window_events() {
    if (SDL_GetMouseFocus() != window_.window()) return;
    int x = 0;
    int y = 0;
    SDL_GetMouseState(&x, &y);
    ImGui::GetIO().MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
  }

  void toggle_maximized() {
    if (window_.maximized()) {
      SDL_RestoreWindow(window_.window());
    } else {
      SDL_MaximizeWindow(window_.window());
    }
  }

  // One frame; true when the window is to close.
  bool run_frame(std::vector<SDL_Event> events, bool close_requested) {
    ShellAccess::clear_repaint(context_);
    ImGui::SetCurrentContext(window_.imgui());
    context_.frame_requests().clear();

    RawInput input;
    input.events = std::move(events);
    input.time = context_.seconds_since_start();
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window_.window(), &width, &height);
    input.screen_width = static_cast<float>(width);
    input.screen_height = static_cast<float>(height);
    input.close_requested = close_requested;
    const Uint32 flags = SDL_GetWindowFlags(window_.window());
    input.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
    input.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
    input.maximized = window_.maximized();
    const bool had_input = !input.events.empty();
    text_input_.typed.clear();
    collect_text_input(input.events, text_input_);
    input.text = text_input_;

    app_.hook_raw_input(context_, input);
    for (const SDL_Event& event : input.events) ImGui_ImplSDL2_ProcessEvent(&event);
    free_event_texts(input.events);
    close_requested = input.close_requested;
    ShellAccess::set_input(context_, std::move(input));

    ui::TextEngine& text = context_.text();
    text.begin_frame();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    pointer_from_window_events();
    ImGui::NewFrame();
    const ImGuiIO& io = ImGui::GetIO();
    // Glyphs are rasterised for the framebuffer's pixels (from the next frame
    // when the density changed).
    if (io.DisplayFramebufferScale.x > 0) text.set_pixels_per_point(io.DisplayFramebufferScale.x);
    // Decodes finished since the last frame become textures this frame draws.
    images_.upload();
    app_.run_frame_logic(context_);
    app_.draw_frame(DrawArea{ImVec2(0, 0), io.DisplaySize});
    ImGui::Render();
    // The pages hold what this frame rasterised; its draw data samples them.
    glyph_textures_.upload();
    text.end_frame();
    if (!window_.hidden()) {
      int drawable_width = 0;
      int drawable_height = 0;
      SDL_GL_GetDrawableSize(window_.window(), &drawable_width, &drawable_height);
      glViewport(0, 0, drawable_width, drawable_height);
      const auto color = app_.clear_color(context_.visuals());
      glClearColor(color[0], color[1], color[2], color[3]);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      SDL_GL_SwapWindow(window_.window());
    }

    const bool cancelled = apply(ShellAccess::take_commands(context_));
    apply(context_.frame_requests());
    if (close_requested && !cancelled) return true;
    // The toolkit settles a change in the frame after the input that made it
    // (a new window is measured before it is drawn), and a self-sizing one
    // (a menu's popup) only once its size holds still.
    const bool resized = window_sizes_.changed_in_last_frame();
    if (had_input || resized) frames_owed_ = std::max(frames_owed_, 1);
    return false;
  }

  // True when a close was cancelled.
  bool apply(const std::vector<ViewportCommand>& commands) {
    bool cancelled = false;
    SDL_Window* window = window_.window();
    for (const ViewportCommand command : commands) {
      switch (command) {
        case ViewportCommand::Hide:
          SDL_HideWindow(window);
          break;
        case ViewportCommand::Show:
          SDL_ShowWindow(window);
          break;
        case ViewportCommand::Unminimise:
          // Restoring a window that is not minimised would undo a maximised one.
          if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0) SDL_RestoreWindow(window);
          break;
        case ViewportCommand::Focus:
          SDL_RaiseWindow(window);
          break;
        case ViewportCommand::RequestAttention:
          SDL_FlashWindow(window, SDL_FLASH_BRIEFLY);
          pump_at_ = Clock::now() + kAttentionWake;
          break;
        case ViewportCommand::CancelClose:
          cancelled = true;
          break;
        case ViewportCommand::Close:
          close_next_ = true;
          break;
      }
    }
    return cancelled;
  }

  // What the interface asked of the window in a frame.
  void apply(const ui::FrameRequests& requests) {
    SDL_Window* window = window_.window();
    for (const ui::ViewportRequest request : requests.viewport_requests()) {
      switch (request) {
        case ui::ViewportRequest::Show:
          SDL_ShowWindow(window);
          break;
        case ui::ViewportRequest::Restore:
          if (window_.minimized()) SDL_RestoreWindow(window);
          break;
        case ui::ViewportRequest::RequestAttention:
          SDL_FlashWindow(window, SDL_FLASH_BRIEFLY);
          pump_at_ = Clock::now() + kAttentionWake;
          break;
        case ui::ViewportRequest::Minimize:
          SDL_MinimizeWindow(window);
          break;
        case ui::ViewportRequest::Maximize:
          SDL_MaximizeWindow(window);
          break;
        case ui::ViewportRequest::Unmaximize:
          if (window_.maximized()) SDL_RestoreWindow(window);
          break;
        case ui::ViewportRequest::Close:
          // The next frame's close decision takes it.
          close_next_ = true;
          break;
        case ui::ViewportRequest::StartDrag:
          // SDL has no call that starts a move; the title-bar stretches
          // below have the window system start it at the press itself.
          break;
      }
    }
    const ImGuiIO& io = ImGui::GetIO();
    window_.title_bar().set_double_click(static_cast<Uint32>(io.MouseDoubleClickTime * 1000.0F),
                                         io.MouseDoubleClickMaxDist);
    window_.title_bar().set_areas(requests.drag_areas());
    window_.title_bar().set_edge_resizing(requests.edge_resizing());
    apply_text_input(requests.text_input_area());
    if (const auto after = requests.repaint_after()) {
      context_.request_repaint_after(DrawingContext::delay_of_seconds(*after));
    }
  }

  // The input method is on only while a text field has the keyboard (SDL
  // starts it with the window), with its window beside the field's caret.
  void apply_text_input(const std::optional<ui::ScreenRect>& caret) {
    if (!caret) {
      if (SDL_IsTextInputActive() == SDL_TRUE) SDL_StopTextInput();
      text_input_.composition.clear();
      text_input_rect_.reset();
      return;
    }
    if (SDL_IsTextInputActive() != SDL_TRUE) SDL_StartTextInput();
    SDL_Rect rect{static_cast<int>(caret->min_x), static_cast<int>(caret->min_y),
                  std::max(1, static_cast<int>(caret->width())), std::max(1, static_cast<int>(caret->height()))};
    if (!text_input_rect_ || std::memcmp(&*text_input_rect_, &rect, sizeof rect) != 0) {
      SDL_SetTextInputRect(&rect);
      text_input_rect_ = rect;
    }
  }

  NativeWindow& window_;
  StorageKeeper& storage_;
  WindowApp& app_;
  DrawingContext& context_;
  ui::GlyphTextures glyph_textures_;
  ui::ImageCache images_;
  Clock::time_point next_save_;
  std::optional<Clock::time_point> pump_at_;
  bool close_next_ = false;
  ui::TextInput text_input_;
  std::optional<SDL_Rect> text_input_rect_;
  // The first frame is measured, the second drawn.
  int frames_owed_ = 2;
  ui::WindowSizes window_sizes_;
};

}  // namespace

void set_window_class(const std::string& application_id) {
  set_environment(kX11ClassVariable, application_id);
  set_environment(kWaylandClassVariable, application_id);
}

Expected<void, std::string> run_window(const WindowOptions& options, const AppCreator& creator) {
  if (window_running.exchange(true)) return fail(std::string("a window is open already"));
  struct Release {
    ~Release() { window_running.store(false); }
  } release;

  NativeWindow window;
  if (auto opened = window.open(options); !opened) return fail(opened.error());

  const Uint32 wake_type = wake_event_type();
  auto context = ShellAccess::make_window_context(window.imgui(), [wake_type] {
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    event.type = wake_type;
    SDL_PushEvent(&event);
  });
  // Whatever ends this function, no thread reaches the window through the
  // context after it is gone.
  struct Detach {
    DrawingContext& context;
    ~Detach() { ShellAccess::detach(context); }
  } detach{*context};

  StorageKeeper storage(options);
  CreationContext creation{context, storage.map(), window.kind()};
  std::unique_ptr<WindowApp> app;
  {
    ImGui::SetCurrentContext(window.imgui());
    app = creator(creation);
  }
  if (!app) return fail(std::string("the window's application was not created"));

  ImGui::SetCurrentContext(window.imgui());
  if (app->persist_ui_memory()) {
    if (const StorageMap* map = storage.map()) {
      if (auto memory = map->find(std::string(kUiMemoryKey)); memory != map->end()) {
        ImGui::LoadIniSettingsFromMemory(memory->second.data(), memory->second.size());
      }
    }
  }
  if (options.visible) SDL_ShowWindow(window.window());

  {
    // Its glyph textures go while the window's GL context still exists.
    WindowLoop loop(window, storage, *app, *context, options.svg_renderer);
    loop.apply_creation_commands();
    loop.run();
    loop.finish();
  }
  app.reset();
  ShellAccess::detach(*context);
  window.close();
  storage.write_now();
  return {};
}

}  // namespace qo::launcher
