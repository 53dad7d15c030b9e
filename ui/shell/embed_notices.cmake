# Turns the licence files the About page shows (the launcher's own, Debian's
# common licences and the copyright files of the packages the launcher links)
# into one header of string constants, read from the build machine as it
# builds, so the notices name what was really linked.
# Run as: cmake -DNAMES=<a,b,...> -DFILES=<path,path,...> -DOUTPUT=<header> -P embed_notices.cmake

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/QoEmbed.cmake)

string(REPLACE "," ";" _names "${NAMES}")
string(REPLACE "," ";" _files "${FILES}")
set(_text "// Generated at build time from the licence files; see ui/CMakeLists.txt.\n")
string(APPEND _text "#pragma once\n\n#include <string_view>\n\nnamespace qo::ui::notice_texts {\n\n")
foreach(_name _file IN ZIP_LISTS _names _files)
  if(NOT EXISTS ${_file})
    message(FATAL_ERROR "${_file} is missing: the About page's notices need it")
  endif()
  qo_string_literal(${_file} _bytes)
  string(APPEND _text "inline constexpr std::string_view ${_name} = ${_bytes};\n")
endforeach()
string(APPEND _text "\n}  // namespace qo::ui::notice_texts\n")

qo_write_if_changed(${OUTPUT} "${_text}")
