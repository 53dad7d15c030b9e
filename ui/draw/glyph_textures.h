// The GPU side of the text engine's glyph pages: one texture a page, created
// when a page is first painted and brought up to date with the page's dirty
// rectangle once a frame, after ImGui::Render and before the back end draws.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <imgui.h>

#include "ui/text/glyph_pages.h"
#include "ui/text/text_engine.h"

namespace qo::ui {

// Where page textures live; the window uses OpenGL, tests record the calls.
class PageUploader {
 public:
  virtual ~PageUploader() = default;
  // A texture for a `size` x `size` page, all zero, that samples as white
  // with the page's coverage as alpha.
  virtual ImTextureID create_page(int size) = 0;
  // Copies `rect` of a page whose rows are `stride` bytes apart, starting at
  // `pixels` (the page's first texel).
  virtual void update_page(ImTextureID texture, const GlyphRect& rect, const std::uint8_t* pixels, int stride) = 0;
  virtual void destroy_page(ImTextureID texture) = 0;
};

// One-byte textures swizzled to (1, 1, 1, coverage); needs a current GL 3.3
// context on every call.
std::unique_ptr<PageUploader> make_gl_page_uploader();

class GlyphTextures {
 public:
  // `engine` must outlive this.
  GlyphTextures(TextEngine& engine, std::unique_ptr<PageUploader> uploader);
  ~GlyphTextures();
  GlyphTextures(const GlyphTextures&) = delete;
  GlyphTextures& operator=(const GlyphTextures&) = delete;

  // The texture of a page, made on first use; textures of a dropped page set
  // are destroyed first.
  ImTextureID texture(std::uint32_t page);
  // Sends each page's dirty rectangle and marks it uploaded.
  void upload();
  float pixels_per_point() const { return engine_.pixels_per_point(); }

 private:
  void forget_stale_textures();

  TextEngine& engine_;
  std::unique_ptr<PageUploader> uploader_;
  std::vector<ImTextureID> textures_;
  std::uint64_t generation_ = 0;
};

}  // namespace qo::ui
