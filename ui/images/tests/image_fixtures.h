// Images made by the tests themselves: PNG through libpng's writer, JPEG
// through libjpeg's compressor, a PNG header of any declared size, and an
// uploader that keeps textures as numbers with their pixels.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

// libjpeg's header needs size_t and FILE declared first.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/images/textures.h"

namespace qo::ui::testing {

#ifdef QO_SVG_RENDERER
// The renderer of SVG from outside, as built beside the launcher.
inline std::string svg_renderer() { return QO_SVG_RENDERER; }
#endif

// 0xRRGGBBAA for each pixel.
using PixelAt = std::function<std::uint32_t(int x, int y)>;

inline std::string make_png(int width, int height, const PixelAt& pixel) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixel(x, y);
      std::uint8_t* to = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      to[0] = static_cast<std::uint8_t>(p >> 24);
      to[1] = static_cast<std::uint8_t>(p >> 16);
      to[2] = static_cast<std::uint8_t>(p >> 8);
      to[3] = static_cast<std::uint8_t>(p);
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << "libpng cannot size the fixture: " << image.message;
    return {};
  }
  std::string out(size, '\0');
  if (png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << "libpng cannot write the fixture: " << image.message;
    return {};
  }
  out.resize(size);
  return out;
}

enum class JpegColours { Rgb, Grey, AdobeCmyk };

// `pixel`'s colour channels as the colour space takes them: RGB; the red
// channel as grey; or C, M, Y, K in Adobe's inverted form (255 is no ink).
inline std::string make_jpeg(int width, int height, const PixelAt& pixel, JpegColours colours = JpegColours::Rgb,
                             bool progressive = false) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);  // exits on error: fixtures are always valid
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  const int components = colours == JpegColours::Grey ? 1 : colours == JpegColours::Rgb ? 3 : 4;
  info.input_components = components;
  info.in_color_space = colours == JpegColours::Grey ? JCS_GRAYSCALE : colours == JpegColours::Rgb ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * components);
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixel(x, y);
      for (int c = 0; c < components; ++c) {
        row[static_cast<std::size_t>(x * components + c)] = static_cast<std::uint8_t>(p >> (24 - 8 * c));
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

inline std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

inline void append_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

inline std::string png_chunk(std::string_view type, std::string_view data) {
  std::string chunk;
  append_be32(chunk, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  chunk += body;
  append_be32(chunk, crc32_of(body));
  return chunk;
}

// A well-formed PNG signature and header declaring `width` x `height` RGBA
// pixels, then an image data chunk that holds far too little for them.
inline std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  std::string ihdr;
  append_be32(ihdr, width);
  append_be32(ihdr, height);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  std::string out("\x89PNG\r\n\x1A\n", 8);
  out += png_chunk("IHDR", ihdr);
  out += png_chunk("IDAT", std::string("\x78\x9C\x03\x00\x00\x00\x00\x01", 8));
  out += png_chunk("IEND", {});
  return out;
}

// The JPEG with its frame header's height and width replaced.
inline std::string with_jpeg_size(std::string jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
      jpeg[i + 5] = static_cast<char>(height >> 8);
      jpeg[i + 6] = static_cast<char>(height);
      jpeg[i + 7] = static_cast<char>(width >> 8);
      jpeg[i + 8] = static_cast<char>(width);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header in the JPEG";
  return jpeg;
}

// `levels` groups, each holding `fan` copies of the one before, over one
// rectangle that fills the drawing: fan ^ levels rectangles from a
// kilobyte, which librsvg draws one by one.
inline std::string nested_use_svg(int levels, int fan) {
  std::string out =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><defs>)"
      R"(<rect id="l0" width="10" height="10" fill="#f00" fill-opacity="0.5"/>)";
  for (int level = 1; level <= levels; ++level) {
    out += "<g id=\"l" + std::to_string(level) + "\">";
    for (int i = 0; i < fan; ++i) out += "<use href=\"#l" + std::to_string(level - 1) + "\"/>";
    out += "</g>";
  }
  out += "</defs><use href=\"#l" + std::to_string(levels) + "\"/></svg>";
  return out;
}

// Textures numbered from 1, with copies of their pixels; it gives a texture
// other pixels in place only when its record allows it.
class RecordingUploader : public ImageUploader {
 public:
  struct Texture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
  };
  struct Record {
    std::map<std::intptr_t, Texture> alive;
    std::vector<std::intptr_t> destroyed;
    int created = 0;
    bool replaceable = false;  // whether `replace_texture` does its work
    int replaced = 0;
  };

  // `record` must outlive the uploader.
  explicit RecordingUploader(Record& record) : record_(record) {}

  ImTextureID create_texture(int width, int height, const std::uint8_t* rgba) override {
    const std::intptr_t id = ++record_.created;
    record_.alive[id] = {width, height,
                         std::vector<std::uint8_t>(rgba, rgba + static_cast<std::size_t>(width) * height * 4)};
    return reinterpret_cast<ImTextureID>(id);
  }
  bool replace_texture(ImTextureID texture, int width, int height, const std::uint8_t* rgba) override {
    if (!record_.replaceable) return false;
    const auto found = record_.alive.find(reinterpret_cast<std::intptr_t>(texture));
    EXPECT_NE(found, record_.alive.end()) << "a texture replaced after it was destroyed or never made";
    if (found == record_.alive.end()) return false;
    EXPECT_EQ(found->second.width, width);
    EXPECT_EQ(found->second.height, height);
    found->second.rgba.assign(rgba, rgba + static_cast<std::size_t>(width) * height * 4);
    ++record_.replaced;
    return true;
  }
  void destroy_texture(ImTextureID texture) override {
    const auto id = reinterpret_cast<std::intptr_t>(texture);
    EXPECT_EQ(record_.alive.erase(id), 1u) << "texture " << id << " destroyed twice or never made";
    record_.destroyed.push_back(id);
  }

 private:
  Record& record_;
};

inline std::intptr_t id_of(ImTextureID texture) { return reinterpret_cast<std::intptr_t>(texture); }

// 0xRRGGBBAA of a pixel of straight RGBA rows.
inline std::uint32_t rgba_at(const std::vector<std::uint8_t>& rgba, int width, int x, int y) {
  const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace qo::ui::testing
