// The decoders over bytes the tests make: sizes and pixels of each format,
// the caps applied before any pixel buffer exists, damaged and cut-short
// files, and SVG documents that point outside themselves.
#include "ui/images/decode.h"

#include <cairo.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "testing/temp_home.h"
#include "ui/images/jpeg.h"
#include "ui/images/png.h"
#include "ui/images/resize.h"
#include "ui/images/svg.h"
#include "ui/images/tests/image_fixtures.h"

#if defined(__SANITIZE_ADDRESS__)
// Defined only under AddressSanitizer. In other builds the name is unknown to the preprocessor, so
// a later #if on it counts as 0 and the allocation tests skip themselves.
#define QO_COUNTS_ALLOCATIONS 1
// Declared by hand, with the definitions coming from the sanitizer runtime at link time. A hook
// pair cannot be taken out again here, and a return value of 0 means that it was not installed.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
// Gives the size of a live block, which a free hook needs because it is passed only the pointer.
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
#endif

namespace qo::ui {
namespace {

using testing::JpegColours;
using testing::rgba_at;

// Channels within `tolerance` of each other: JPEG is lossy.
::testing::AssertionResult near_colour(std::uint32_t have, std::uint32_t want, int tolerance) {
  // Colours are packed as 0xRRGGBBAA, so the shifts 0, 8, 16 and 24 visit alpha, blue, green and
  // red. Each channel is judged alone and the bound is inclusive: with a tolerance of 12, a red of
  // 0xE0 accepts 0xD4 to 0xEC.
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = static_cast<int>((have >> shift) & 0xFF);
    const int b = static_cast<int>((want >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) {
      return ::testing::AssertionFailure() << fmt::format("#{:08X} is not within {} of #{:08X}", have, tolerance, want);
    }
  }
  return ::testing::AssertionSuccess();
}

// One pixel to look at and the colour wanted there, packed as 0xRRGGBBAA with straight alpha. The
// coordinates are those of the decoded picture, after any fitting to a box.
struct Probe {
  int x;
  int y;
  std::uint32_t rgba;
};

// One encoded picture and what decoding it must give. The width and height are the result's, which
// for an SVG follow from the box and the document's aspect.
struct FormatCase {
  std::string name;
  std::string bytes;
  ImageFormat format;
  int box_width;  // 0 for a raster: its own size
  int box_height;
  int width;
  int height;
  // Greatest difference allowed per channel: 0 for lossless PNG, 8 or 12 for JPEG, and 1 for SVG,
  // where half opacity may round either way.
  int tolerance;
  std::vector<Probe> probes;
};

// GoogleTest finds this overload by argument type and prints the name when a case fails. Without
// it the report would hold a dump of the struct's bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// A case's name without its dashes, as GoogleTest takes it.
const auto case_name = [](const auto& info) {
  // GoogleTest accepts only letters, digits and underscores here. Names in one suite must still
  // differ once the dashes are gone, or registration fails.
  std::string name = info.param.name;
  std::erase(name, '-');
  return name;
};

// The decoded size, four bytes a pixel, and the colours at the probes.
void expect_pixels(const DecodedImage& decoded, int width, int height, const std::vector<Probe>& probes,
                   int tolerance) {
  EXPECT_EQ(decoded.width, width);
  EXPECT_EQ(decoded.height, height);
  // Asserted rather than expected, because the probes below index into this buffer and a short one
  // would be read past its end. The cast comes first so that the product is computed in
  // std::size_t and not in int.
  ASSERT_EQ(decoded.rgba.size(), static_cast<std::size_t>(width) * height * 4);
  for (const Probe& p : probes) {
    EXPECT_TRUE(near_colour(rgba_at(decoded.rgba, decoded.width, p.x, p.y), p.rgba, tolerance))
        << "at (" << p.x << ", " << p.y << ")";
  }
}

// The edges are fixed at x = 3 and y = 2, so only a 6 x 4 picture has four equal quarters. A 2 x 2
// one is red all over, and a single row is red for three pixels and half-transparent green after
// that.
std::uint32_t quadrants(int x, int y) {
  if (y < 2) return x < 3 ? 0xFF0000FF : 0x00FF0080;
  return x < 3 ? 0x0000FFFF : 0x00000000;
}

// The colour changes at x = 8 whatever the width. A picture 16 wide shows both halves, while the 8
// x 8 JPEGs made from it are plain red.
std::uint32_t halves(int x, int) { return x < 8 ? 0xE02020FF : 0x2020E0FF; }

// The SVG sizes come from fitting the document into the box. A 20 x 10 viewBox in 40 x 40 is
// scaled by 2 to 40 x 20, and an 8 x 16 drawing in 64 x 64 is scaled by 4 to 32 x 64. The probes
// keep away from the colour edges, where JPEG blurs and SVG smooths.
std::vector<FormatCase> format_cases() {
  return {
      {"png",
       testing::make_png(6, 4, quadrants),
       ImageFormat::Png,
       0,
       0,
       6,
       4,
       0,
       // Alpha stays straight: half-transparent green keeps its full green.
       {{0, 0, 0xFF0000FF}, {5, 1, 0x00FF0080}, {2, 3, 0x0000FFFF}, {5, 3, 0x00000000}}},
      {"jpeg",
       testing::make_jpeg(16, 8, halves),
       ImageFormat::Jpeg,
       0,
       0,
       16,
       8,
       12,
       {{1, 1, 0xE02020FF}, {14, 6, 0x2020E0FF}}},
      {"progressive-jpeg",
       testing::make_jpeg(16, 8, halves, JpegColours::Rgb, true),
       ImageFormat::Jpeg,
       0,
       0,
       16,
       8,
       12,
       {{1, 1, 0xE02020FF}, {14, 6, 0x2020E0FF}}},
      {"grey-jpeg",
       testing::make_jpeg(
           8, 8, [](int x, int) { return x < 4 ? 0x30000000u : 0xD0000000u; }, JpegColours::Grey),
       ImageFormat::Jpeg,
       0,
       0,
       8,
       8,
       8,
       {{0, 0, 0x303030FF}, {7, 7, 0xD0D0D0FF}}},
      // Adobe CMYK: no ink on the left, full black on the right.
      {"cmyk-jpeg",
       testing::make_jpeg(
           16, 8, [](int x, int) { return x < 8 ? 0xFFFFFFFFu : 0xFFFFFF00u; }, JpegColours::AdobeCmyk),
       ImageFormat::Jpeg,
       0,
       0,
       16,
       8,
       8,
       {{1, 1, 0xFFFFFFFF}, {14, 6, 0x000000FF}}},
      {"svg",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10">
            <rect width="10" height="10" fill="#ff0000"/><rect x="10" width="10" height="10" fill="#0000ff" fill-opacity="0.5"/>
          </svg>)",
       ImageFormat::Svg,
       40,
       40,
       40,
       20,
       1,
       // Fitted into the square box: as wide as it, half as high.
       {{2, 2, 0xFF0000FF}, {37, 17, 0x0000FF80}}},
      {"svg-with-declaration-and-mark",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="16"><rect width="8" height="16" fill="#00ff00"/></svg>)",
       ImageFormat::Svg,
       64,
       64,
       32,
       64,
       1,
       {{16, 32, 0x00FF00FF}}},
  };
}

