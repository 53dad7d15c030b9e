// Where decoded images become textures: the window uses OpenGL, tests count
// the calls. Main thread only, with the window's GL context current.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>

namespace qo::ui {

class ImageUploader {
 public:
  virtual ~ImageUploader() = default;
  // A texture of `width` x `height` pixels from straight-alpha RGBA rows,
  // top row first, with no padding.
  virtual ImTextureID create_texture(int width, int height, const std::uint8_t* rgba) = 0;
  virtual void destroy_texture(ImTextureID texture) = 0;
  // Gives `texture`, made `width` x `height` pixels, these pixels instead;
  // false when it cannot, and the texture is then unchanged. Reusing spares
  // the renderer freeing and allocating texture memory.
  virtual bool replace_texture(ImTextureID texture, int width, int height, const std::uint8_t* rgba) {
    (void)texture, (void)width, (void)height, (void)rgba;
    return false;
  }
};

// RGBA8 textures, sampled linearly and clamped at the edges; needs a current
// GL 3.3 context on every call.
std::unique_ptr<ImageUploader> make_gl_image_uploader();

}  // namespace qo::ui
