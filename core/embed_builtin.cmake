# Turns the built-in catalogue and icons (core/builtin/) into one header of
# string constants, so the data stays reviewable as plain files.
# Run as: cmake -DSOURCE_DIR=<core/builtin> -DOUTPUT=<header> -P embed_builtin.cmake

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/QoEmbed.cmake)

file(GLOB _icons ${SOURCE_DIR}/icons/*.svg)
list(SORT _icons)

set(_text "// Generated at build time from core/builtin/; edit the files there.\n")
string(APPEND _text "#pragma once\n\n#include <string_view>\n\nnamespace qo::core::builtin_data {\n\n")
qo_string_literal(${SOURCE_DIR}/catalog.json _catalog)
string(APPEND _text "inline constexpr std::string_view catalog_json = ${_catalog};\n\n")
string(APPEND _text "struct EmbeddedIcon {\n  std::string_view id;\n  std::string_view svg;\n};\n\n")
string(APPEND _text "inline constexpr EmbeddedIcon icons[] = {\n")
foreach(_icon ${_icons})
  get_filename_component(_id ${_icon} NAME_WE)
  qo_string_literal(${_icon} _bytes)
  string(APPEND _text "    {\"${_id}\", ${_bytes}},\n")
endforeach()
string(APPEND _text "};\n\n}  // namespace qo::core::builtin_data\n")

qo_write_if_changed(${OUTPUT} "${_text}")
