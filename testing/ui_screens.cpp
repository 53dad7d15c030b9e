#include "testing/ui_screens.h"

#include <dlfcn.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#ifndef QO_SCREENS_REFERENCES
#error "QO_SCREENS_REFERENCES names the folder of the reviewed pictures"
#endif
#ifndef QO_SCREENS_OUTPUT
#error "QO_SCREENS_OUTPUT names the build tree's folder for failed pictures"
#endif

namespace qo::testing {
namespace {

namespace fs = std::filesystem;

// ImGui marks a character it has not baked with the glyph of this code
// point when the font has one, before it tries '?'.
constexpr ImWchar kFallbackCodepoint = 0xFFFD;
constexpr ImWchar kAsciiOnly[] = {0x20, 0x7E, 0};

// The framebuffer calls past OpenGL 1.1, which libGL need not export.
struct FramebufferCalls {
  PFNGLGENFRAMEBUFFERSPROC gen_framebuffers = nullptr;
  PFNGLBINDFRAMEBUFFERPROC bind_framebuffer = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers = nullptr;
  PFNGLGENRENDERBUFFERSPROC gen_renderbuffers = nullptr;
  PFNGLBINDRENDERBUFFERPROC bind_renderbuffer = nullptr;
  PFNGLDELETERENDERBUFFERSPROC delete_renderbuffers = nullptr;
  PFNGLRENDERBUFFERSTORAGEPROC renderbuffer_storage = nullptr;
  PFNGLFRAMEBUFFERRENDERBUFFERPROC framebuffer_renderbuffer = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC check_framebuffer_status = nullptr;

  bool load() {
    const auto get = [](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(SDL_GL_GetProcAddress(name));
      return slot != nullptr;
    };
    return get(gen_framebuffers, "glGenFramebuffers") && get(bind_framebuffer, "glBindFramebuffer") &&
           get(delete_framebuffers, "glDeleteFramebuffers") && get(gen_renderbuffers, "glGenRenderbuffers") &&
           get(bind_renderbuffer, "glBindRenderbuffer") && get(delete_renderbuffers, "glDeleteRenderbuffers") &&
           get(renderbuffer_storage, "glRenderbufferStorage") &&
           get(framebuffer_renderbuffer, "glFramebufferRenderbuffer") &&
           get(check_framebuffer_status, "glCheckFramebufferStatus");
  }
};

FramebufferCalls& gl_calls() {
  static FramebufferCalls calls;
  return calls;
}

// ImGui's own font for ASCII, and a hollow box as the glyph of the fallback.
void build_font_atlas(ImFontAtlas& atlas) {
  ImFontConfig config;
  config.GlyphRanges = kAsciiOnly;
  ImFont* font = atlas.AddFontDefault(&config);
  const int box = atlas.AddCustomRectFontGlyph(font, kFallbackCodepoint, 5, 9, 7.0F, ImVec2(1, 2));
  atlas.Build();
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(box);
  for (int y = rect->Y; y < rect->Y + rect->Height; ++y) {
    for (int x = rect->X; x < rect->X + rect->Width; ++x) {
      const bool edge = x == rect->X || y == rect->Y || x == rect->X + rect->Width - 1 || y == rect->Y + rect->Height - 1;
      unsigned char* p = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
      p[0] = p[1] = p[2] = 255;
      p[3] = edge ? 255 : 0;
    }
  }
}

// Mesa's EGL vendor and software driver are unloaded when the context goes;
// what they still point at from their own globals then looks lost to the
// leak checker. Keeping them loaded keeps those roots.
void keep_software_driver_loaded() {
  static const bool done = [] {
    for (const char* library : {"libEGL.so.1", "libEGL_mesa.so.0", "libGL.so.1"}) {
      ::dlopen(library, RTLD_NOW | RTLD_NODELETE);
    }
    void* vendor = ::dlopen("libEGL_mesa.so.0", RTLD_NOW | RTLD_NOLOAD);
    void* symbol = vendor != nullptr ? ::dlsym(vendor, "__egl_Main") : nullptr;
    Dl_info info{};
    if (symbol != nullptr && ::dladdr(symbol, &info) != 0 && info.dli_fname != nullptr) {
      const auto driver = fs::path(info.dli_fname).parent_path() / "dri" / "swrast_dri.so";
      ::dlopen(driver.c_str(), RTLD_NOW | RTLD_NODELETE);
    }
    return true;
  }();
  (void)done;
}

bool valid_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string hex(std::uint32_t rgba) { return fmt::format("#{:08X}", rgba); }

// llvmpipe has LLVM compile its shading and blending for the processor it
// runs on (AVX2, AVX-512, ... become the target's features), and the code
// chosen rounds the 8 bits of a partly covered pixel its own way. Taking
// features away with GALLIUM_OVERRIDE_CPU_CAPS moves only pixels with a
// neighbour of another colour, by one level and at two pixels of a sheet by
// two; LP_NATIVE_VECTOR_WIDTH=128 and LP_PERF=no_rast_linear move none. The
// palette sheet, which has no font glyph, moves the same way: it is the
// rasteriser's rounding of interpolated colour and coverage, not FreeType's.
// Flat areas come out the same on each processor, so they are held exactly
// (softpipe differs there too, and stays refused).
constexpr int kEdgeRoundingLevels = 2;

bool on_edge(const Screen& reference, int x, int y) {
  const std::uint32_t own = reference.pixel(x, y);
  for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, reference.height - 1); ++ny) {
    for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, reference.width - 1); ++nx) {
      if (reference.pixel(nx, ny) != own) return true;
    }
  }
  return false;
}

