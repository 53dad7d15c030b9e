# Turns the translation catalogues (ui/i18n/catalogs/<code>.catalog) into one
# header of string constants, so the catalogues stay reviewable as plain files.
# Run as: cmake -DSOURCE_DIR=<ui/i18n/catalogs> -DCODES=<ru,zh-CN,...> -DOUTPUT=<header> -P embed_catalogs.cmake
# Each code becomes one constant, "-" written "_".

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/QoEmbed.cmake)

set(_text "// Generated at build time from ui/i18n/catalogs/; edit the files there.\n")
string(APPEND _text "#pragma once\n\n#include <string_view>\n\nnamespace qo::ui::catalog_texts {\n\n")
string(REPLACE "," ";" _codes "${CODES}")
foreach(_code ${_codes})
  string(REPLACE "-" "_" _name ${_code})
  qo_string_literal(${SOURCE_DIR}/${_code}.catalog _bytes)
  string(APPEND _text "inline constexpr std::string_view ${_name} = ${_bytes};\n")
endforeach()
string(APPEND _text "\n}  // namespace qo::ui::catalog_texts\n")

qo_write_if_changed(${OUTPUT} "${_text}")
