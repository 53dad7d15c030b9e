// Where font bytes come from: data compiled into the program, or a font file
// mapped read-only. Neither copies the bytes. Also the text engine's own
// default families, made of the machine's fonts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

#include "base/expected.h"
#include "ui/text/font_definitions.h"

namespace qo::ui {

// The largest font file the window loads (100 MiB).
inline constexpr std::uint64_t kMaxFontFileBytes = 104'857'600;

// Bytes that live as long as the program (compiled-in data); not copied.
std::shared_ptr<const FontBytes> static_font_bytes(std::span<const std::uint8_t> bytes);

struct FontFileError {
  enum class Kind : std::uint8_t {
    Missing,     // nothing at the path, or its metadata cannot be read
    NotRegular,  // a folder, device, socket or pipe (after following links)
    TooLarge,    // `size` is over the limit
    Io,          // opening or mapping failed; `code` says why
  };
  Kind kind;
  std::error_code code;
  std::uint64_t size = 0;
};

// Maps the regular file at `path` (links followed) read-only and private.
// The type and size are taken from the opened descriptor, so a file swapped
// after a check can neither grow the mapping past `limit` nor turn out to be
// a pipe; the bytes are never copied.
Expected<std::shared_ptr<const FontBytes>, FontFileError> map_font_file(const std::filesystem::path& path,
                                                                          std::uint64_t limit);

// Names and files of the text engine's default fonts.
inline constexpr std::string_view kDejaVuSansFont = "DejaVuSans";
inline constexpr std::string_view kDejaVuSansMonoFont = "DejaVuSansMono";
inline constexpr std::string_view kSymbolaFont = "Symbola";
inline constexpr std::string_view kDejaVuSansFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr std::string_view kDejaVuSansMonoFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
inline constexpr std::string_view kSymbolaFile = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";

// The engine's defaults: the proportional family is DejaVu Sans (Latin and
// symbols), then Symbola (monochrome emoji); the monospace family DejaVu
// Sans Mono, then Symbola. There is no icon font. None of them is chosen for
// the Arabic blocks, which belong to the Arabic font. A font the machine lacks
// is left out of the data and of the families. `root` is prepended to the
// files' paths (tests give a folder of their own).
FontDefinitions default_font_definitions(const std::filesystem::path& root = "/");

// `path` under `root`: the root's text, then `path` without its leading "/"
// after one "/". The root "/" leaves an absolute path as it is; a path that
// is not absolute ("C:/Windows/...") is never looked up in the working folder.
std::filesystem::path path_under_root(const std::filesystem::path& root, std::string_view path);

}  // namespace qo::ui
