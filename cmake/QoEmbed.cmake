# Helpers of the scripts that compile data files in as generated headers.

# qo_string_literal(<file> <out_var>): the file's bytes as one C++ string literal.
function(qo_string_literal file out_var)
  file(READ ${file} _hex HEX)
  # Every byte as \xNN: an escape ends at the next backslash, so no byte can
  # run into the one after it.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" _escaped "${_hex}")
  set(${out_var} "\"${_escaped}\"" PARENT_SCOPE)
endfunction()

# qo_write_if_changed(<file> <text>): rewrites the file only on change, so an
# unchanged header does not rebuild its users.
function(qo_write_if_changed file text)
  if(EXISTS ${file})
    file(READ ${file} _old)
    if(_old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()
