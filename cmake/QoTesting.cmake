# Adds one test program of the folder it is called from; every case becomes its
# own CTest entry.
function(qo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qo_testing GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE QO_SOURCE_ROOT="${QO_ROOT}")
  set(_props TIMEOUT 120)
  if(ARG_LABELS)
    list(APPEND _props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
endfunction()
