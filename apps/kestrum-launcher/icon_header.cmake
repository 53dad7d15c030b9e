# Renders the launcher's SVG to a SIZE x SIZE RGBA PNG and writes it as one
# header constant in the namespace qo::launcher::<NAME>_data, decoded when the
# tray or the window is made.
# Run as: cmake -DRSVG_CONVERT=<rsvg-convert> -DSVG=<tray_icon.svg> -DSIZE=<pixels> -DNAME=<tray_icon|window_icon>
#               -DWORK_DIR=<folder for the PNG> -DOUTPUT=<header> -P icon_header.cmake

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/QoEmbed.cmake)

file(MAKE_DIRECTORY ${WORK_DIR})
set(_png ${WORK_DIR}/${NAME}.png)
execute_process(COMMAND ${RSVG_CONVERT} --width=${SIZE} --height=${SIZE} --format=png --output=${_png} ${SVG}
                RESULT_VARIABLE _status ERROR_VARIABLE _errors)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "rsvg-convert could not render ${SVG}: ${_status} ${_errors}")
endif()
qo_string_literal(${_png} _bytes)

set(_text "// Generated at build time from apps/kestrum-launcher/tray_icon.svg; edit that file.\n")
string(APPEND _text "#pragma once\n\n#include <string_view>\n\nnamespace qo::launcher::${NAME}_data {\n\n")
string(APPEND _text "using namespace std::string_view_literals;\n\n")
# The "sv" suffix keeps the NUL bytes a PNG holds.
string(APPEND _text "inline constexpr std::string_view png = ${_bytes}sv;\n\n")
string(APPEND _text "}  // namespace qo::launcher::${NAME}_data\n")

qo_write_if_changed(${OUTPUT} "${_text}")
