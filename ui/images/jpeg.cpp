#include "ui/images/jpeg.h"

// libjpeg's header needs size_t and FILE declared first.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ui/images/resize.h"

namespace qo::ui {
namespace {

// Decoder memory beyond the pixels (a progressive file's coefficients);
// libjpeg fails rather than go past it, as it has no backing store.
constexpr long kMaxDecoderMemory = 256L << 20;
// Real progressive files have about ten scans; thousands of tiny scans only
// make the decode slow.
constexpr int kMaxScans = 256;

// Plain data only: `manager` first, as libjpeg hands back a pointer to it.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct JpegJob {
  jpeg_decompress_struct info;
  JpegFailure failure;
  jpeg_progress_mgr progress;
  bool cmyk;
};

JpegFailure& failure_of(j_common_ptr info) { return *reinterpret_cast<JpegFailure*>(info->err); }

extern "C" void leave_on_error(j_common_ptr info) {
  JpegFailure& failure = failure_of(info);
  (*info->err->format_message)(info, failure.message);
  std::longjmp(failure.jump, 1);
}

// Level -1 is a warning about the data (damaged, cut short); trace levels
// are dropped.
extern "C" void leave_on_warning(j_common_ptr info, int level) {
  if (level >= 0) return;
  leave_on_error(info);
}

extern "C" void limit_scans(j_common_ptr info) {
  if (info->is_decompressor == 0) return;
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number <= kMaxScans) return;
  JpegFailure& failure = failure_of(info);
  std::snprintf(failure.message, sizeof failure.message, "more than %d scans", kMaxScans);
  std::longjmp(failure.jump, 1);
}

// Both steps below touch only `job` and plain locals, so a jump from a
// callback skips no destructor; what they change lives in `job`.
bool read_header(JpegJob* job, const unsigned char* data, unsigned long size) {
  job->info.err = jpeg_std_error(&job->failure.manager);
  job->failure.manager.error_exit = leave_on_error;
  job->failure.manager.emit_message = leave_on_warning;
  if (setjmp(job->failure.jump) != 0) return false;
  jpeg_create_decompress(&job->info);
  job->info.mem->max_memory_to_use = kMaxDecoderMemory;
  job->progress.progress_monitor = limit_scans;
  job->info.progress = &job->progress;
  jpeg_mem_src(&job->info, data, size);
  jpeg_read_header(&job->info, TRUE);
  const J_COLOR_SPACE space = job->info.jpeg_color_space;
  job->cmyk = space == JCS_CMYK || space == JCS_YCCK;
  job->info.out_color_space = job->cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  return true;
}

// Picks the smallest scale, in eighths, whose output still covers `target`;
// libjpeg then does the reducing inside its inverse DCT, so a large picture
// drawn small is never decoded at its full size.
bool choose_scale(JpegJob* job, JDIMENSION target_width, JDIMENSION target_height) {
  if (setjmp(job->failure.jump) != 0) return false;
  job->info.scale_denom = 8;
  for (unsigned eighths = 1; eighths <= 8; ++eighths) {
    job->info.scale_num = eighths;
    jpeg_calc_output_dimensions(&job->info);
    if (job->info.output_width >= target_width && job->info.output_height >= target_height) break;
  }
  return true;
}

// `pixels` holds output_width * output_height * 4 bytes.
bool read_pixels(JpegJob* job, unsigned char* pixels) {
  if (setjmp(job->failure.jump) != 0) return false;
  jpeg_start_decompress(&job->info);
  const std::size_t stride = static_cast<std::size_t>(job->info.output_width) * 4;
  while (job->info.output_scanline < job->info.output_height) {
    JSAMPROW row = pixels + static_cast<std::size_t>(job->info.output_scanline) * stride;
    jpeg_read_scanlines(&job->info, &row, 1);
  }
  jpeg_finish_decompress(&job->info);
  return true;
}

// Frees libjpeg's state on every path; safe on a struct it never set up.
class JpegDecoder {
 public:
  JpegDecoder() { std::memset(&job_, 0, sizeof job_); }
  ~JpegDecoder() { jpeg_destroy_decompress(&job_.info); }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  JpegJob* job() { return &job_; }
  ImageError damaged() const { return {ImageErrorCode::Damaged, job_.failure.message}; }

 private:
  JpegJob job_;
};

// Adobe's files store CMYK inverted; others store it plainly.
void cmyk_to_rgba(std::vector<std::uint8_t>& pixels, bool inverted) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    unsigned c = pixels[i], m = pixels[i + 1], y = pixels[i + 2], k = pixels[i + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    pixels[i] = static_cast<std::uint8_t>((c * k + 127) / 255);
    pixels[i + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    pixels[i + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    pixels[i + 3] = 255;
  }
}

}  // namespace

Expected<DecodedImage, ImageError> decode_jpeg(std::string_view bytes, const ImageLimits& limits, int box_width,
                                               int box_height) {
  if (bytes.size() > limits.max_bytes) return fail(ImageError{ImageErrorCode::TooManyBytes, {}});
  JpegDecoder decoder;
  JpegJob* job = decoder.job();
  if (!read_header(job, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
    return fail(decoder.damaged());
  }
  const JDIMENSION width = job->info.image_width;
  const JDIMENSION height = job->info.image_height;
  if (width == 0 || height == 0) return fail(ImageError{ImageErrorCode::Damaged, "no pixels"});
  const auto max_side = static_cast<JDIMENSION>(limits.max_side);
  if (width > max_side || height > max_side) {
    return fail(ImageError{ImageErrorCode::TooLarge, std::to_string(width) + "x" + std::to_string(height)});
  }
  const PixelSize target = fitted_size(static_cast<int>(width), static_cast<int>(height), box_width, box_height);
  if (!choose_scale(job, static_cast<JDIMENSION>(target.width), static_cast<JDIMENSION>(target.height))) {
    return fail(decoder.damaged());
  }
  DecodedImage out;
  out.width = static_cast<int>(job->info.output_width);
  out.height = static_cast<int>(job->info.output_height);
  out.source_width = static_cast<int>(width);
  out.source_height = static_cast<int>(height);
  try {
    out.rgba.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
    if (!read_pixels(job, out.rgba.data())) return fail(decoder.damaged());
    if (job->cmyk) cmyk_to_rgba(out.rgba, job->info.saw_Adobe_marker != 0);
    return shrink_image(std::move(out), target);
  } catch (const std::bad_alloc&) {
    return fail(ImageError{ImageErrorCode::NoMemory, {}});
  }
}

}  // namespace qo::ui