// Carries nothing but the parameter type. The same holds for the other parameterised fixtures
// below, whose cases come from the function named in their INSTANTIATE line.
class DecodesEachFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecodesEachFormat, ToItsSizeAndPixels) {
  const FormatCase& c = GetParam();
  // Empty input would mean that the fixture maker failed. Stopping here keeps that apart from a
  // fault in the decoder.
  ASSERT_FALSE(c.bytes.empty());
  // The format is found from the bytes alone, since no file name or type is passed along. It is
  // checked apart from the decode, so a wrong guess shows up as such.
  EXPECT_EQ(sniff_image_format(c.bytes), c.format);
  const auto decoded = decode_image(c.bytes, kPictureLimits, c.box_width, c.box_height);
  ASSERT_TRUE(decoded) << decoded.error().text();
  expect_pixels(*decoded, c.width, c.height, c.probes, c.tolerance);
}

// GoogleTest evaluates the case list while it registers tests, even for cases a filter leaves out.
// Inputs that are slow to make should therefore be built inside the test.
INSTANTIATE_TEST_SUITE_P(Fixtures, DecodesEachFormat, ::testing::ValuesIn(format_cases()), case_name);

TEST(ImageSniffing, KnowsOnlyTheThreeFormats) {
  EXPECT_EQ(sniff_image_format(std::string("\x89PNG\r\n\x1A\n", 8)), ImageFormat::Png);
  EXPECT_EQ(sniff_image_format("\xFF\xD8\xFF\xE0"), ImageFormat::Jpeg);
  // White space may come before the first tag, so the markup test cannot look at the first byte
  // alone.
  EXPECT_EQ(sniff_image_format(" \n\t<svg/>"), ImageFormat::Svg);
  EXPECT_EQ(sniff_image_format("GIF89a"), std::nullopt);
  EXPECT_EQ(sniff_image_format("\x1F\x8B\x08"), std::nullopt);  // gzip-compressed SVG
  // The bare word is not enough: without a tag there is no SVG.
  EXPECT_EQ(sniff_image_format("svg"), std::nullopt);
  EXPECT_EQ(sniff_image_format(""), std::nullopt);
  // Bytes that match no format get a code of their own, distinct from Damaged, which is for input
  // whose format was recognised.
  EXPECT_EQ(decode_image("GIF89a", kIconLimits, 8, 8).error().code, ImageErrorCode::UnknownFormat);
}

// Reads the icons from the source tree at run time, so a new icon is covered without touching this
// test. Every entry in the folder has to be a square SVG: a drawing of another shape would come
// out below 56 on one side, and any other kind of file would stop the test.
TEST(ImageSniffing, BuiltInIconsRenderAtTheirDrawnSize) {
  const std::filesystem::path folder = std::filesystem::path(QO_SOURCE_ROOT) / "core/builtin/icons";
  int rendered = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(file.path(), std::ios::binary);
    const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto decoded = decode_image(svg, kIconLimits, 56, 56);
    ASSERT_TRUE(decoded) << file.path() << ": " << decoded.error().text();
    EXPECT_EQ(decoded->width, 56) << file.path();
    EXPECT_EQ(decoded->height, 56) << file.path();
    ++rendered;
  }
  // A folder with few or no files would pass the loop without proving anything, so a least number
  // is asked for.
  EXPECT_GT(rendered, 10);
}

// --- Caps --------------------------------------------------------------

struct CapCase {
  std::string name;
  std::string bytes;
  ImageLimits limits;
  ImageErrorCode code;
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

// Lengthens the bytes with zeros. A size below the current one would cut them instead, so callers
// pass larger sizes only.
std::string padded(std::string bytes, std::size_t size) {
  bytes.resize(size, '\0');
  return bytes;
}

// TooLarge is about the sides a header claims, TooManyBytes about the length of the input. The
// header-only PNGs have no pixel data to read, so getting TooLarge and not Damaged shows that the
// sides are judged first. The padded SVG holds zero bytes, which are a reason for Refused further
// down, so TooManyBytes there shows that the length is judged before the text.
std::vector<CapCase> cap_cases() {
  const std::string png = testing::make_png(2, 2, quadrants);
  const std::string jpeg = testing::make_jpeg(8, 8, halves);
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"/>)";
  return {
      {"png-header-30000", testing::png_header_only(30000, 30000), kPictureLimits, ImageErrorCode::TooLarge},
      {"png-one-column-over", testing::png_header_only(4097, 1), kPictureLimits, ImageErrorCode::TooLarge},
      {"png-icon-over-1024", testing::make_png(1025, 1, quadrants), kIconLimits, ImageErrorCode::TooLarge},
      {"jpeg-header-30000", testing::with_jpeg_size(jpeg, 30000, 30000), kPictureLimits, ImageErrorCode::TooLarge},
      {"jpeg-icon-over-1024", testing::with_jpeg_size(jpeg, 8, 1025), kIconLimits, ImageErrorCode::TooLarge},
      {"png-one-byte-over", padded(png, kMaxImageBytes + 1), kPictureLimits, ImageErrorCode::TooManyBytes},
      {"jpeg-one-byte-over", padded(jpeg, kMaxImageBytes + 1), kPictureLimits, ImageErrorCode::TooManyBytes},
      {"svg-one-byte-over", padded(svg, kMaxImageBytes + 1), kIconLimits, ImageErrorCode::TooManyBytes},
  };
}

class RefusesOverTheCaps : public ::testing::TestWithParam<CapCase> {};

TEST_P(RefusesOverTheCaps, BeforeDecoding) {
  const CapCase& c = GetParam();
  // The box is far below the caps on purpose. Wanting a small result does not excuse a large
  // source, because the cap applies to the sides in the file.
  const auto decoded = decode_image(c.bytes, c.limits, 16, 16);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().code, c.code) << decoded.error().text();
}

