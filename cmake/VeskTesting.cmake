# vesk_private_home(<target>)
# The target's tests run under tests/support's private_home launcher: a
# /home of their own, so the daily log files the product appends to below
# /home/<login>/fidoUaf/logs are private to the test and the user's stay
# untouched. Call it before the target's gtest_discover_tests, and give
# that call the properties in VESK_PRIVATE_HOME_PROPS (the launcher exits
# 77, a skip, where the machine gives no mount namespace).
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

# vesk_add_test(<name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>] [PRIVATE_HOME])
# One GoogleTest executable; each test case becomes a ctest entry labelled
# with the executable's name (ctest -L selects executables). PRIVATE_HOME:
# the tests log, and run with a /home of their own (vesk_private_home).
function(vesk_add_test name)
  cmake_parse_arguments(T "PRIVATE_HOME" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  # An empty ENVIRONMENT value would vanish from the list and shift every
  # property after it: it goes in only when given.
  set(props TIMEOUT 300 LABELS ${name})
  if(T_PRIVATE_HOME)
    vesk_private_home(${name})
    list(APPEND props ${VESK_PRIVATE_HOME_PROPS})
  endif()
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()
