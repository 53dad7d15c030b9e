# Adds one test program of the folder it is called from; every case becomes its
# own CTest entry.
#
# Cases that start threads carry the label "threads", which `make tsan` runs
# under ThreadSanitizer: every case of a suite whose name ends in "Threads" or
# is listed after THREADS. The target qo_thread_tests builds the programs that
# hold such suites; under QO_SANITIZE_THREAD only from their sources that do.
#
# Cases listed after LONG ("Suite.Case") need a minute or more under the
# sanitizers by what they measure (documents at the service's size limit,
# say): they get 300 s instead of 120 and start first, so a loaded machine
# does not time them out and they do not run after the rest.
add_custom_target(qo_thread_tests)

function(qo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;THREADS;ENVIRONMENT;LONG" ${ARGN})

  # The sources that define threaded suites; a ThreadSanitizer build compiles
  # only these, as it runs nothing else.
  set(_suite_pattern "[A-Za-z0-9_]*Threads")
  foreach(_suite ${ARG_THREADS})
    string(APPEND _suite_pattern "|${_suite}")
  endforeach()
  set(_threaded_sources)
  set(_found)
  foreach(_source ${ARG_SOURCES})
    cmake_path(ABSOLUTE_PATH _source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE _path)
    file(STRINGS ${_path} _hits REGEX "^TEST(_F|_P)?\\( *(${_suite_pattern}) *,")
    if(_hits)
      list(APPEND _threaded_sources ${_source})
      foreach(_hit ${_hits})
        string(REGEX REPLACE "^TEST(_F|_P)?\\( *([A-Za-z0-9_]+).*" "\\2" _hit "${_hit}")
        list(APPEND _found ${_hit})
      endforeach()
    endif()
    if(QO_SANITIZE_THREAD)
      # A threaded suite added later must reach the build without a manual reconfigure.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_path})
    endif()
  endforeach()
  foreach(_suite ${ARG_THREADS})
    if(NOT _suite IN_LIST _found)
      message(WARNING "${name}: THREADS names ${_suite}, which no source of it defines")
    endif()
  endforeach()
  set(_sources ${ARG_SOURCES})
  if(QO_SANITIZE_THREAD AND _threaded_sources)
    set(_sources ${_threaded_sources})
  endif()

  add_executable(${name} ${_sources})
  target_compile_options(${name} PRIVATE ${QO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qo_testing GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE QO_SOURCE_ROOT="${QO_ROOT}")
  set(_props TIMEOUT 120)
  if(ARG_LABELS)
    list(APPEND _props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND _props ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${_props} TEST_LIST ${name}_TESTS)
  if(_threaded_sources)
    add_dependencies(qo_thread_tests ${name})
  endif()

  # Runs after the discovered cases are added (ctest reads the include files in
  # order), so it can extend their labels by name.
  set(_labels ${ARG_LABELS} threads)
  set(_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_threads.cmake)
  file(CONFIGURE OUTPUT ${_script} @ONLY CONTENT [==[
set(_listed "@ARG_THREADS@")
set(_long "@ARG_LONG@")
foreach(_test IN LISTS @name@_TESTS)
  list(FIND _long "${_test}" _long_at)
  if(_long_at GREATER -1)
    set_tests_properties("${_test}" PROPERTIES TIMEOUT 300 COST 10000)
  endif()
  # "Prefix/Suite.Case/Parameter" for parameterised cases.
  if(_test MATCHES "^([^./]*/)?([^./]+)\\.")
    list(FIND _listed "${CMAKE_MATCH_2}" _at)
    if(CMAKE_MATCH_2 MATCHES "Threads$" OR _at GREATER -1)
      set_tests_properties("${_test}" PROPERTIES LABELS "@_labels@")
    endif()
  endif()
endforeach()
]==])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_script})
endfunction()