bool within_rounding(std::uint32_t have, std::uint32_t want) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int delta = static_cast<int>((have >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF);
    if (std::abs(delta) > kEdgeRoundingLevels) return false;
  }
  return true;
}

// Whether the pixel at (x, y) of `actual` passes for the reference's: the
// same, or off by rounding on one of the reference's edges.
bool matches(const Screen& actual, const Screen& reference, int x, int y) {
  if (x >= reference.width || y >= reference.height) return false;
  const std::uint32_t have = actual.pixel(x, y);
  const std::uint32_t want = reference.pixel(x, y);
  return have == want || (within_rounding(have, want) && on_edge(reference, x, y));
}

// The differing pixels red, the others at a quarter of their brightness so
// the sheet stays readable around them; pixels outside either picture differ.
Screen diff_of(const Screen& actual, const Screen& reference, int& differing, std::string& first) {
  Screen diff{actual.width, actual.height, std::vector<std::uint8_t>(actual.rgba.size())};
  differing = 0;
  for (int y = 0; y < actual.height; ++y) {
    for (int x = 0; x < actual.width; ++x) {
      const std::uint32_t have = actual.pixel(x, y);
      if (matches(actual, reference, x, y)) {
        diff.set_pixel(x, y, ((have >> 26) << 24) | (((have >> 18) & 0x3F) << 16) | (((have >> 10) & 0x3F) << 8) | 0xFF);
        continue;
      }
      diff.set_pixel(x, y, 0xFF0000FF);
      if (differing++ == 0) {
        const bool inside = x < reference.width && y < reference.height;
        first = fmt::format("first at ({}, {}): {} where the reference has {}", x, y, hex(have),
                            inside ? hex(reference.pixel(x, y)) : std::string("no pixel"));
      }
    }
  }
  // Rows or columns only the reference has count too.
  if (reference.width > actual.width || reference.height > actual.height) {
    const int extra = reference.width * reference.height -
                      std::min(reference.width, actual.width) * std::min(reference.height, actual.height);
    if (differing == 0) first = "the reference is larger";
    differing += extra;
  }
  return diff;
}

}  // namespace

std::uint32_t Screen::pixel(int x, int y) const {
  const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void Screen::set_pixel(int x, int y, std::uint32_t rgba_value) {
  std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  p[0] = static_cast<std::uint8_t>(rgba_value >> 24);
  p[1] = static_cast<std::uint8_t>(rgba_value >> 16);
  p[2] = static_cast<std::uint8_t>(rgba_value >> 8);
  p[3] = static_cast<std::uint8_t>(rgba_value);
}

std::vector<ImGuiGlyphUse> find_imgui_glyphs(const ImDrawData& data, const ImFontAtlas& atlas) {
  struct Box {
    ImVec4 uv;  // U0, V0, U1, V1
    bool fallback;
  };
  std::vector<Box> boxes;
  for (const ImFont* font : atlas.Fonts) {
    // A space has no pixels and no rectangle of its own.
    for (const ImFontGlyph& glyph : font->Glyphs) {
      if (glyph.Visible) boxes.push_back({{glyph.U0, glyph.V0, glyph.U1, glyph.V1}, &glyph == font->FallbackGlyph});
    }
  }
  // Which box `uv` lies in, if any.
  const auto box_of = [&](const ImVec2& uv) -> const Box* {
    const auto found = std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) {
      return uv.x >= b.uv.x && uv.x <= b.uv.z && uv.y >= b.uv.y && uv.y <= b.uv.w;
    });
    return found != boxes.end() ? &*found : nullptr;
  };
  std::vector<ImGuiGlyphUse> uses;
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    ImGuiGlyphUse use{list._OwnerName != nullptr ? list._OwnerName : "", 0, 0};
    for (const ImDrawCmd& command : list.CmdBuffer) {
      if (command.UserCallback != nullptr || command.TextureId != atlas.TexID) continue;
      // A glyph is one quad: two triangles, six indices.
      int hits = 0;
      int fallback_hits = 0;
      for (unsigned i = 0; i < command.ElemCount; ++i) {
        const ImDrawIdx index = list.IdxBuffer[static_cast<int>(command.IdxOffset + i)];
        const Box* box = box_of(list.VtxBuffer[static_cast<int>(command.VtxOffset + index)].uv);
        if (box == nullptr) continue;
        ++hits;
        if (box->fallback) ++fallback_hits;
      }
      use.glyphs += (hits + 5) / 6;
      use.fallback += (fallback_hits + 5) / 6;
    }
    if (use.glyphs > 0) uses.push_back(std::move(use));
  }
  return uses;
}

