/*
 * Mirrors the text engine's glyph pages in GPU textures. A texture's position in the list is its
 * page's index, so texture() can hand an id to a painter before any texel has been sent, and
 * upload() later fills it from the page's dirty rectangle. Both first compare the page set's
 * generation and drop all textures if it changed. The GL work sits behind PageUploader.
 */
#include "ui/draw/glyph_textures.h"

#include <cstdint>
#include <vector>

#include <GL/gl.h>
#include <GL/glext.h>

namespace qo::ui {
namespace {

// The id carries the GL name itself as a pointer-sized number; it must not be dereferenced.
ImTextureID to_texture_id(GLuint name) { return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(name)); }
GLuint to_gl_name(ImTextureID id) { return static_cast<GLuint>(reinterpret_cast<std::intptr_t>(id)); }

class GlPageUploader : public PageUploader {
 public:
  ImTextureID create_page(int size) override {
    // The caller's 2D binding is read here and put back at the end, so creating a page in the
    // middle of other GL work leaves that binding as it was.
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The back end multiplies the vertex colour by the texel: white with
    // coverage as alpha turns a one-byte page into tinted text.
    const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    // A null pointer would leave the texels undefined. Later updates cover only dirty rectangles,
    // so the rest of the page has to start at zero.
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0);
    set_unpack(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, size, size, 0, GL_RED, GL_UNSIGNED_BYTE, zeros.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    return to_texture_id(name);
  }

  void update_page(ImTextureID texture, const GlyphRect& rect, const std::uint8_t* pixels, int stride) override {
    if (rect.empty()) return;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, to_gl_name(texture));
    set_unpack(stride);
    // GL steps a whole page row between lines, while the pointer starts at the rectangle's first
    // texel: x0 = 3, y0 = 2 and a stride of 1024 give offset 2051.
    glTexSubImage2D(GL_TEXTURE_2D, 0, rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0, GL_RED,
                    GL_UNSIGNED_BYTE, pixels + static_cast<std::ptrdiff_t>(rect.y0) * stride + rect.x0);
    set_unpack(0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  }

  void destroy_page(ImTextureID texture) override {
    const GLuint name = to_gl_name(texture);
    glDeleteTextures(1, &name);
  }

 private:
  static void set_unpack(int row_length) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
  }
};

}  // namespace

std::unique_ptr<PageUploader> make_gl_page_uploader() { return std::make_unique<GlPageUploader>(); }

GlyphTextures::GlyphTextures(TextEngine& engine, std::unique_ptr<PageUploader> uploader)
    : engine_(engine), uploader_(std::move(uploader)), generation_(engine.pages().generation()) {}

GlyphTextures::~GlyphTextures() {
  for (ImTextureID t : textures_) uploader_->destroy_page(t);
}

void GlyphTextures::forget_stale_textures() {
  if (engine_.pages().generation() == generation_) return;
  // The old textures belong to pages that no longer exist; kept, they would be taken for the new
  // pages with the same indexes.
  for (ImTextureID t : textures_) uploader_->destroy_page(t);
  textures_.clear();
  generation_ = engine_.pages().generation();
}

// Fills every gap up to the page: asking for page 2 first makes textures 0, 1 and 2.
ImTextureID GlyphTextures::texture(std::uint32_t page) {
  forget_stale_textures();
  while (textures_.size() <= page) textures_.push_back(uploader_->create_page(GlyphPage::kSize));
  return textures_[page];
}

void GlyphTextures::upload() {
  forget_stale_textures();
  GlyphPages& pages = engine_.pages();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    GlyphPage& page = pages.page(i);
    if (page.dirty().empty()) continue;
    const ImTextureID t = texture(static_cast<std::uint32_t>(i));
    uploader_->update_page(t, page.dirty(), page.pixels().data(), GlyphPage::kSize);
    // Comes after the update, which still reads the dirty rectangle.
    page.mark_uploaded();
  }
}

}  // namespace qo::ui
