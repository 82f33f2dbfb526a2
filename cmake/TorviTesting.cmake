# GoogleTest for every build, and one way to register a test program with ctest.
#
# Debian's libgtest is built for the machine itself, so a cross build compiles GoogleTest from
# the sources Debian ships in /usr/src/googletest. Under Wine, asking every test program to list
# its tests (gtest_discover_tests) costs a Wine start per test and breaks easily, so there each
# program is one ctest test; natively each GoogleTest case is its own ctest test.
include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING)
  set(TORVI_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
  if(NOT EXISTS ${TORVI_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${TORVI_GOOGLETEST_SOURCE} "
                        "(apt-get install googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${TORVI_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(library gtest gtest_main gmock gmock_main)
    if(TARGET ${library} AND NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED GLOBAL)
endif()
include(GoogleTest)

# Wine keeps its own Windows installation per prefix; a private one under the build directory
# leaves the user's ~/.wine alone and is created once by scripts/test.sh (wineboot).
set(TORVI_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(TORVI_WINE_ENVIRONMENT "WINEPREFIX=${TORVI_WINE_PREFIX}" "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml=")

# torvi_add_gtest(TARGET): registers the GoogleTest program TARGET with ctest.
function(torvi_add_gtest target)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target} --gtest_color=no)
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${TORVI_WINE_ENVIRONMENT}" TIMEOUT 900)
  else()
    # Labelled for the valgrind run: the other tests are scripts and sanitizer builds.
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS memcheck)
  endif()
endfunction()

# `ctest --test-dir build/native -T memcheck -L memcheck` runs the test programs under valgrind
# (see README.md), following into the tools they start, with the suppressions of
# cmake/valgrind.supp. Any error or lost block fails the test through valgrind's exit status, so a
# clean run is a passing one.
if(NOT CMAKE_CROSSCOMPILING)
  find_program(MEMORYCHECK_COMMAND valgrind)
  set(MEMORYCHECK_SUPPRESSIONS_FILE ${PROJECT_SOURCE_DIR}/cmake/valgrind.supp)
  set(MEMORYCHECK_COMMAND_OPTIONS
      "--trace-children=yes --leak-check=full --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99 --num-callers=40")
  # DartConfiguration.tcl for ctest -T, without the dashboard targets CTest would add.
  set_property(GLOBAL PROPERTY CTEST_TARGETS_ADDED 1)
  include(CTest)
endif()
