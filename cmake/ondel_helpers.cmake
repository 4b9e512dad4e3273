# Shared build helpers.

# ondel_glob_sources(<var> <dir>...): the library sources (*.cc) of the given
# folders (relative to the checkout: ONDEL_SOURCE_ROOT when a project other
# than the top-level one builds them, as the Python package does), without
# tests, benchmarks and fuzz targets.
function(ondel_glob_sources var)
  set(root ${CMAKE_SOURCE_DIR})
  if(ONDEL_SOURCE_ROOT)
    set(root ${ONDEL_SOURCE_ROOT})
  endif()
  set(result)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${root}/${dir}/*.cc)
    list(FILTER found EXCLUDE REGEX "_(test|bench|fuzz)\\.cc$")
    list(APPEND result ${found})
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# ondel_add_gtests(LIBS <lib>... [EXCLUDE <name>...]): one test executable per
# *_test.cc in the calling folder, named after the file, each test case
# registered with CTest; EXCLUDE leaves out the named ones (the caller
# registers them its own way).
function(ondel_add_gtests)
  cmake_parse_arguments(A "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    if(name IN_LIST A_EXCLUDE)
      continue()
    endif()
    add_executable(${name} ${t})
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "ONDEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()

# Every gtest program's GTEST_SKIP cases are reported by CTest as skipped:
# gtest exits 0 for a skipped case, so without this they would count as
# passed. ctest itself still exits 0 on a skip; scripts/ctest-strict.sh,
# which CI's runs use, fails on one. gtest_discover_tests (from GoogleTest, included before this file)
# is wrapped so that each discovered case gets the property, whichever folder
# registers the program.
function(gtest_discover_tests target)
  set(args ${ARGN})
  set(skip SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  list(FIND args PROPERTIES at)
  if(at EQUAL -1)
    list(APPEND args PROPERTIES ${skip})
  else()
    math(EXPR at "${at} + 1")
    list(INSERT args ${at} ${skip})
  endif()
  _gtest_discover_tests(${target} ${args})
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

# ondel_runnable_path(<var> <target>): a path that exec() can start for the
# executable <target>: its file, or in a cross build a generated script that
# starts it through CMAKE_CROSSCOMPILING_EMULATOR, so programs that tests
# start need no machine-wide binfmt setting.
function(ondel_runnable_path var target)
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    set(script ${CMAKE_BINARY_DIR}/emulated/${target})
    get_property(done GLOBAL PROPERTY ONDEL_RUNNABLE_${target})
    if(done)
      set(${var} ${script} PARENT_SCOPE)
      return()
    endif()
    set_property(GLOBAL PROPERTY ONDEL_RUNNABLE_${target} TRUE)
    file(GENERATE OUTPUT ${script}
      CONTENT "#!/bin/sh\nexec ${emulator} '$<TARGET_FILE:${target}>' \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(${var} ${script} PARENT_SCOPE)
  else()
    set(${var} $<TARGET_FILE:${target}> PARENT_SCOPE)
  endif()
endfunction()