ScreenRig::ScreenRig(int width, int height) : width_(width), height_(height) {
  if (width <= 0 || height <= 0) throw std::runtime_error("a screen needs a positive size");
  // No display is needed or used; Mesa draws on the processor. Its other
  // software rasteriser rounds edges differently, so llvmpipe is named.
  env_.set("SDL_VIDEODRIVER", "offscreen").set("LIBGL_ALWAYS_SOFTWARE", "1").set("GALLIUM_DRIVER", "llvmpipe");
  keep_software_driver_loaded();
  const auto fail = [this](const std::string& what) {
    const std::string text = what + ": " + SDL_GetError();
    shut_down();
    throw std::runtime_error(text);
  };
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) fail("cannot start SDL's offscreen video");
  sdl_started_ = true;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  window_ = SDL_CreateWindow("screen", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (window_ == nullptr) fail("cannot make the offscreen window");
  gl_context_ = SDL_GL_CreateContext(window_);
  if (gl_context_ == nullptr) fail("cannot make an OpenGL 3.3 core context");
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (renderer == nullptr || std::string_view(renderer).find("llvmpipe") == std::string_view::npos) {
    SDL_SetError("the renderer is %s", renderer != nullptr ? renderer : "unknown");
    fail("the reviewed pictures are drawn by Mesa's llvmpipe");
  }
  if (!gl_calls().load()) fail("the context lacks framebuffer objects");

  // An own framebuffer, so the pixel format is RGBA8 whatever the window got.
  const FramebufferCalls& gl = gl_calls();
  gl.gen_framebuffers(1, &framebuffer_);
  gl.gen_renderbuffers(1, &colour_buffer_);
  gl.bind_renderbuffer(GL_RENDERBUFFER, colour_buffer_);
  gl.renderbuffer_storage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  gl.bind_framebuffer(GL_FRAMEBUFFER, framebuffer_);
  gl.framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_buffer_);
  if (gl.check_framebuffer_status(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) fail("the framebuffer is incomplete");

  imgui_ = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  build_font_atlas(*io.Fonts);
  if (!ImGui_ImplOpenGL3_Init("#version 330")) fail("ImGui's OpenGL 3 back end did not start");
  backend_started_ = true;
}

ScreenRig::~ScreenRig() { shut_down(); }

