# vesk_private_home(<target>)
# The target's tests run under tests/support's private_home launcher: a
# /home of their own, so the daily log files the product appends to below
# /home/<login>/fidoUaf/logs are private to the test and the user's stay
# untouched. vesk_gtest(PRIVATE_HOME) calls it and gives the tests the
# properties in VESK_PRIVATE_HOME_PROPS (the launcher exits 77, a skip,
# where the machine gives no mount namespace).
set(VESK_PRIVATE_HOME_PROPS SKIP_RETURN_CODE 77)
function(vesk_private_home target)
  # gtest_discover_tests runs the tests (and their listing) through the
  # target's CROSSCOMPILING_EMULATOR; newer CMake takes TEST_LAUNCHER.
  if(CMAKE_VERSION VERSION_LESS 3.29)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${VESK_PRIVATE_HOME}")
  else()
    set_target_properties(${target} PROPERTIES TEST_LAUNCHER "${VESK_PRIVATE_HOME}")
  endif()
  add_dependencies(${target} private_home)
endfunction()

# Precompiled header of the test executables. Each GoogleTest executable
# parses <gtest/gtest.h> and much of the standard library in every source;
# one header of those, made once per build tree by the donor executable
# below and reused by every test executable, saves a quarter to a third of
# each test source's compile time. A precompiled header is only taken with
# the flags it was made with (-fPIE, not the -fPIC of the support
# libraries; the same sanitizer and level): the donor is made where the
# test executables are (tests/support, under the flags of
# tests/CMakeLists.txt) and links what they all link. Project headers
# stay out: a change to one would make every test again.
option(VESK_TEST_PCH "Precompiled header of GoogleTest and the standard library for the test executables" ON)
if(CMAKE_VERSION VERSION_LESS 3.16)
  set(VESK_TEST_PCH OFF)
endif()
set(VESK_TEST_PCH_HEADERS
  <gtest/gtest.h>
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring> <deque>
  <fstream> <functional> <map> <memory> <mutex> <set> <sstream> <stdexcept> <string> <thread>
  <utility> <vector>)

