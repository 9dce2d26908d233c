# Helpers that place every deliverable in the installation tree.
include(GNUInstallDirs)

# orvoqel_library(<name> <sources...>): lib<name>.so in bin/, found beside its users.
function(orvoqel_library name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${ORVOQEL_BIN_DIR}
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} LIBRARY DESTINATION bin)
endfunction()

# orvoqel_program(<name> <sources...>): a program in bin/ that finds its libraries beside it.
function(orvoqel_program name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${ORVOQEL_BIN_DIR}
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# orvoqel_test(<name> SOURCES <files...> LIBS <targets...> [LOCKS <resources...>]):
# a GoogleTest suite registered with CTest. Suites are discovered when CTest
# runs, so a build never executes test code. LOCKS names CTest resource locks
# that every test of the suite holds (`libreoffice`: the suite
# starts LibreOffice, which must not start twice at the same moment). ENV gives
# the suite one NAME=value setting in place of ORVOQEL_TEST_BIN_DIR.
function(orvoqel_test name)
  if(NOT ORVOQEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LOCKS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORVOQEL_TEST_BIN_DIR})
  set(environment "ORVOQEL_TEST_BIN_DIR=${ORVOQEL_TEST_BIN_DIR}")
  if(T_ENV)
    # Discovered tests take one setting only, so ENV stands in for the default.
    set(environment "${T_ENV}")
  endif()
  set(locks)
  if(T_LOCKS)
    set(locks RESOURCE_LOCK "${T_LOCKS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "${environment}" ${locks})
endfunction()

# orvoqel_test_helper(<name> <sources...>): a small program that tests start.
function(orvoqel_test_helper name)
  if(NOT ORVOQEL_TESTS)
    return()
  endif()
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORVOQEL_TEST_BIN_DIR})
endfunction()
