// The three font files compiled into the program: Inter (axes opsz where the
// file has it, wght), Archivo (wght, wdth) and Geist Mono (wght).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "ui/text/font_definitions.h"

namespace qo::ui {

std::span<const std::uint8_t> inter_font_file();
std::span<const std::uint8_t> archivo_font_file();
std::span<const std::uint8_t> geist_mono_font_file();

// The same bytes as one shared `FontBytes` each, for every entry that uses
// the file.
std::shared_ptr<const FontBytes> inter_font_bytes();
std::shared_ptr<const FontBytes> archivo_font_bytes();
std::shared_ptr<const FontBytes> geist_mono_font_bytes();

}  // namespace qo::ui