# vesk_test_pch_donor(<source>): the executable that makes the header.
function(vesk_test_pch_donor source)
  if(NOT VESK_TEST_PCH)
    return()
  endif()
  add_executable(vesk_test_pch ${source})
  target_link_libraries(vesk_test_pch PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  set(headers)
  foreach(h ${VESK_TEST_PCH_HEADERS})
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  target_precompile_headers(vesk_test_pch PRIVATE ${headers})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # ccache hashes the header into each test's compile: clang must not
    # record file times in it (CMake passes this itself only from 3.26).
    target_compile_options(vesk_test_pch PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    # clang's header names the folder it was made in and is refused where
    # that is gone; ccache (its base directory) would hand one made in
    # another checkout to this one. clang makes the same bytes every time,
    # so the tests' compiles still come from the cache. (GCC's header is
    # taken anywhere, but differs on each make: that one comes from ccache.)
    set_target_properties(vesk_test_pch PROPERTIES CXX_COMPILER_LAUNCHER "")
  endif()
endfunction()

# vesk_test_pch(<target>): a GoogleTest executable takes the donor's header.
# Its C sources (checks that a public header compiles as C) take none: the
# header is C++ only. Called in the target's own folder.
function(vesk_test_pch target)
  if(NOT TARGET vesk_test_pch)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM vesk_test_pch)
  # ccache caches clang's compiles against a header only with this.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(s ${sources})
    if(s MATCHES "\\.c$")
      set_source_files_properties(${s} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# Each test case is a ctest entry of its own, in a process of its own (a
# case that leans on another's leftovers fails), unless
# VESK_TESTS_PER_EXECUTABLE is on: then each executable is one entry that
# runs all its cases in one process (gtest-run.sh runs again the cases
# after one that kills it, and names it). The sanitizer builds take that, where
# every process start costs a fifth of a second or more and their cases
# number about two thousand; the release build keeps one process a case.
option(VESK_TESTS_PER_EXECUTABLE "One ctest entry per GoogleTest executable" OFF)
set(VESK_GTEST_RUN ${CMAKE_CURRENT_LIST_DIR}/gtest-run.sh)

# vesk_gtest(<target> [PRIVATE_HOME] [ENV <VAR=value...>] [LOCKS <lock...>]
#            [PARTS <n>] [COST <seconds>])
# Registers a GoogleTest executable's cases with ctest, labelled with the
# executable's name (ctest -L selects executables). ENV and LOCKS may hold
# lists. PRIVATE_HOME: see vesk_private_home. Where one entry runs all the
# cases, PARTS splits it into n entries (every nth case each) and COST,
# about what one entry takes, lets ctest start the long ones first: an
# executable whose cases mostly wait for a device's time limits otherwise
# ends the run alone.
function(vesk_gtest target)
  cmake_parse_arguments(G "PRIVATE_HOME" "PARTS;COST" "ENV;LOCKS" ${ARGN})
  vesk_test_pch(${target})
  set(props LABELS ${target})
  if(G_PRIVATE_HOME)
    vesk_private_home(${target})
    list(APPEND props ${VESK_PRIVATE_HOME_PROPS})
  endif()
  if(VESK_TESTS_PER_EXECUTABLE)
    # The launcher is named here: add_test puts a target's launcher in
    # front only in newer CMake, and leaves a generator expression in it
    # unevaluated before that.
    set(launcher)
    if(G_PRIVATE_HOME)
      set(launcher ${VESK_PRIVATE_HOME})
    endif()
    # Up to eighty cases that each may wait out a device limit. The runner
    # knows the time-out, so that it ends a case still running before ctest
    # ends the runner, and names it.
    set(timeout 1800)
    set(entries)
    if(G_PARTS AND G_PARTS GREATER 1)
      foreach(k RANGE 1 ${G_PARTS})
        set(entry ${target}_${k}of${G_PARTS})
        # The runner goes on past a case that kills the process or hangs, and names it.
        add_test(NAME ${entry}
          COMMAND bash ${VESK_GTEST_RUN} --part ${k}/${G_PARTS} --timeout ${timeout} ${launcher} $<TARGET_FILE:${target}>)
        list(APPEND entries ${entry})
      endforeach()
    else()
      add_test(NAME ${target} COMMAND bash ${VESK_GTEST_RUN} --timeout ${timeout} ${launcher} $<TARGET_FILE:${target}>)
      set(entries ${target})
    endif()
    set_tests_properties(${entries} PROPERTIES TIMEOUT ${timeout} ${props})
    if(G_COST)
      set_tests_properties(${entries} PROPERTIES COST ${G_COST})
    endif()
    if(G_ENV)
      set_tests_properties(${entries} PROPERTIES ENVIRONMENT "${G_ENV}")
    endif()
    if(G_LOCKS)
      set_tests_properties(${entries} PROPERTIES RESOURCE_LOCK "${G_LOCKS}")
    endif()
    return()
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ${props})
  if(G_ENV OR G_LOCKS)
    # Properties that hold lists (several locks, several variables) do not
    # survive the discovery's PROPERTIES; they are set on the discovered
    # cases by a second include file that ctest reads after the first.
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
    set(lists)
    if(G_ENV)
      string(APPEND lists "    ENVIRONMENT \"${G_ENV}\"\n")
    endif()
    if(G_LOCKS)
      string(APPEND lists "    RESOURCE_LOCK \"${G_LOCKS}\"\n")
    endif()
    file(GENERATE OUTPUT ${file} CONTENT
      "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES\n${lists}  )\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()

# vesk_add_test(<name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>] [PRIVATE_HOME]
#               [COST <seconds>])
# One GoogleTest executable, registered by vesk_gtest.
function(vesk_add_test name)
  cmake_parse_arguments(T "PRIVATE_HOME" "COST" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  set(home)
  if(T_PRIVATE_HOME)
    set(home PRIVATE_HOME)
  endif()
  set(cost)
  if(T_COST)
    set(cost COST ${T_COST})
  endif()
  vesk_gtest(${name} ${home} ENV ${T_ENV} ${cost})
endfunction()
