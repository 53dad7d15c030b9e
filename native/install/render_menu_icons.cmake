# Renders every built-in SVG icon to a 128 x 128 RGBA PNG and turns the PNGs
# into one header of string constants, so no image library runs at run time.
# Run as: cmake -DRSVG_CONVERT=<rsvg-convert> -DSOURCE_DIR=<core/builtin/icons>
#               -DWORK_DIR=<folder for the PNGs> -DOUTPUT=<header> -P render_menu_icons.cmake

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/QoEmbed.cmake)

set(_size 128)
file(GLOB _icons ${SOURCE_DIR}/*.svg)
list(SORT _icons)
file(MAKE_DIRECTORY ${WORK_DIR})

set(_text "// Generated at build time from core/builtin/icons/; edit the files there.\n")
string(APPEND _text "#pragma once\n\n#include <string_view>\n\nnamespace qo::native::install::menu_icon_data {\n\n")
string(APPEND _text "using namespace std::string_view_literals;\n\n")
string(APPEND _text "struct RenderedIcon {\n  std::string_view id;\n  std::string_view png;\n};\n\n")
string(APPEND _text "inline constexpr RenderedIcon icons[] = {\n")
foreach(_icon ${_icons})
  get_filename_component(_id ${_icon} NAME_WE)
  set(_png ${WORK_DIR}/${_id}.png)
  execute_process(COMMAND ${RSVG_CONVERT} --width=${_size} --height=${_size} --format=png --output=${_png} ${_icon}
                  RESULT_VARIABLE _status ERROR_VARIABLE _errors)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "rsvg-convert could not render ${_icon}: ${_status} ${_errors}")
  endif()
  qo_string_literal(${_png} _bytes)
  # The "sv" suffix keeps the NUL bytes a PNG holds.
  string(APPEND _text "    {\"${_id}\", ${_bytes}sv},\n")
endforeach()
string(APPEND _text "};\n\n}  // namespace qo::native::install::menu_icon_data\n")

qo_write_if_changed(${OUTPUT} "${_text}")
