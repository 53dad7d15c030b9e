/*
 * Exercises how menu entries are written, read back, named and recognised, and which data folder
 * they go under. Most tests walk a table of inputs and expected results, tracing the current row
 * so that a failure names it. Text from write_desktop_entry is compared with literal lines, read
 * back through desktop_entry_program, and given to outside readers: the desktop file validator and
 * gio. The built-in icons are decoded by a small PNG reader kept here, with zlib doing the
 * inflating and the checksums. The data folder test alone changes process-wide state, the system
 * root, which its fixture puts back.
 */
#include "native/install/desktop_entry.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/child_process.h"
#include "native/install/system_root.h"
#include "native/install/tests/entry_checks.h"
#include "testing/child_processes.h"
#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using qo::testing::read_file;
using qo::testing::TempDir;
using qo::testing::write_file;

// Sets three fields and leaves the others at their defaults, which lets a test make a product that
// has no row in the built-in tables.
core::ProfileProduct product_named(std::string_view id, std::string_view name, std::string_view category) {
  core::ProfileProduct product;
  product.id = id;
  product.name = name;
  product.category = category;
  return product;
}

TEST(QuoteExecPath, EscapesForBothReadersAndRefusesControlCharacters) {
  struct Case {
    const char* path;
    // Empty means the path must be refused, not written in some altered form.
    std::optional<std::string> quoted;
  };
  // Two layers of escaping apply in turn. For /a"b the Exec quoting first gives \" and the value
  // escaping then doubles that backslash, so two stand before the quote. A backslash in the path
  // becomes two, then four. A percent sign is doubled because a single one would start a field
  // code.
  const Case cases[] = {
      {"/opt/apps/Studio.AppImage", R"("/opt/apps/Studio.AppImage")"},
      {"/home/a b/x", R"("/home/a b/x")"},
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a$b", R"("/a\\$b")"},
      {"/a`b", R"("/a\\`b")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/%F", R"("/100%%/%%F")"},
      {"/caf\xc3\xa9/\xc2\xa0nbsp", "\"/caf\xc3\xa9/\xc2\xa0nbsp\""},  // U+00A0 is past the C1 controls
      {"/a\nb", std::nullopt},
      {"/a\tb", std::nullopt},
      {"/a\rb", std::nullopt},
      {"/a\x01", std::nullopt},
      {"/a\x1f", std::nullopt},
      {"/a\x7f", std::nullopt},
      {"/a\xc2\x85", std::nullopt},  // U+0085
      {"/a\xc2\x9f", std::nullopt},  // U+009F
      {"/a\xff", std::nullopt},      // not UTF-8
      {"/a\xc0\xaf", std::nullopt},  // an overlong "/"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(quote_exec_path(c.path), c.quoted);
  }
}

// The order matters: were the controls escaped first, a line feed would become \n and the
// backslash pass would then turn that into \\n, which reads back as a backslash and a letter.
TEST(EscapeDesktopValue, EscapesTheBackslashFirstThenTheControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"Qorvel Studio; Pro", "Qorvel Studio; Pro"},
      {R"(a\b)", R"(a\\b)"},
      {"a\nb\rc\td", R"(a\nb\rc\td)"},
      // A literal backslash and "n" must not read back as a line feed.
      {R"(\n)", R"(\\n)"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_desktop_value(text), escaped) << text;
}

TEST(DesktopEntryProgram, ReadsTheFirstExecProgram) {
  struct Case {
    const char* text;
    // Empty when no line starts with exactly "Exec=", blanks and letter case included, or when an
    // opening quote is never closed.
    std::optional<std::string> program;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nName=x\nExec=\"/a b/c\" %F\n", "/a b/c"},
      {"Exec=/usr/bin/app %U\n", "/usr/bin/app"},
      {R"(Exec="/a\\"b\\$c\\`d\\\\e" %F)", R"(/a"b$c`d\e)"},
      {R"(Exec="/100%%/x%%%%" %F)", "/100%/x%%"},
      {R"(Exec=/100%%)", "/100%"},
      // The value's escapes come first: "\s" is a blank and ends the program.
      {R"(Exec=/usr/bin/a\sb)", "/usr/bin/a"},
      {"Exec=/opt/x\xe3\x80\x80y", "/opt/x"},  // U+3000 is white space
      {"Exec=/opt/x\xc2\xa0y", "/opt/x"},      // so is U+00A0
      {R"(Exec=/a\)", R"(/a\)"},             // a backslash at the end stays
      {"Exec=/first\nExec=/second\n", "/first"},
      {"Exec=\"/x\"\r\nName=y\r\n", "/x"},
      // One backslash before a quote is undone by the value's escapes, so
      // the quoted program ends early.
      {R"(Exec="/a\"b" --hidden)", "/a"},
      {"Name=x\n", std::nullopt},
      {"  Exec=/x\n", std::nullopt},
      {"exec=/x\n", std::nullopt},
      {R"(Exec="/never/closed)", std::nullopt},
      {R"(Exec=")", std::nullopt},
      {R"(Exec="/ends/in/escape\\)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(desktop_entry_program(c.text), c.program);
  }
}

// Compares whole texts, so a line that moves, goes missing or gains a blank fails the test, as
// does a lost final line feed.
TEST(DesktopEntry, WritesItsLinesInOrder) {
  // The last argument decides whether the Icon line is written; the second expected text, made
  // with false, has none.
  EXPECT_EQ(write_desktop_entry(builtin_product("qostudio"), "/home/u/Applications/qostudio.AppImage", true),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Qorvel Studio\n"
            "Comment=Creative Studio\n"
            "Exec=\"/home/u/Applications/qostudio.AppImage\" %F\n"
            "Icon=com.qorvel.qostudio\n"
            "Terminal=false\n"
            "Categories=Graphics;2DGraphics;RasterGraphics;Photography;\n"
            "StartupWMClass=qostudio\n"
            "X-QoLauncher=true\n");
  // Not in the table, no icon: the default categories and the application id as window class.
  EXPECT_EQ(write_desktop_entry(product_named("acme", "Acme\tTools\\", "Line\nTwo"), "/x", false),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Acme\\tTools\\\\\n"
            "Comment=Line\\nTwo\n"
            "Exec=\"/x\" %F\n"
            "Terminal=false\n"
            "Categories=Graphics;\n"
            "StartupWMClass=ai.vendrel.acme\n"
            "X-QoLauncher=true\n");
  // A path that cannot be quoted yields no entry at all, rather than one with a damaged Exec line.
  EXPECT_EQ(write_desktop_entry(builtin_product("qostudio"), "/a\nb", true), std::nullopt);
}

// A round trip: whatever the writer does to a path, the reader has to return it byte for byte, and
// the validator has to accept the file in between.
TEST(DesktopEntry, GivesBackEveryProgramPathAndPassesTheValidator) {
  TempDir dir;
  const char* paths[] = {
      R"(/home/o'neil/My "Apps"/$HOME/`id`/back\slash/100%/x.AppImage)",
      "/tmp/a b/c d.AppImage",
      "/x/%F %%u %",
      R"(/x/\"\\$\)",
      "/x/caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac/\xc2\xa0.AppImage",
      "/x/semi;colon=equals#hash~tilde&amp*star?[]",
  };
  // Counts across both loops, so the six paths, each with and without an icon, give twelve
  // separate files, entry0 to entry11.
  int n = 0;
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    for (const bool icon : {true, false}) {
      const auto text = write_desktop_entry(builtin_product("qoframe"), path, icon);
      // Stops the test here on an empty result, since the lines below dereference it.
      ASSERT_TRUE(text);
      EXPECT_EQ(desktop_entry_program(*text), path);
      const fs::path entry = dir.path() / fmt::format("entry{}.desktop", n++);
      write_file(entry, *text);
      EXPECT_TRUE(passes_desktop_file_validate(entry));
    }
  }
  // Every built-in product's entry, and one of a product the table lacks.
  std::vector<core::ProfileProduct> products(core::BUILTIN_BRAND_PROFILE.products.begin(),
                                             core::BUILTIN_BRAND_PROFILE.products.end());
  products.push_back(product_named("acme", "Acme", "Tools"));
  for (const auto& product : products) {
    SCOPED_TRACE(product.id);
    const fs::path entry = dir.path() / fmt::format("{}.desktop", product.id);
    // Calling value() throws if no entry was made, which GoogleTest reports as a failure of this
    // test.
    write_file(entry, write_desktop_entry(product, "/home/u/Applications/app.AppImage", true).value());
    EXPECT_TRUE(passes_desktop_file_validate(entry));
  }
}

// GLib, which starts menu entries on most desktops, runs the very program
// whose path the entry names, quotes, dollars, backquotes and backslashes
// included. (It looks for the program before it reads "%%" as "%", so a path
// holding "%" cannot start from any entry.)
TEST(DesktopEntry, GLibStartsTheNamedProgram) {
  TempDir dir;
  const fs::path folder = dir.path() / R"(q"uote $dollar `tick` back\slash blank)";
  fs::create_directories(folder);
  const fs::path program = folder / "run";
  const fs::path marker = dir.path() / "marker";
  // The script records its own path and its argument count, one a line. The marker's path stands
  // in single quotes in the shell text and lies outside the oddly named folder, so none of that
  // folder's characters reach the script's source.
  qo::testing::write_script(program, fmt::format("printf '%s\\n%s\\n' \"$0\" \"$#\" > '{}'", marker.string()));
  const fs::path entry = dir.path() / "com.qorvel.qoframe.desktop";
  write_file(entry, write_desktop_entry(builtin_product("qoframe"), program, false).value());

  ChildCommand gio;
  gio.program = "gio";
  gio.args = {"launch", entry.string()};
  // Limits gio alone; the wait for the started program below has a limit of its own.
  gio.time_limit = std::chrono::seconds(20);
  auto run = run_child(gio);
  ASSERT_TRUE(run) << "gio did not run (scripts/install-deps installs it)";
  ASSERT_TRUE(run->succeeded()) << run->output;
  // gio may return before the program it started has written anything, so this polls for up to
  // 1000 times 10 ms, about ten seconds. If the marker stays empty, the comparison below fails.
  for (int i = 0; i < 1000 && read_file(marker).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The program itself, and no argument for the empty "%F".
  EXPECT_EQ(read_file(marker), program.string() + "\n0\n");
}

// The first key counts under both profiles and must match exactly once the blanks around the line
// are trimmed: "True", a trailing semicolon or a leading "#" all disqualify it. The lower-case key
// counts only under the publishable profile, and there letter case is ignored, though the value
// must still be true.
TEST(DesktopEntryOwnership, FindsTheOwnershipLineTrimmed) {
  // Differs from the built-in profile in this one flag, so a row whose two expected answers differ
  // shows the effect of the flag alone.
  core::BrandProfile plain = core::BUILTIN_BRAND_PROFILE;
  plain.publishable = false;
  struct Case {
    const char* text;
    bool publishable_says;
    bool plain_says;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nX-QoLauncher=true\n", true, true},
      {"[Desktop Entry]\n  X-QoLauncher=true \t\nName=x", true, true},
      {"X-QoLauncher=true\r\n", true, true},
      {"[Desktop Entry]\nX-QoLauncher=True\n", false, false},
      {"X-QoLauncher=false\n", false, false},
      {"# X-QoLauncher=true\n", false, false},
      {"X-QoLauncher=true;\n", false, false},
      {"Name=X-QoLauncher=true\n", false, false},
      {"x-kestrum-launcher=true\n", true, false},
      {" X-Kestrum-Launcher=TRUE \n", true, false},
      {"x-kestrum-launcher=yes\n", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(desktop_entry_is_ours(c.text, core::BUILTIN_BRAND_PROFILE), c.publishable_says);
    EXPECT_EQ(desktop_entry_is_ours(c.text, plain), c.plain_says);
  }
  // Ties the writer to the recogniser: a freshly written entry must be claimed even by the profile
  // that accepts fewer lines.
  EXPECT_TRUE(desktop_entry_is_ours(write_desktop_entry(builtin_product("qosheets"), "/x", true).value(), plain));
}

TEST(DesktopEntryPaths, NameFilesByApplicationIdAndRefuseUnsafeIds) {
  const fs::path base = "/base";
  EXPECT_EQ(desktop_entry_path(base, builtin_product("qostudio")).value(), "/base/applications/com.qorvel.qostudio.desktop");
  EXPECT_EQ(menu_icon_path(base, builtin_product("qostudio")).value(),
            "/base/icons/hicolor/128x128/apps/com.qorvel.qostudio.png");
  // With no application id of its own in the table, the product gets a fixed prefix followed by
  // its product id.
  EXPECT_EQ(desktop_entry_path(base, product_named("acme", "Acme", "")).value(),
            "/base/applications/ai.vendrel.acme.desktop");

  // The product id can end up in a file name, so separators, blanks, dot names and the empty id
  // are refused before a path is built.
  for (const char* id : {"", ".", "..", "../x", "a/b", "a b"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(desktop_entry_path(base, product_named(id, "x", "")).error(), "Unsafe product identifier");
    EXPECT_EQ(menu_icon_path(base, product_named(id, "x", "")).error(), "Unsafe product identifier");
  }

  // Declared ahead of the table and the profile that use it, so the text outlives both.
  const std::string long_id(256, 'a');
  // These product ids are harmless in themselves, so a refusal must come from the application id
  // they map to, as the different error text confirms. A slash would add a folder to the path, and
  // a line feed could start a line of its own in the entry, where the id also serves as the Icon
  // value.
  const std::array<core::AppIdEntry, 5> app_ids = {{
      {"slash", "com/example"},
      {"line", "com.example\nExec=/bin/sh"},
      {"empty", ""},
      {"long", long_id},
      {"fine", "com.example.Fine-1_x"},
  }};
  core::BrandProfile profile = core::BUILTIN_BRAND_PROFILE;
  profile.app_ids = app_ids;
  for (const char* id : {"slash", "line", "empty", "long"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(desktop_entry_path(base, product_named(id, "x", ""), profile).error(), "Unsafe application identifier");
    EXPECT_EQ(menu_icon_path(base, product_named(id, "x", ""), profile).error(), "Unsafe application identifier");
  }
  EXPECT_EQ(desktop_entry_path(base, product_named("fine", "x", ""), profile).value(),
            "/base/applications/com.example.Fine-1_x.desktop");
}

// Compares the id lists as sequences: both tables must hold the same ids as the product list, in
// the same order, without extras or repeats. A new product therefore needs a row in each.
TEST(DesktopCategories, CoverTheBuiltInProductsWithOneSetOfIds) {
  std::vector<std::string_view> product_ids, category_ids, icon_ids;
  for (const auto& product : core::BUILTIN_BRAND_PROFILE.products) product_ids.push_back(product.id);
  for (const auto& row : DESKTOP_CATEGORIES) category_ids.push_back(row.id);
  for (const auto& icon : BUILTIN_MENU_ICONS) icon_ids.push_back(icon.id);
  EXPECT_EQ(category_ids, product_ids);
  EXPECT_EQ(icon_ids, product_ids);

  // The second member is the window class, empty where the product has none of its own. An unknown
  // id gets the plain graphics category and no class.
  const std::pair<core::ProfileProduct, DesktopCategories> cases[] = {
      {builtin_product("qostudio"), {"Graphics;2DGraphics;RasterGraphics;Photography;", "qostudio"}},
      {builtin_product("qocanvas"), {"Graphics;2DGraphics;RasterGraphics;Photography;", std::nullopt}},
      {builtin_product("qoframe"), {"AudioVideo;Video;AudioVideoEditing;", std::nullopt}},
      {builtin_product("qonotes"), {"Office;WordProcessor;", std::nullopt}},
      {builtin_product("qosheets"), {"Office;Spreadsheet;", std::nullopt}},
      {builtin_product("qoterminal"), {"Graphics;", std::nullopt}},
      // The id is compared byte for byte.
      {product_named("QOSTUDIO", "x", ""), {"Graphics;", std::nullopt}},
      {product_named("acme", "x", ""), {"Graphics;", std::nullopt}},
  };
  for (const auto& [product, categories] : cases) EXPECT_EQ(desktop_categories(product), categories) << product.id;
}

// The pixels of a PNG: checked chunk by chunk, inflated and unfiltered.
struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  // Copied from IHDR. The decoder goes on only with 8, 6 and 0: eight bits a sample, RGBA, not
  // interlaced.
  int bit_depth = 0, colour_type = 0, interlace = 0;
  std::vector<std::uint8_t> rgba;  // rows of width * 4 bytes
};

// Reads four bytes, most significant first, so 00 00 00 0D gives 13. The caller must make sure
// that at + 3 is in range. Each byte passes through uint8_t because char may be signed, and 0x89
// would otherwise spread ones into the higher bits.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
  return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

// Works in three passes: walk the chunks and gather the compressed data, inflate it as a whole,
// then undo the row filters. On refusal the result is empty and `why` holds the reason; on success
// `why` is left untouched.
std::optional<DecodedPng> decode_rgba_png(std::string_view png, std::string& why) {
  const auto refuse = [&](std::string reason) -> std::optional<DecodedPng> {
    why = std::move(reason);
    return std::nullopt;
  };
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  if (!png.starts_with(kSignature)) return refuse("no PNG signature");
  DecodedPng out;
  std::string idat;
  bool ended = false;
  // Only IEND ends the loop. A file without one runs out of bytes and is refused as a cut chunk.
  for (std::size_t at = kSignature.size(); !ended;) {
    // Twelve bytes are the least a chunk takes: length, type and CRC, four each. The subtraction
    // cannot wrap, because `at` moves forward only over chunks already found to fit.
    if (png.size() - at < 12) return refuse("cut chunk");
    const std::uint32_t length = be32(png, at);
    // Once this holds, the data and the CRC behind it lie inside the file, which the substr and
    // be32 calls below rely on.
    if (png.size() - at - 12 < length) return refuse("cut chunk data");
    const std::string_view type = png.substr(at + 4, 4);
    const std::string_view data = png.substr(at + 8, length);
    // The CRC covers the type and the data but not the length field, hence the start at + 4 and
    // the size length + 4.
    const auto crc = ::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
    if (crc != be32(png, at + 8 + length)) return refuse(fmt::format("bad CRC of {}", type));
    if (at == kSignature.size() && (type != "IHDR" || length != 13)) return refuse("IHDR not first");
    if (type == "IHDR") {
      out.width = be32(data, 0);
      out.height = be32(data, 4);
      out.bit_depth = std::uint8_t(data[8]);
      out.colour_type = std::uint8_t(data[9]);
      out.interlace = std::uint8_t(data[12]);
    } else if (type == "IDAT") {
      // An image may be spread over several IDAT chunks. Together they form one zlib stream, so
      // they are joined before inflating.
      idat += data;
    } else if (type == "IEND") {
      ended = true;
      // Also refuses an IEND that carries data, since at + 12 would then fall short of the end.
      if (at + 12 != png.size()) return refuse("bytes after IEND");
    }
    // Chunks of other types are skipped, though their CRC has been checked by now.
    at += 12 + length;
  }
  // Checked before anything is allocated: the limits on width and height keep the inflated buffer
  // to about 64 MiB.
  if (out.bit_depth != 8 || out.colour_type != 6 || out.interlace != 0 || out.width == 0 || out.width > 4096 ||
      out.height == 0 || out.height > 4096) {
    return refuse("not an 8-bit RGBA image");
  }
  const std::size_t stride = std::size_t(out.width) * 4;
  // Each row is preceded by one filter byte. For 128 by 128 pixels the stride is 512 and the data
  // (512 + 1) * 128 = 65664 bytes. The spare byte lets a surplus of one show as a wrong size.
  std::vector<std::uint8_t> raw((stride + 1) * out.height + 1);
  // Goes in as the room available and comes back as the number of bytes written, so data that is
  // too short is caught by the comparison below.
  uLongf raw_size = raw.size();
  if (::uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      raw_size != (stride + 1) * out.height) {
    return refuse("image data does not inflate to its size");
  }
  out.rgba.resize(stride * out.height);
  // Rows must be decoded from the top down, as a filter may refer to the finished row above.
  for (std::size_t y = 0; y < out.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* row = &out.rgba[y * stride];
    const std::uint8_t* up = y > 0 ? &out.rgba[(y - 1) * stride] : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      // The neighbours are the byte to the left, the one above and the one above left. Left means
      // four bytes back, the same channel of the previous pixel. Neighbours outside the image
      // count as zero.
      const int a = x >= 4 ? row[x - 4] : 0, b = up ? up[x] : 0, c = (up && x >= 4) ? up[x - 4] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        // The sum is taken in int, so 200 and 100 average to 150 instead of wrapping at 256 first.
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          // Picks the neighbour nearest to a + b - c, with ties going to a, then b. For a = 10, b
          // = 20, c = 15 the estimate is 15 and the distances are 5, 5 and 0, so c is taken.
          predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: return refuse("unknown row filter");
      }
      // The addition is modulo 256, as the format demands: 250 plus a prediction of 10 is stored
      // as 4.
      row[x] = std::uint8_t(in[x] + predicted);
    }
  }
  return out;
}

TEST(MenuIcons, EveryBuiltInIconDecodesAs128SquareRgba) {
  ASSERT_FALSE(BUILTIN_MENU_ICONS.empty());
  for (const auto& icon : BUILTIN_MENU_ICONS) {
    SCOPED_TRACE(icon.id);
    std::string why;
    const auto image = decode_rgba_png(icon.png, why);
    ASSERT_TRUE(image) << why;
    EXPECT_EQ(image->width, 128u);
    EXPECT_EQ(image->height, 128u);
    // The artwork fills the square: its rounded corner is clear, its middle opaque.
    const auto alpha = [&](std::size_t x, std::size_t y) { return image->rgba[(y * image->width + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(64, 64), 255);
    // The lookup by id must return the very bytes just decoded, so two icons cannot share an id
    // unless their images are equal too.
    EXPECT_EQ(builtin_menu_icon(icon.id), icon.png);
  }
  EXPECT_EQ(builtin_menu_icon("acme"), std::nullopt);
}

// The fixed system paths point into a folder of the test's own.
class UserDataHome : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so root_ exists by the time its path is used
  // here. The call hands back the previous root, which is kept for the destructor.
  UserDataHome() : old_root_(set_system_root(root_.path())) {}
  // Runs before root_ is destroyed, so the system root does not go on naming the test's folder.
  ~UserDataHome() override { set_system_root(old_root_); }

  TempDir root_;

 private:
  // Must stay declared after root_, because its initialiser uses root_.path().
  fs::path old_root_;
};

// A .flatpak-info file under the system root is what marks a sandbox. Inside one, XDG_DATA_HOME is
// ignored in favour of HOST_XDG_DATA_HOME; outside, the reverse holds. An unset, empty or relative
// value falls back to .local/share under HOME.
TEST_F(UserDataHome, InsideASandboxTakesTheHostFolderNotTheSandboxOne) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    fs::path outside;
    fs::path inside;
  };
  const Case cases[] = {
      {"both set", {{"HOME", "/h"}, {"XDG_DATA_HOME", "/sandbox"}, {"HOST_XDG_DATA_HOME", "/host"}}, "/sandbox", "/host"},
      {"host unset", {{"HOME", "/h"}, {"XDG_DATA_HOME", "/sandbox"}}, "/sandbox", "/h/.local/share"},
      {"host empty", {{"HOME", "/h"}, {"HOST_XDG_DATA_HOME", ""}}, "/h/.local/share", "/h/.local/share"},
      {"host relative", {{"HOME", "/h"}, {"HOST_XDG_DATA_HOME", "host"}}, "/h/.local/share", "/h/.local/share"},
      {"data relative", {{"HOME", "/h"}, {"XDG_DATA_HOME", "d"}}, "/h/.local/share", "/h/.local/share"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row left its marker file behind. On the first row there is nothing to remove,
    // which fs::remove does not treat as an error.
    fs::remove(root_.path() / ".flatpak-info");
    EXPECT_EQ(user_data_home(env_of(c.vars)), c.outside);
    write_file(root_.path() / ".flatpak-info", "[Application]\n");
    EXPECT_EQ(user_data_home(env_of(c.vars)), c.inside);
  }

  // The marker file counts through a link to a file, not through a dangling one.
  const auto vars = env_of({{"HOME", "/h"}, {"XDG_DATA_HOME", "/sandbox"}});
  fs::remove(root_.path() / ".flatpak-info");
  // The target does not exist yet, so the link dangles and the outside answer is expected.
  fs::create_symlink(root_.path() / "missing", root_.path() / ".flatpak-info");
  EXPECT_EQ(user_data_home(vars), "/sandbox");
  // Creating the target makes the same link valid, which alone switches the answer to the sandbox
  // one.
  write_file(root_.path() / "missing", "[Application]\n");
  EXPECT_EQ(user_data_home(vars), "/h/.local/share");
}

}  // namespace
}  // namespace qo::native::install
