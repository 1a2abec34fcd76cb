# Warnings apply to our own targets only; third-party headers come in as SYSTEM.
add_library(wrenlow_warnings INTERFACE)
target_compile_options(wrenlow_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wnon-virtual-dtor>
  $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wshadow=local>
  $<$<BOOL:${WRENLOW_WERROR}>:-Werror>)

if(WIN32)
  # Windows 10 is the oldest system the program runs on; every Win32 call is the wide (UTF-16) one.
  add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)
endif()

if(WRENLOW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# wrenlow_add_library(name SOURCES... [DEPS...])
function(wrenlow_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE wrenlow_warnings wrenlow_product ${A_PRIVATE_DEPS})
endfunction()

# Sets WRENLOW_SOURCE_DIR and WRENLOW_TEST_BIN_DIR in every test process (see tests/support).
add_library(wrenlow_test_environment OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_environment.cpp)
target_include_directories(wrenlow_test_environment PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(wrenlow_test_environment PRIVATE
  WRENLOW_SOURCE_DIR_VALUE="${PROJECT_SOURCE_DIR}" WRENLOW_TEST_BIN_DIR_VALUE="${PROJECT_BINARY_DIR}")

# wrenlow_add_subfolders(<folder>): adds every folder inside <folder>, in name order. A folder without
# a CMakeLists.txt is an error: what it holds would silently never be built or run.
function(wrenlow_add_subfolders folder)
  file(GLOB dirs LIST_DIRECTORIES true "${folder}/*")
  list(SORT dirs)
  foreach(d ${dirs})
    if(IS_DIRECTORY "${d}")
      if(NOT EXISTS "${d}/CMakeLists.txt")
        message(FATAL_ERROR "folder ${d} has no CMakeLists.txt")
      endif()
      add_subdirectory("${d}")
    endif()
  endforeach()
endfunction()

# wrenlow_emulator_filter(<out>): the GoogleTest filter that leaves out of an emulated run every case
# tests/windows/not-under-wine.txt lists (its first word on each line, "Suite.Case" or "Suite.*").
function(wrenlow_emulator_filter out)
  set(_list "${PROJECT_SOURCE_DIR}/tests/windows/not-under-wine.txt")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_list}")
  file(STRINGS "${_list}" _lines REGEX "^[A-Za-z_*]")
  set(_cases "")
  foreach(line ${_lines})
    string(REGEX MATCH "^[^ \t]+" _case "${line}")
    list(APPEND _cases "${_case}")
  endforeach()
  if(_cases)
    list(JOIN _cases ":" _joined)
    set(${out} "-${_joined}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# wrenlow_linux_only_test(<name> <deps> <out>): true when test binary <name> is not built for Windows.
function(wrenlow_linux_only_test name deps out)
  set(_list "${PROJECT_SOURCE_DIR}/tests/windows/linux-only-tests.txt")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_list}")
  file(STRINGS "${_list}" _lines REGEX "^[A-Za-z_]")
  set(_names "")
  foreach(line ${_lines})
    string(REGEX MATCH "^[^ \t]+" _n "${line}")
    list(APPEND _names "${_n}")
  endforeach()
  set(_result FALSE)
  if(name IN_LIST _names)
    set(_result TRUE)
  endif()
  foreach(dep ${deps})
    if(dep MATCHES "^(wrenlow_|fake_|shell_|PkgConfig::)" AND NOT TARGET ${dep})
      set(_result TRUE)
    endif()
  endforeach()
  set(${out} ${_result} PARENT_SCOPE)
endfunction()

# wrenlow_add_test(name SOURCES... [DEPS...] [SERIAL] [OWN_NETWORK]) : one GoogleTest binary, cases
# discovered by CTest; SERIAL cases run while nothing else does (they use a resource of the whole
# machine); OWN_NETWORK cases take fixed loopback ports or abstract sockets, so each runs in a network
# namespace of its own (WRENLOW_OWN_NETWORK, tests/CMakeLists.txt), or as SERIAL where none can be made.
function(wrenlow_add_test name)
  cmake_parse_arguments(A "SERIAL;OWN_NETWORK" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  # The Windows build leaves out a test binary whose doubles it does not build (the POSIX-only fakes)
  # or that tests/windows/linux-only-tests.txt names: the target stays, for the folder's own
  # settings, but is never built and registers nothing.
  if(WIN32)
    wrenlow_linux_only_test(${name} "${A_DEPS}" _linux_only)
    if(_linux_only)
      add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
      set_property(GLOBAL APPEND PROPERTY WRENLOW_TESTS_NOT_ON_WINDOWS ${name})
      return()
    endif()
  endif()
  add_executable(${name} ${A_SOURCES} $<TARGET_OBJECTS:wrenlow_test_environment>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main wrenlow_warnings)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # A cross build registers its cases only when it can run them (CMAKE_CROSSCOMPILING_EMULATOR), and
  # then leaves out those the emulator cannot judge (wrenlow_emulator_filter below).
  set(_discover "")
  if(CMAKE_CROSSCOMPILING)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
      return()
    endif()
    # The cases are listed when ctest starts, so the build needs no emulator and the list always
    # follows the current filter.
    set(_discover DISCOVERY_MODE PRE_TEST)
    wrenlow_emulator_filter(_filter)
    if(_filter)
      list(APPEND _discover TEST_FILTER "${_filter}")
    endif()
  endif()
  # An empty LABELS value would swallow the next property name, so it is only passed when given.
  if(A_OWN_NETWORK AND NOT CMAKE_CROSSCOMPILING)
    if(WRENLOW_OWN_NETWORK)
      # What gtest_discover_tests runs every case (and the listing) through.
      set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${WRENLOW_OWN_NETWORK}")
    else()
      set(A_SERIAL TRUE)
    endif()
  endif()
  set(_serial)
  if(A_SERIAL)
    set(_serial RUN_SERIAL TRUE)
  endif()
  if(A_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${_discover} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}" ${_serial})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${_discover} PROPERTIES TIMEOUT ${A_TIMEOUT} ${_serial})
  endif()
endfunction()

# What every product file (not the tests') is compiled with: on Windows the compiler refuses a path
# built from narrow text, which Windows reads in its code page (src/base/narrow_path_guard.h says
# why), so each product file sees the refusal before anything else.
add_library(wrenlow_product INTERFACE)
if(WIN32)
  target_compile_options(wrenlow_product INTERFACE
    "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/src/base/narrow_path_guard.h>")
endif()
