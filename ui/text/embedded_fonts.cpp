#include "ui/text/embedded_fonts.h"

#include "ui/text/font_files.h"

// The files are pulled in by the assembler, so no source holds their bytes
// as a literal. The build passes each path, and a digest of the files that
// puts their content on the command line, so a compiler cache never serves an
// object built from older fonts.
#define QO_EMBED_FONT(symbol, file)      \
  ".balign 16\n"                         \
  ".globl " #symbol "\n"                 \
  ".hidden " #symbol "\n"                \
  #symbol ":\n"                          \
  ".incbin \"" file "\"\n"               \
  ".globl " #symbol "_end\n"             \
  ".hidden " #symbol "_end\n"            \
  #symbol "_end:\n"

__asm__(".pushsection .rodata.qo_embedded_fonts, \"a\", @progbits\n"
        QO_EMBED_FONT(qo_ui_inter_font, QO_INTER_FONT_FILE)
        QO_EMBED_FONT(qo_ui_archivo_font, QO_ARCHIVO_FONT_FILE)
        QO_EMBED_FONT(qo_ui_geist_mono_font, QO_GEIST_MONO_FONT_FILE)
        ".popsection\n");

extern "C" {
extern const std::uint8_t qo_ui_inter_font[], qo_ui_inter_font_end[];
extern const std::uint8_t qo_ui_archivo_font[], qo_ui_archivo_font_end[];
extern const std::uint8_t qo_ui_geist_mono_font[], qo_ui_geist_mono_font_end[];
}

namespace qo::ui {

std::span<const std::uint8_t> inter_font_file() { return {qo_ui_inter_font, qo_ui_inter_font_end}; }
std::span<const std::uint8_t> archivo_font_file() { return {qo_ui_archivo_font, qo_ui_archivo_font_end}; }
std::span<const std::uint8_t> geist_mono_font_file() {
  return {qo_ui_geist_mono_font, qo_ui_geist_mono_font_end};
}

std::shared_ptr<const FontBytes> inter_font_bytes() {
  static const auto bytes = static_font_bytes(inter_font_file());
  return bytes;
}
std::shared_ptr<const FontBytes> archivo_font_bytes() {
  static const auto bytes = static_font_bytes(archivo_font_file());
  return bytes;
}
std::shared_ptr<const FontBytes> geist_mono_font_bytes() {
  static const auto bytes = static_font_bytes(geist_mono_font_file());
  return bytes;
}

}  // namespace qo::ui