INSTANTIATE_TEST_SUITE_P(Caps, RefusesOverTheCaps, ::testing::ValuesIn(cap_cases()), case_name);

TEST(ImageCaps, AreInclusive) {
  // 16 MiB exactly: the bytes after the PNG's end are never read.
  const auto png = decode_image(padded(testing::make_png(2, 2, quadrants), kMaxImageBytes), kPictureLimits, 0, 0);
  // A cap is the last value accepted: this input has exactly kMaxImageBytes bytes, and one more is
  // refused in the cases above.
  EXPECT_TRUE(png) << png.error().text();
  const auto icon = decode_image(testing::make_png(1024, 1, quadrants), kIconLimits, 0, 0);
  ASSERT_TRUE(icon) << icon.error().text();
  EXPECT_EQ(icon->width, 1024);
  const auto picture = decode_image(testing::make_png(1025, 1, quadrants), kPictureLimits, 0, 0);
  // The same 1025 columns are TooLarge for an icon, so the limit comes from the argument and not
  // from the format.
  EXPECT_TRUE(picture);
  // An SVG box beyond the cap is rendered at the cap.
  const auto svg =
      decode_image(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2 1"/>)", kIconLimits, 5000, 5000);
  ASSERT_TRUE(svg) << svg.error().text();
  // The box is brought down to 1024 x 1024 first and the 2 to 1 drawing is then fitted into it,
  // which gives 1024 x 512. A vector has no pixel size of its own to refuse.
  EXPECT_EQ(svg->width, 1024);
  EXPECT_EQ(svg->height, 512);
}

#if QO_COUNTS_ALLOCATIONS
// What the calling thread has allocated beyond its start, and the most of it
// at once, from every library (AddressSanitizer owns malloc).
thread_local bool counting = false;
// May fall below zero while counting, when a block from before the count is freed during it. That
// is why the peak is kept as a separate figure.
thread_local long long live_bytes = 0;
thread_local long long peak_bytes = 0;

// Runs inside every allocation of the process, on whichever thread makes it. It must not allocate,
// as that would call it again, and it touches only thread-local numbers, so it needs no lock.
void on_malloc(const volatile void*, std::size_t size) {
  if (!counting) return;
  live_bytes += static_cast<long long>(size);
  peak_bytes = std::max(peak_bytes, live_bytes);
}
void on_free(const volatile void* pointer) {
  // Takes off the size the sanitizer recorded for the block. Blocks allocated before counting
  // began are taken off as well.
  if (counting && pointer != nullptr) live_bytes -= static_cast<long long>(__sanitizer_get_allocated_size(pointer));
}

// Runs the work on the calling thread and returns the most bytes it held at once. Memory taken by
// other threads is not seen, so the figure is complete only for work that stays on this thread.
long long peak_allocation_of(const std::function<void()>& work) {
  // A function-local static installs the hooks on the first call only. They stay in place for the
  // rest of the process and do nothing while counting is false.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  EXPECT_TRUE(installed);
  live_bytes = peak_bytes = 0;
  counting = true;
  work();
  // Switched off right after the work, so that what GoogleTest allocates between measurements is
  // not added.
  counting = false;
  return peak_bytes;
}
#endif

