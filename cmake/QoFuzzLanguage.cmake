# The language and build of the fuzz programs, which clang builds apart from
# the product; included by each fuzz folder's CMakeLists.txt.
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX23_STANDARD_COMPILE_OPTION "-std=c++2b")
# clang 14 at -std=c++2b takes libstdc++ 12's `if consteval` in
# std::is_constant_evaluated() as true when it decides a branch of a
# constexpr function at run time, so std::string takes its constant-time
# paths in running code: append(first, last) copies the whole string each
# time. Without the macro libstdc++ asks __builtin_is_constant_evaluated(),
# and the fuzz programs run the library code the product runs.
add_compile_options(-U__cpp_if_consteval)

# One libFuzzer program from its folder's NAME.cpp and the product SOURCES it
# needs (relative to the project root), linked with LIBS.
function(qo_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 _fuzz "" "" "SOURCES;LIBS")
  list(TRANSFORM _fuzz_SOURCES PREPEND ${QO_ROOT}/)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp ${_fuzz_SOURCES})
  target_include_directories(${name} PRIVATE ${QO_ROOT})
  target_compile_options(${name} PRIVATE -g -O1 -fno-omit-frame-pointer
                         -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${_fuzz_LIBS})
endfunction()