void ScreenRig::shut_down() {
  if (backend_started_) ImGui_ImplOpenGL3_Shutdown();
  backend_started_ = false;
  if (imgui_ != nullptr) ImGui::DestroyContext(imgui_);
  imgui_ = nullptr;
  if (gl_context_ != nullptr) {
    const FramebufferCalls& gl = gl_calls();
    if (framebuffer_ != 0) gl.delete_framebuffers(1, &framebuffer_);
    if (colour_buffer_ != 0) gl.delete_renderbuffers(1, &colour_buffer_);
    framebuffer_ = colour_buffer_ = 0;
    SDL_GL_DeleteContext(gl_context_);
  }
  gl_context_ = nullptr;
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  window_ = nullptr;
  if (sdl_started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  sdl_started_ = false;
}

Screen ScreenRig::render(const Sheet& sheet, int frames, std::uint32_t clear) {
  return render_with(sheet, frames, clear, std::nullopt);
}

Screen ScreenRig::render(const Sheet& sheet, int frames, std::uint32_t clear, ImVec2 pointer) {
  return render_with(sheet, frames, clear, pointer);
}

Screen ScreenRig::render_with(const Sheet& sheet, int frames, std::uint32_t clear, std::optional<ImVec2> pointer) {
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  const FramebufferCalls& gl = gl_calls();
  gl.bind_framebuffer(GL_FRAMEBUFFER, framebuffer_);
  bool reported = false;  // the first frame that shows it says enough
  frames = std::max(frames, 1);  // there is always one frame to read back
  for (int frame = 0; frame < frames; ++frame) {
    if (sheet.prepare) sheet.prepare();
    ImGui_ImplOpenGL3_NewFrame();
    io.DisplaySize = ImVec2(static_cast<float>(width_), static_cast<float>(height_));
    io.DisplayFramebufferScale = ImVec2(1, 1);
    io.DeltaTime = 1.0F / 60.0F;
    io.MousePos = pointer.value_or(ImVec2(-FLT_MAX, -FLT_MAX));
    ImGui::NewFrame();
    if (sheet.draw) sheet.draw();
    ImGui::Render();
    if (sheet.after_render) sheet.after_render();
    if (!reported) {
      std::string windows;
      for (const ImGuiGlyphUse& use : find_imgui_glyphs(*ImGui::GetDrawData(), *io.Fonts)) {
        windows += fmt::format("{}\"{}\" ({}, {} of them the fallback)", windows.empty() ? "" : ", ", use.owner,
                               use.glyphs, use.fallback);
      }
      if (!windows.empty()) {
        ADD_FAILURE() << "frame " << frame + 1 << " drew glyphs of ImGui's own font in " << windows
                      << ": a text went to ImGui's text functions instead of the text engine";
        reported = true;
      }
    }
    glViewport(0, 0, width_, height_);
    glClearColor(static_cast<float>(clear >> 24) / 255.0F, static_cast<float>((clear >> 16) & 0xFF) / 255.0F,
                 static_cast<float>((clear >> 8) & 0xFF) / 255.0F, static_cast<float>(clear & 0xFF) / 255.0F);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  }
  glFinish();

  Screen screen{width_, height_, std::vector<std::uint8_t>(static_cast<std::size_t>(width_) * height_ * 4)};
  std::vector<std::uint8_t> rows(screen.rgba.size());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  // OpenGL's first row is the bottom one.
  const std::size_t stride = static_cast<std::size_t>(width_) * 4;
  for (int y = 0; y < height_; ++y) {
    std::memcpy(screen.rgba.data() + y * stride, rows.data() + (height_ - 1 - y) * stride, stride);
  }
  return screen;
}

ScreenFolders default_screen_folders() {
  const char* output = std::getenv("QO_SCREENS_OUT");
  return {QO_SCREENS_REFERENCES, output != nullptr && *output != '\0' ? fs::path(output) : fs::path(QO_SCREENS_OUTPUT)};
}

Screen read_png(const fs::path& path) {
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
  if (pixels == nullptr) return {};
  Screen screen{width, height, std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height * 4)};
  stbi_image_free(pixels);
  return screen;
}

bool write_png(const fs::path& path, const Screen& screen) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  return stbi_write_png(path.c_str(), screen.width, screen.height, 4, screen.rgba.data(), screen.width * 4) != 0;
}

bool expect_screen(std::string_view name, const Screen& actual, const ScreenFolders& folders) {
  if (!valid_name(name)) {
    ADD_FAILURE() << "screen name \"" << name << "\" is not letters, digits, '-' and '_'";
    return false;
  }
  const fs::path reference_path = folders.references / (std::string(name) + ".png");
  const Screen reference = fs::exists(reference_path) ? read_png(reference_path) : Screen{};
  if (reference.width > 0 && reference == actual) return true;
  // Without a readable reference every pixel differs, so the diff is all red.
  int differing = 0;
  std::string first;
  const Screen diff = diff_of(actual, reference, differing, first);
  if (reference.width > 0 && differing == 0) return true;

  const char* update = std::getenv("QO_UPDATE_SCREENS");
  if (update != nullptr && std::string_view(update) == "1") {
    if (!write_png(reference_path, actual)) {
      ADD_FAILURE() << "cannot write the reference " << reference_path;
      return false;
    }
    std::cout << "screen " << name << ": wrote the reference " << reference_path << "; review it before committing\n";
    return true;
  }

  const fs::path actual_path = folders.output / (std::string(name) + ".actual.png");
  const fs::path diff_path = folders.output / (std::string(name) + ".diff.png");
  const bool wrote_actual = write_png(actual_path, actual);
  const bool wrote_diff = write_png(diff_path, diff);
  std::string what;
  if (reference.width == 0) {
    what = fs::exists(reference_path) ? "cannot read the reference " : "no reference ";
    what += reference_path.string();
  } else {
    what = fmt::format("{} pixel(s) differ beyond edge rounding from {} ({}x{} against the reference's {}x{}); {}",
                       differing, reference_path.string(), actual.width, actual.height, reference.width,
                       reference.height, first);
  }
  ADD_FAILURE() << "screen " << name << ": " << what << "\n  actual: "
                << (wrote_actual ? actual_path.string() : "(could not be written)")
                << (wrote_diff ? "\n  diff: " + diff_path.string() : std::string())
                << "\n  QO_UPDATE_SCREENS=1 makes the actual picture the reference";
  return false;
}

std::string sheet_case_name(const SheetCase& c) { return std::string(c.language) + (c.dark ? "-dark" : "-light"); }

}  // namespace qo::testing