TEST(ImageCaps, HugeHeadersAreRefusedWithoutAllocatingTheirPixels) {
#if QO_COUNTS_ALLOCATIONS
  // Both inputs are made before measuring, because building them allocates memory too and would be
  // charged to the decoders.
  const std::string png = testing::png_header_only(30000, 30000);
  const std::string jpeg = testing::with_jpeg_size(testing::make_jpeg(8, 8, halves), 30000, 30000);
  // The format's own decoder is called, not decode_image, so each figure belongs to a single
  // library.
  long long png_peak = peak_allocation_of([&] { EXPECT_FALSE(decode_png(png, kPictureLimits)); });
  long long jpeg_peak = peak_allocation_of([&] { EXPECT_FALSE(decode_jpeg(jpeg, kPictureLimits)); });
  // libpng's and libjpeg's own state is some tens of KiB; one row alone
  // would be 120,000 bytes and the pixels 3.6 GB.
  EXPECT_LT(png_peak, 100'000);
  // The bound lies below the 120,000 bytes of a single row, so even a decoder that took just one
  // row buffer before checking the size would fail.
  EXPECT_LT(jpeg_peak, 100'000);
  // The counter sees a real decode's pixels.
  const std::string real = testing::make_png(512, 512, quadrants);
  // Without this, hooks that counted nothing would report 0 and pass both bounds above. Here 512 x
  // 512 x 4 is 1,048,576 bytes, and the decode has to go past that.
  EXPECT_GT(peak_allocation_of([&] { EXPECT_TRUE(decode_png(real, kPictureLimits)); }), 512 * 512 * 4);
#else
  GTEST_SKIP() << "allocations are counted under AddressSanitizer only";
#endif
}

// --- Decoded at the drawn size ------------------------------------------

struct DrawnSizeCase {
  std::string name;
  std::function<std::string()> bytes;  // made only when the case runs
  int box_width;
  int box_height;
  int width;
  int height;
  std::vector<Probe> probes;
};

void PrintTo(const DrawnSizeCase& c, std::ostream* os) { *os << c.name; }

// Takes the width so that the edge is in the middle at any size. The probes can then stay near the
// left and right borders, well clear of the pixels that filtering mixes.
std::uint32_t left_red_right_blue(int x, int, int width) { return x < width / 2 ? 0xE02020FF : 0x2020E0FF; }

// The largest picture allowed, made once for the tests that need it.
const std::string& jpeg_4096() {
  // Encoded on first use and kept until the process ends, so a run that filters out these tests
  // does not pay for it. The drawn-size case receives a copy, since its function returns by value.
  static const std::string jpeg =
      testing::make_jpeg(4096, 4096, [](int x, int y) { return left_red_right_blue(x, y, 4096); });
  return jpeg;
}

// The expected sizes follow from the smaller of the two scales: 4096 x 2048 in 64 x 64 is scaled
// by 1/64 to 64 x 32, and 1000 x 500 in 100 x 100 by 1/10 to 100 x 50. A box larger than the
// picture, or one of 0 x 0, leaves the size alone.
std::vector<DrawnSizeCase> drawn_size_cases() {
  const auto jpeg = [](int w, int h) {
    // Sizes are captured by value because the closure outlives this call: it runs later, inside
    // the test.
    return [w, h] { return testing::make_jpeg(w, h, [w](int x, int y) { return left_red_right_blue(x, y, w); }); };
  };
  const auto png = [](int w, int h) {
    return [w, h] { return testing::make_png(w, h, [w](int x, int y) { return left_red_right_blue(x, y, w); }); };
  };
  // For the 1000 x 600 JPEG, 2/8 would give 250 x 150, short of the 300 x 180 wanted, and 3/8
  // gives 375 x 225. The decoder takes the smallest eighth that still covers the target, and the
  // rest is filtered away.
  return {
      {"jpeg-4096-at-64", jpeg_4096, 64, 64, 64, 64, {{4, 32, 0xE02020FF}, {60, 32, 0x2020E0FF}}},
      {"jpeg-wide-fits-the-box", jpeg(4096, 2048), 64, 64, 64, 32, {{4, 16, 0xE02020FF}, {60, 16, 0x2020E0FF}}},
      // Between two eighths: decoded at 3/8, then filtered to the box.
      {"jpeg-1000-at-300", jpeg(1000, 600), 300, 300, 300, 180, {{10, 90, 0xE02020FF}, {290, 90, 0x2020E0FF}}},
      {"jpeg-never-enlarged", jpeg(300, 200), 1000, 1000, 300, 200, {{10, 100, 0xE02020FF}}},
      {"png-1000-at-100", png(1000, 500), 100, 100, 100, 50, {{10, 25, 0xE02020FF}, {90, 25, 0x2020E0FF}}},
      {"png-never-enlarged", png(40, 30), 400, 400, 40, 30, {{2, 2, 0xE02020FF}}},
      {"png-no-box-keeps-its-size", png(40, 30), 0, 0, 40, 30, {{38, 2, 0x2020E0FF}}},
  };
}

class DecodesAtTheDrawnSize : public ::testing::TestWithParam<DrawnSizeCase> {};

TEST_P(DecodesAtTheDrawnSize, HoldingNoMoreThanItsPixels) {
  const DrawnSizeCase& c = GetParam();
  const auto decoded = decode_image(c.bytes(), kPictureLimits, c.box_width, c.box_height);
  ASSERT_TRUE(decoded) << decoded.error().text();
  // Also checks that the buffer is exactly width x height x 4 bytes of the fitted size, so a
  // picture kept at its source size with only its numbers changed would fail.
  expect_pixels(*decoded, c.width, c.height, c.probes, 12);
  // The result remembers the width of the source beside its own, so a caller can tell that it was
  // shrunk.
  EXPECT_GT(decoded->source_width, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DecodesAtTheDrawnSize, ::testing::ValuesIn(drawn_size_cases()), case_name);

TEST(ImageShrinking, AveragesTheAreaUnderEachPixelWeightedByAlpha) {
  // Pixels take the way through a real PNG, which is lossless, so the shrinking starts from
  // exactly the colours given. The check is EXPECT because GoogleTest's ASSERT cannot be used in a
  // function that returns a value.
  const auto image_of = [](int width, int height, const testing::PixelAt& pixel) {
    const std::string png = testing::make_png(width, height, pixel);
    auto decoded = decode_png(png, kPictureLimits);
    EXPECT_TRUE(decoded);
    return std::move(*decoded);
  };
  // A one-pixel checkerboard is grey, not black or white as picking would give.
  const DecodedImage checks =
      shrink_image(image_of(64, 64, [](int x, int y) { return (x + y) % 2 == 0 ? 0xFFFFFFFFu : 0x000000FFu; }),
                   {32, 32});
  // Each output pixel covers 2 x 2 source pixels, two white and two black: 510 / 4 is 127.5,
  // rounded up to 128, or 0x80.
  EXPECT_EQ(rgba_at(checks.rgba, 32, 5, 7), 0x808080FFu);
  // Transparent black lends no colour: red at half alpha, not a dark red.
  const DecodedImage holes =
      shrink_image(image_of(64, 8, [](int x, int) { return x % 2 == 0 ? 0xFF0000FFu : 0x00000000u; }), {32, 4});
  // Each output pixel covers two opaque red pixels and two empty ones. Alpha averages to 127.5 and
  // rounds to 0x80, while red is weighted by alpha and stays 0xFF. A plain average would have
  // halved the red as well.
  EXPECT_EQ(rgba_at(holes.rgba, 32, 10, 2), 0xFF000080u);
  // Three to two: each output pixel takes one and a half source pixels.
  const auto greys = [](int x, int) { return 0x000000FFu | (static_cast<std::uint32_t>(x * 90) << 24); };
  const DecodedImage thirds = shrink_image(image_of(3, 1, greys), {2, 1});
  EXPECT_EQ(rgba_at(thirds.rgba, 2, 0, 0), 0x1E0000FFu);  // (0 + 90 / 2) / 1.5 = 30
  EXPECT_EQ(rgba_at(thirds.rgba, 2, 1, 0), 0x960000FFu);  // (90 / 2 + 180) / 1.5 = 150
  // Shrinking keeps the width from before it, not the 2 of the result.
  EXPECT_EQ(thirds.source_width, 3);
}

TEST(ImageShrinking, FittedSizesKeepTheAspectAndNeverGrow) {
  // The scale is 64 / 4096, so the height is 3000 / 64 = 46.875, rounded to 47.
  EXPECT_EQ(fitted_size(4096, 3000, 64, 64), (PixelSize{64, 47}));
  EXPECT_EQ(fitted_size(3000, 4096, 64, 64), (PixelSize{47, 64}));
  // The width would be 10 x 64 / 4000 = 0.16. A side never falls to 0, as that would leave a
  // picture without pixels.
  EXPECT_EQ(fitted_size(10, 4000, 64, 64), (PixelSize{1, 64}));
  EXPECT_EQ(fitted_size(40, 30, 400, 400), (PixelSize{40, 30}));
  // A box side of 0 means that there is no box, even when the other side is set.
  EXPECT_EQ(fitted_size(40, 30, 0, 400), (PixelSize{40, 30}));
  // A size the fitting gave fits to itself again.
  EXPECT_EQ(fitted_size(4096, 3000, 64, 47), (PixelSize{64, 47}));
}

TEST(ImageCaps, ALargeJpegDrawnSmallIsNeverDecodedAtItsFullSize) {
#if QO_COUNTS_ALLOCATIONS
  // Fetched before measuring, since this may be the call that encodes it.
  const std::string& jpeg = jpeg_4096();
  // At one eighth the picture is 512 x 512, 1 MiB; at full size 64 MiB.
  const long long peak = peak_allocation_of([&] {
    const auto decoded = decode_jpeg(jpeg, kPictureLimits, 64, 64);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 64);
  });
  // 4 << 20 is 4 MiB. That leaves room for the 1 MiB picture at one eighth, its shrunk copy and
  // the library's own state, yet is far below the 64 MiB of a full decode.
  EXPECT_LT(peak, 4 << 20);
#else
  GTEST_SKIP() << "allocations are counted under AddressSanitizer only";
#endif
}

// --- Damaged input -----------------------------------------------------

struct DamagedCase {
  std::string name;
  std::string bytes;
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

// Keeps the leading part of the bytes, rounded down to a whole byte. The fraction has to lie
// between 0 and 1.
std::string cut(std::string bytes, double fraction) {
  bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction));
  return bytes;
}

// Changes one byte, counted back from the end with 1 as the last, so from_end runs from 1 to the
// size. The mask is not zero, so the byte differs afterwards whatever it was.
std::string flipped(std::string bytes, std::size_t from_end) {
  bytes[bytes.size() - from_end] = static_cast<char>(bytes[bytes.size() - from_end] ^ 0x5A);
  return bytes;
}

// Opaque pixels with no pattern to compress. The files stay long enough for a cut at 60 percent to
// land in the picture data and not in the headers.
std::uint32_t noise(int x, int y) { return (static_cast<std::uint32_t>(x * 7919 + y * 104729) * 2654435761u) | 0xFF; }

// Each input keeps enough of its beginning to be recognised, otherwise the answer would be
// UnknownFormat. Twenty bytes of PNG are the 8-byte signature, the chunk's length and type, and
// the width, but not the height. Thirty bytes from the end of the PNG lies before the closing
// chunk and the checksum ahead of it, so the data no longer matches that checksum. The HTML passes
// for markup and fails later, as it has no svg root.
std::vector<DamagedCase> damaged_cases() {
  const std::string png = testing::make_png(64, 64, noise);
  const std::string jpeg = testing::make_jpeg(64, 64, noise);
  return {
      {"png-cut-in-its-data", cut(png, 0.6)},
      {"png-cut-in-its-header", png.substr(0, 20)},
      {"png-checksum-broken", flipped(png, 30)},
      {"png-signature-only", png.substr(0, 8)},
      {"jpeg-cut-in-its-data", cut(jpeg, 0.6)},
      {"jpeg-cut-in-its-header", jpeg.substr(0, 40)},
      {"jpeg-marker-only", jpeg.substr(0, 3)},
      {"jpeg-data-overwritten",
       [&] {
         std::string j = jpeg;
         // In compressed JPEG data 0xFF announces a marker, so a run of 64 in the middle breaks
         // the stream while headers and length stay as they were.
         for (std::size_t i = j.size() / 2; i < j.size() / 2 + 64; ++i) j[i] = static_cast<char>(0xFF);
         return j;
       }()},
      {"svg-unclosed", R"(<svg xmlns="http://www.w3.org/2000/svg"><rect)"},
      {"svg-not-svg", "<html><body/></html>"},
  };
}

class FailsCleanlyOnDamage : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(FailsCleanlyOnDamage, WithTheDecodersWords) {
  const auto decoded = decode_image(GetParam().bytes, kPictureLimits, 16, 16);
  // A picture with its missing part left blank or grey would count as a success here, so a partial
  // decode has to be reported as an error.
  ASSERT_FALSE(decoded) << decoded->width << "x" << decoded->height;
  EXPECT_EQ(decoded.error().code, ImageErrorCode::Damaged);
  EXPECT_FALSE(decoded.error().text().empty());
}

INSTANTIATE_TEST_SUITE_P(Damage, FailsCleanlyOnDamage, ::testing::ValuesIn(damaged_cases()), case_name);

// --- SVG that points outside itself ---------------------------------------

class SvgReferences : public ::testing::Test {
 protected:
  // Puts a real red picture in a temporary home before each test. The references name a file that
  // exists, so a blank result cannot be put down to a missing one.
  void SetUp() override {
    folder_ = home_.path() / "pictures";
    std::filesystem::create_directories(folder_);
    // The stream is a temporary and closes at the end of the statement, so the file is complete on
    // disk before the test reads it.
    std::ofstream(folder_ / "red.png", std::ios::binary)
        << testing::make_png(10, 10, [](int, int) { return 0xFF0000FFu; });
  }

  // Green on the left half; the right half is only the referenced picture.
  std::string document(const std::string& reference) const {
    // Declares the xlink prefix as well, since some references use it. Nothing here paints the
    // right half, so a pixel there stays fully transparent unless the reference was followed.
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 20 10">)"
           R"(<rect width="10" height="10" fill="#00ff00"/>)" +
           reference + "</svg>";
  }

  // Owns the temporary directory, and folder_ is a path inside it that is valid only after SetUp.
  qo::testing::TempHome home_;
  std::filesystem::path folder_;
};

TEST_F(SvgReferences, DrawWithoutTheFilesTheyName) {
  const std::string absolute = (folder_ / "red.png").string();
  // The same file named as a URL, as a bare absolute path, by its relative name and as a paint in
  // another document, with both forms of href.
  const std::vector<std::string> references = {
      R"(<image href="file://)" + absolute + R"(" x="10" y="0" width="10" height="10"/>)",
      R"(<image xlink:href="file://)" + absolute + R"(" x="10" y="0" width="10" height="10"/>)",
      R"(<image xlink:href=")" + absolute + R"(" x="10" y="0" width="10" height="10"/>)",
      R"(<image xlink:href="red.png" x="10" y="0" width="10" height="10"/>)",
      R"x(<rect x="10" width="10" height="10" fill="url(file://)x" + absolute + R"x(#p)"/>)x",
  };
  for (const std::string& reference : references) {
    const std::string svg = document(reference);
    // The box has the size of the viewBox, so one unit is one pixel: (4, 5) falls in the green
    // half and (15, 5) in the middle of the picture's place.
    const auto decoded = decode_image(svg, kIconLimits, 20, 10);
    ASSERT_TRUE(decoded) << reference << ": " << decoded.error().text();
    EXPECT_EQ(rgba_at(decoded->rgba, 20, 4, 5), 0x00FF00FFu) << reference;
    // The decode succeeds and the place stays empty. An outside reference is skipped and not
    // treated as an error, unlike the embedded data in the next test.
    EXPECT_EQ(rgba_at(decoded->rgba, 20, 15, 5), 0x00000000u) << reference;

    // The control: with the folder as its base, librsvg does load the file
    // (the relative name at least), so the reference itself is sound.
    if (reference.find("\"red.png\"") == std::string::npos) continue;
    // Saved beside red.png, because librsvg resolves a relative name against the location of the
    // document it was opened from.
    const auto file = folder_ / "icon.svg";
    std::ofstream(file, std::ios::binary) << svg;
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_file(file.c_str(), &error);
    // The message is read only when the assertion fails, and in that case librsvg has set the
    // error.
    ASSERT_NE(handle, nullptr) << error->message;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 10);
    cairo_t* context = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, 20, 10};
    EXPECT_TRUE(rsvg_handle_render_document(handle, context, &viewport, nullptr));
    // Cairo may hold back drawing, so the surface has to be flushed before its memory is read
    // directly.
    cairo_surface_flush(surface);
    // The stride is in bytes and may be longer than 20 pixels, so row 5 is found on the byte
    // pointer before the cast to 32-bit pixels.
    const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                             5 * cairo_image_surface_get_stride(surface));
    // Cairo stores each pixel as a native 0xAARRGGBB word with premultiplied alpha, so opaque red
    // is 0xFFFF0000 here and 0xFF0000FF in the decoder's order.
    EXPECT_EQ(row[15], 0xFFFF0000u) << "librsvg did not load the picture even with a base";
    cairo_destroy(context);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
  }
}

