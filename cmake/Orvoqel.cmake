# Helpers that place every deliverable in the installation tree and register
# the test suites.
include(GNUInstallDirs)

# orvoqel_library(<name> <sources...>): lib<name>.so in bin/, found beside its users.
function(orvoqel_library name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ORVOQEL_BIN_DIR})
  install(TARGETS ${name} LIBRARY DESTINATION bin)
endfunction()

# orvoqel_program(<name> <sources...>): a program in bin/ that finds its libraries beside it.
function(orvoqel_program name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORVOQEL_BIN_DIR})
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# orvoqel_runpaths(): run once the whole project is read. Every program and
# library finds the project's libraries through its own place only: "$ORIGIN"
# in bin/, "$ORIGIN/<path to bin>" elsewhere (tests, helpers, benchmarks). No
# absolute path, so a moved tree runs and never loads another tree's
# libraries, and no empty element, which would search the working directory.
# The build tree is linked with these paths as they are installed.
# build/elf_files.txt lists every such file for the tests that check this.
function(orvoqel_runpaths)
  set(files "")
  orvoqel_runpaths_of_directory(${CMAKE_SOURCE_DIR} files)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/elf_files.txt CONTENT "${files}")
endfunction()

function(orvoqel_runpaths_of_directory dir files_var)
  set(files "${${files_var}}")
  get_property(binary_dir DIRECTORY ${dir} PROPERTY BINARY_DIR)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(output_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      get_target_property(output_dir ${target} LIBRARY_OUTPUT_DIRECTORY)
    else()
      continue()
    endif()
    if(NOT output_dir)
      set(output_dir ${binary_dir})
    endif()
    file(RELATIVE_PATH to_bin ${output_dir} ${ORVOQEL_BIN_DIR})
    set(runpath "$ORIGIN")
    if(to_bin)
      set(runpath "$ORIGIN/${to_bin}")
    endif()
    set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${runpath}")
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(NOT excluded)
      string(APPEND files "$<TARGET_FILE:${target}>\n")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    orvoqel_runpaths_of_directory(${subdir} files)
  endforeach()
  set(${files_var} "${files}" PARENT_SCOPE)
endfunction()

# orvoqel_test(<name> [SOURCES <files...>] [LIBS <targets...>] [OWN_MAIN] [ONE_PROCESS]
#              [COMMAND <command...>] [TIMEOUT <seconds>] [LOCKS <resources...>]
#              [ENV <NAME=value...>])
# registers a test suite with CTest, labelled with its component: the folder
# of the component's CMakeLists (`tests/` and below belong to the folder
# above), so that `ctest -L <component>` runs one component's tests.
#  - A GoogleTest program built from SOURCES, linked with LIBS and gtest_main
#    (OWN_MAIN: the program has its own main). Its tests are discovered when
#    CTest runs, so a build never executes test code; each gets
#    ORVOQEL_TEST_BIN_DIR or, in its place, the one setting ENV gives
#    (discovered tests take one setting only).
#  - ONE_PROCESS: the program is one CTest test (it starts a server or an
#    office suite once for all its cases), with the settings ENV gives.
#  - COMMAND: the test runs this command; nothing is built.
# LOCKS names CTest resource locks that every test of the suite holds
# (`libreoffice`: the suite starts LibreOffice, which must not start twice at
# the same moment; `tika_server_processes`: the suite starts a Tika server or
# a monitor, or looks at every "java" process of the user).
function(orvoqel_test name)
  if(NOT ORVOQEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "OWN_MAIN;ONE_PROCESS" "TIMEOUT" "SOURCES;LIBS;LOCKS;ENV;COMMAND" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "(^|/)tests(/.*)?$" "" folder "${folder}")
  get_filename_component(component "${folder}" NAME)

  if(NOT T_COMMAND)
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest)
    if(NOT T_OWN_MAIN)
      target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORVOQEL_TEST_BIN_DIR})
    set(T_COMMAND ${name})
  endif()

  if(T_SOURCES AND NOT T_ONE_PROCESS)
    # Discovered tests take one value per property.
    foreach(list_value T_ENV T_LOCKS)
      list(LENGTH ${list_value} count)
      if(count GREATER 1)
        message(FATAL_ERROR "orvoqel_test(${name}): discovered tests take one ${list_value} value")
      endif()
    endforeach()
    set(environment "ORVOQEL_TEST_BIN_DIR=${ORVOQEL_TEST_BIN_DIR}")
    if(T_ENV)
      set(environment "${T_ENV}")
    endif()
    set(properties ENVIRONMENT "${environment}" LABELS "${component}")
    if(T_LOCKS)
      list(APPEND properties RESOURCE_LOCK "${T_LOCKS}")
    endif()
    if(T_TIMEOUT)
      list(APPEND properties TIMEOUT ${T_TIMEOUT})
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ${properties})
  else()
    add_test(NAME ${name} COMMAND ${T_COMMAND})
    set_tests_properties(${name} PROPERTIES LABELS "${component}")
    if(T_LOCKS)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
    endif()
    if(T_ENV)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
    endif()
    if(T_TIMEOUT)
      set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    endif()
  endif()
endfunction()

# orvoqel_test_helper(<name> <sources...>): a small program that tests start.
function(orvoqel_test_helper name)
  if(NOT ORVOQEL_TESTS)
    return()
  endif()
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORVOQEL_TEST_BIN_DIR})
endfunction()
