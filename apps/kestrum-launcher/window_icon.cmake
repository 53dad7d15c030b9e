# Renders the launcher's SVG to the 256 x 256 RGBA PNG of the window icon and
# writes it as one header constant, decoded when the window is made.
# Run as: cmake -DRSVG_CONVERT=<rsvg-convert> -DSVG=<tray_icon.svg>
#               -DWORK_DIR=<folder for the PNG> -DOUTPUT=<header> -P window_icon.cmake

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/QoEmbed.cmake)

set(_size 256)
file(MAKE_DIRECTORY ${WORK_DIR})
set(_png ${WORK_DIR}/window_icon.png)
execute_process(COMMAND ${RSVG_CONVERT} --width=${_size} --height=${_size} --format=png --output=${_png} ${SVG}
                RESULT_VARIABLE _status ERROR_VARIABLE _errors)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "rsvg-convert could not render ${SVG}: ${_status} ${_errors}")
endif()
qo_string_literal(${_png} _bytes)

set(_text "// Generated at build time from apps/kestrum-launcher/tray_icon.svg; edit that file.\n")
string(APPEND _text "#pragma once\n\n#include <string_view>\n\nnamespace qo::launcher::window_icon_data {\n\n")
string(APPEND _text "using namespace std::string_view_literals;\n\n")
# The "sv" suffix keeps the NUL bytes a PNG holds.
string(APPEND _text "inline constexpr std::string_view png = ${_bytes}sv;\n\n")
string(APPEND _text "}  // namespace qo::launcher::window_icon_data\n")

qo_write_if_changed(${OUTPUT} "${_text}")