TEST_F(SvgReferences, EmbeddedDataAndWhatCouldHideItAreRefused) {
  const std::string red_png = testing::make_png(10, 10, [](int, int) { return 0xFF0000FFu; });
  std::string base64;
  {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < red_png.size(); i += 3) {
      // The cast to unsigned char matters where char is signed: a byte such as 0x89 would
      // otherwise be widened with ones and spoil the bits above it.
      std::uint32_t n = static_cast<unsigned char>(red_png[i]) << 16;
      if (i + 1 < red_png.size()) n |= static_cast<unsigned char>(red_png[i + 1]) << 8;
      if (i + 2 < red_png.size()) n |= static_cast<unsigned char>(red_png[i + 2]);
      // Three bytes make 24 bits, written as four digits of 6 bits each. A last group of one byte
      // gives two digits and two equals signs, and one of two bytes gives three digits and one
      // sign.
      base64 += kDigits[(n >> 18) & 63];
      base64 += kDigits[(n >> 12) & 63];
      base64 += i + 1 < red_png.size() ? kDigits[(n >> 6) & 63] : '=';
      base64 += i + 2 < red_png.size() ? kDigits[n & 63] : '=';
    }
  }
  const std::string data_image =
      R"(<image href="data:image/png;base64,)" + base64 + R"(" x="10" width="10" height="10"/>)";
  // The data scheme written plainly, in capitals, with a character reference for its d, with a tab
  // inside it and with a CSS escape for its a. Then come things that change how text is read: an
  // entity declaration, xml:base, another encoding and a zero byte. That last one is joined from a
  // std::string, since a plain literal would end at the zero.
  const std::vector<std::string> refused = {
      document(data_image),
      document(R"(<image href="DATA:image/png;base64,)" + base64 + R"(" x="10" width="10" height="10"/>)"),
      document(R"(<image href="&#100;ata:image/png;base64,)" + base64 + R"(" x="10" width="10" height="10"/>)"),
      document("<style>rect { fill: url(\"da\tta:image/svg+xml,x#p\") }</style>"),
      document(R"(<style>rect { fill: url(d\61ta:x) }</style>)"),
      R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY e "x">]>)" + document(""),
      document(R"(<g xml:base="file:///"><image href="etc/x.png" width="1" height="1"/></g>)"),
      R"(<?xml version="1.0" encoding="UTF-16"?>)" + document(""),
      std::string(R"(<svg xmlns="http://www.w3.org/2000/svg">)") + '\0' + "</svg>",
  };
  for (const std::string& svg : refused) {
    const auto decoded = decode_image(svg, kIconLimits, 20, 10);
    ASSERT_FALSE(decoded) << svg.substr(0, 200);
    // The code must be Refused, not Damaged: most of these are documents librsvg could read, and
    // the verdict comes from their text.
    EXPECT_EQ(decoded.error().code, ImageErrorCode::Refused) << svg.substr(0, 200);
  }
  // Left alone, librsvg draws the embedded picture: what the refusal keeps out.
  const std::string svg = document(data_image);
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), nullptr);
  ASSERT_NE(handle, nullptr);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 10);
  cairo_t* context = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, 20, 10};
  EXPECT_TRUE(rsvg_handle_render_document(handle, context, &viewport, nullptr));
  cairo_surface_flush(surface);
  const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                           5 * cairo_image_surface_get_stride(surface));
  // Red in the right half shows that the base64 above is well formed and the picture really is
  // drawable, so the refusal is not caused by a broken sample.
  EXPECT_EQ(row[15], 0xFFFF0000u);
  cairo_destroy(context);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  // The plain character references an icon needs stay allowed.
  EXPECT_TRUE(check_svg_text(document(R"(<text>&lt;&amp;&gt;</text>)")));
}

