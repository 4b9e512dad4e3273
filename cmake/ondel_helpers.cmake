# Shared build helpers.

# ondel_glob_sources(<var> <dir>...): the library sources (*.cc) of the given
# folders, without tests, benchmarks and fuzz targets.
function(ondel_glob_sources var)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cc)
    list(FILTER found EXCLUDE REGEX "_(test|bench|fuzz)\\.cc$")
    list(APPEND result ${found})
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# ondel_add_gtests(LIBS <lib>...): one test executable per *_test.cc in the
# calling folder, named after the file, each test case registered with CTest.
function(ondel_add_gtests)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    add_executable(${name} ${t})
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "ONDEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()

# ondel_target_warnings(<target>): the project's warning flags on the target
# itself (and -Werror with ONDEL_WERROR), so they hold wherever the target is
# built from, not only under the top-level defaults.
function(ondel_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow
    -Wformat=2 -Wundef -Wcast-align -Wnon-virtual-dtor -Woverloaded-virtual)
  if(ONDEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
