/*
 * Turns RGBA pixels into OpenGL textures and hands them to ImGui with the GL name stored in the
 * ImTextureID itself. Creating and replacing both save the bound 2D texture and bind it again
 * afterwards, so code sharing the context keeps its binding. The unpack settings they change are
 * left as set.
 */
#include "ui/images/textures.h"

#include <GL/gl.h>

namespace qo::ui {
namespace {

class GlImageUploader : public ImageUploader {
 public:
  ImTextureID create_texture(int width, int height, const std::uint8_t* rgba) override {
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // GL's default minifying filter expects mipmaps. Just level 0 is filled here, so the texture
    // would be incomplete without this.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(name));
  }

  bool replace_texture(ImTextureID texture, int width, int height, const std::uint8_t* rgba) override {
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(texture)));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // This writes into the existing storage, so the size must be the one the texture was created
    // with.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    return true;
  }

  void destroy_texture(ImTextureID texture) override {
    const auto name = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(texture));
    glDeleteTextures(1, &name);
  }
};

}  // namespace

std::unique_ptr<ImageUploader> make_gl_image_uploader() { return std::make_unique<GlImageUploader>(); }

}  // namespace qo::ui