// --- SVG that copies itself ----------------------------------------------

struct CopiesCase {
  std::string name;
  std::string body;  // inside the <svg> element
  // Either the exact number of copies or the code the count must fail with. The test looks at
  // which of the two is held to choose its checks.
  Expected<std::uint64_t, ImageErrorCode> copies;
};

void PrintTo(const CopiesCase& c, std::ostream* os) { *os << c.name; }

// Wraps a body in a root that declares both namespaces, so that cases can write href or
// xlink:href.
std::string svg_around(const std::string& body) {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 10">)" +
         body + "</svg>";
}

// Drawing an element through a reference costs one for it, one for each element below it and
// whatever those refer to in turn. What is drawn in its own place costs nothing, so the totals are
// copies beyond the document itself.
std::vector<CopiesCase> copies_cases() {
  const std::string rect = R"(<defs><rect id="r" width="1" height="1"/></defs>)";
  // In copies-of-copies, the two uses inside the group cost 1 each. The use of the group then
  // costs 5: the group, its two uses and the two rects these draw. In
  // a-filter-image-copies-its-target, the feImage costs the 3 elements of the group, and applying
  // the filter costs 5: the filter, the feImage and those 3 again.
  return {
      {"one-rect-used-three-times", rect + R"(<use href="#r"/><use href="#r"/><use xlink:href="#r"/>)", 3},
      {"a-group-and-its-children", R"(<g id="g"><rect width="1" height="1"/><circle r="1"/></g><use href="#g"/>)", 3},
      {"both-href-forms-count-once", rect + R"(<use href="#r" xlink:href="#r"/>)", 1},
      {"any-prefix-for-xlink",
       rect + R"(<g xmlns:q="http://www.w3.org/1999/xlink"><use q:href="#r"/></g>)", 1},
      {"copies-of-copies", rect + R"(<g id="two"><use href="#r"/><use href="#r"/></g><use href="#two"/>)", 2 + 5},
      {"a-repeated-id-counts-its-larger-element",
       R"(<rect id="d" width="1" height="1"/><g id="d"><rect/><rect/><rect/></g><use href="#d"/>)", 4},
      {"a-name-after-white-space", rect + R"(<use href="  #r"/><use href="#r "/>)", 2},
      // Another document loads nothing without a base; a name of this one
      // after it is counted all the same, on the safe side.
      {"another-document-counts-as-this-one", rect + R"(<use href="other.svg#r"/>)", 1},
      {"a-name-nowhere-copies-nothing", R"(<use href="other.svg#q"/><use href="#missing"/><use href="r"/>)", 0},
      {"the-nested-document-stops-past-the-limit", "", kMaxSvgUseCopies + 1},
      {"a-use-inside-its-own-target", R"(<g id="a"><use href="#a"/></g>)", fail(ImageErrorCode::Refused)},
      {"two-uses-naming-each-other", R"(<use id="a" href="#b"/><use id="b" href="#a"/>)",
       fail(ImageErrorCode::Refused)},
      {"a-pattern-is-drawn-for-each-paint",
       R"x(<pattern id="p"><rect/><rect/></pattern><rect fill="url(#p)"/><rect style="stroke: url( '#p' )"/>)x", 3 + 3},
      {"paints-pass-to-painted-descendants",
       R"x(<pattern id="p"><rect/></pattern><g fill="url(#p)"><rect/><circle r="1"/><g/></g>)x", 2 + 2},
      {"a-copy-takes-the-paint-of-its-use",
       R"x(<pattern id="p"><rect/></pattern><g id="g"><rect/><rect/></g><use href="#g" fill="url(#p)"/>)x", 3 + 3 * 2},
      {"a-marker-at-every-vertex-counted-on-the-safe-side",
       R"x(<marker id="m"><circle r="1"/></marker><path d="M0 0L1 1L2 2" marker-mid="url(#m)"/>)x", 10 * 2},
      {"markers-by-their-shorthand-on-a-polyline",
       R"x(<marker id="m"><circle r="1"/></marker><g style="marker:url(#m)"><polyline points="0,0 1,1"/></g>)x",
       3 * 5 * 2},
      {"clip-mask-and-filter-each-once",
       R"x(<clipPath id="c"><rect/></clipPath><mask id="k"><rect/></mask><filter id="f"><feFlood/></filter>)x"
       R"x(<rect clip-path="url(#c)" mask="url(#k)" filter="url(#f)"/>)x",
       2 + 2 + 2},
      {"a-filter-image-copies-its-target",
       R"x(<g id="g"><rect/><rect/></g><filter id="f"><feImage href="#g"/></filter><rect filter="url(#f)"/>)x", 3 + 5},
      {"a-gradient-draws-nothing",
       R"x(<linearGradient id="l"><stop/></linearGradient><rect fill="url(#l)"/>)x"
       R"x(<style>rect{fill:url(#l)}</style>)x",
       0},
      {"a-pattern-inside-a-pattern",
       R"x(<pattern id="a"><rect/></pattern><pattern id="b"><rect fill="url(#a)"/></pattern><rect fill="url(#b)"/>)x",
       fail(ImageErrorCode::Refused)},
      {"a-mask-inside-a-mask",
       R"x(<mask id="a"><rect/></mask><mask id="b"><g><rect mask="url(#a)"/></g></mask><rect mask="url(#b)"/>)x",
       fail(ImageErrorCode::Refused)},
      {"a-pattern-filling-itself", R"x(<pattern id="p"><rect fill="url(#p)"/></pattern>)x",
       fail(ImageErrorCode::Refused)},
      {"a-style-sheet-naming-a-pattern", R"x(<pattern id="p"><rect/></pattern><style>.a{fill:url(#p)}</style>)x",
       fail(ImageErrorCode::Refused)},
  };
}

class CountsSvgUseCopies : public ::testing::TestWithParam<CopiesCase> {};

TEST_P(CountsSvgUseCopies, ThroughEveryReference) {
  const CopiesCase& c = GetParam();
  // An empty body stands for the nested document, which is a whole file and must not be wrapped a
  // second time. Its count stops at one past the limit and is not carried to the end, as its
  // expected value shows.
  const std::string svg = c.body.empty() ? testing::nested_use_svg(5, 10) : svg_around(c.body);
  const auto copies = count_svg_use_copies(svg);
  if (c.copies) {
    ASSERT_TRUE(copies) << copies.error().text();
    EXPECT_EQ(*copies, *c.copies);
  } else {
    ASSERT_FALSE(copies) << *copies;
    EXPECT_EQ(copies.error().code, c.copies.error());
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, CountsSvgUseCopies, ::testing::ValuesIn(copies_cases()), case_name);

TEST(SvgUseCopies, ANestedDocumentIsRefusedBeforeItIsRendered) {
  const std::string svg = testing::nested_use_svg(5, 10);
  // Small enough that the cap on bytes cannot be what turns it away.
  EXPECT_LT(svg.size(), 1'200u);
  // Refused at both sizes, so the verdict depends on the document and not on how large it is
  // drawn.
  for (const int side : {64, 1024}) {
    // librsvg spends seconds at 64 pixels and a minute at 1024 on it.
    const auto start = std::chrono::steady_clock::now();
    const auto decoded = decode_image(svg, kIconLimits, side, side);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(decoded) << side;
    EXPECT_EQ(decoded.error().code, ImageErrorCode::Refused) << side;
    // Refused has several causes, so the message is checked to make sure that the copies were the
    // reason here.
    EXPECT_NE(decoded.error().text().find("copied by <use>"), std::string::npos) << decoded.error().text();
    EXPECT_LT(took, std::chrono::seconds(1)) << side;
  }
}

// Six levels of ten references, each level drawing the one below through
// the kind named; librsvg takes minutes over most at 512 x 512.
std::string nested_reference_svg(std::string_view kind) {
  // Level 0 is the plain rect n0, and each level above it is an element of the given kind, up to
  // n6.
  const auto name = [](int level) { return "n" + std::to_string(level); };
  // One hundred points on a 10 by 10 grid, row by row: i = 37 adds L7 3. The 98 points between the
  // first and the last each get a marker-mid.
  const std::string vertices = [] {
    std::string d = "M0 0";
    for (int i = 1; i < 100; ++i) d += " L" + std::to_string(i % 10) + " " + std::to_string(i / 10);
    return d;
  }();
  std::string body = R"(<defs><rect id="n0" width="10" height="10" fill="#f00" fill-opacity="0.5"/>)";
  for (int level = 1; level <= 6; ++level) {
    const std::string below = "url(#" + name(level - 1) + ")";
    std::string content;
    for (int i = 0; i < 10; ++i) {
      if (kind == "pattern") content += R"(<rect width="10" height="10" fill=")" + below + R"("/>)";
      if (kind == "mask") content += R"(<rect width="10" height="10" fill="#fff" mask=")" + below + R"("/>)";
      if (kind == "clip-path") content += R"(<rect width="10" height="10" clip-path=")" + below + R"("/>)";
      if (kind == "filter") {
        // A feImage names an element to draw, not a filter. Each level therefore also has a group,
        // g1 to g6, whose rect applies that level's filter, and the next level draws that group.
        // Level 1 has no group below it and takes n0 directly.
        content += R"(<feImage href="#)" + (level == 1 ? name(0) : "g" + name(level - 1)) + R"("/>)";
      }
    }
    // One path is enough here, as its vertices do the repeating that ten elements do for the other
    // kinds.
    if (kind == "marker") {
      content = R"(<path fill="none" stroke="#000" d=")" + vertices + R"(" marker-mid=")" + below + R"("/>)";
    }
    // The property is spelled clip-path but the element is clipPath. The other kinds have one name
    // for both.
    const std::string element = kind == "clip-path" ? "clipPath" : std::string(kind);
    // A pattern with no width and height of its own has an empty tile and paints nothing, so it is
    // given one the size of the shapes it fills.
    const std::string tile = kind == "pattern" ? R"( width="10" height="10" patternUnits="userSpaceOnUse")" : "";
    body += "<" + element + " id=\"" + name(level) + "\"" + tile + ">" + content + "</" + element + ">";
    if (kind == "filter") {
      body += R"(<g id="g)" + name(level) + R"("><rect width="10" height="10" filter="url(#)" + name(level) +
              R"x()"/></g>)x";
    }
  }
  body += "</defs>";
  // Stands outside the defs and is the only thing drawn in its own place. It starts the chain at
  // n6, and ten references on each of six levels lead to a million drawings of n0.
  const std::string top = kind == "marker" ? R"(<path d=")" + vertices + R"x(" marker-mid="url(#n6)"/>)x"
                          : kind == "pattern" ? R"x(<rect width="10" height="10" fill="url(#n6)"/>)x"
                                               : R"(<rect width="10" height="10" )" + std::string(kind) +
                                                     R"x(="url(#n6)"/>)x";
  return svg_around(body + top);
}

TEST(SvgReferenceCopies, NestedReferencesOfEachKindAreRefusedBeforeTheyAreRendered) {
  // Each kind is reached through a different property, so each needs its own way into the count
  // and one left out would show here.
  for (const std::string_view kind : {"pattern", "mask", "marker", "clip-path", "filter"}) {
    const std::string svg = nested_reference_svg(kind);
    EXPECT_LT(svg.size(), 5'000u) << kind;
    const auto start = std::chrono::steady_clock::now();
    const auto decoded = decode_image(svg, kIconLimits, 512, 512);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(decoded) << kind;
    EXPECT_EQ(decoded.error().code, ImageErrorCode::Refused) << kind << ": " << decoded.error().text();
    EXPECT_LT(took, std::chrono::seconds(1)) << kind;
  }
}

// Every element holding the one id and every `<use>` naming it: the id's
// cost is counted once, not once for each `<use>`.
TEST(SvgUseCopies, ManyUsesOfARepeatedIdAreCountedInLinearTime) {
  constexpr int kCount = 50'000;
  std::string body;
  // The two elements are 11 and 16 characters long, 27 together, so 28 for each round avoids
  // growing the string.
  body.reserve(kCount * 28);
  for (int i = 0; i < kCount; ++i) body += "<g id='a'/>";
  for (int i = 0; i < kCount; ++i) body += "<use href='#a'/>";
  const std::string svg = svg_around(body);
  const auto start = std::chrono::steady_clock::now();
  const auto copies = count_svg_use_copies(svg);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(copies) << copies.error().text();
  // Going past the limit is still a value and not an error: the count only reports, and refusing
  // is left to the decode.
  EXPECT_GT(*copies, kMaxSvgUseCopies);
  // About 1.4 s under the sanitizers here; the quadratic count took more than
  // 100 s, so the bound leaves a loaded machine plenty of room.
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(SvgUseCopies, ManyCopiesAreDrawnOnlySmall) {
  std::string body = R"(<defs><rect id="r" width="10" height="10" fill="#00f"/></defs>)";
  // Each use covers the whole 10 x 10 viewBox, so every copy paints all the pixels of the result.
  for (int i = 0; i < 200; ++i) body += R"(<use href="#r"/>)";
  const std::string svg = svg_around(body);
  // At this size 200 copies paint 200 x 4,096 pixels, about 0.8 million. At 1024 it is about 210
  // million for the same document.
  const auto small = decode_image(svg, kIconLimits, 64, 64);
  ASSERT_TRUE(small) << small.error().text();
  EXPECT_EQ(rgba_at(small->rgba, 64, 32, 32), 0x0000FFFFu);
  // 200 copies over a million pixels each: refused at this size only.
  const auto large = decode_image(svg, kIconLimits, 1024, 1024);
  ASSERT_FALSE(large);
  // TooComplex depends on the size asked for, so the same icon may work when drawn smaller.
  // Refused in the nested tests holds at every size they try.
  EXPECT_EQ(large.error().code, ImageErrorCode::TooComplex);
}

}  // namespace
}  // namespace qo::ui
