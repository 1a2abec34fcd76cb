# Warnings apply to our own targets only; third-party headers come in as SYSTEM.
add_library(wrenlow_warnings INTERFACE)
target_compile_options(wrenlow_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wnon-virtual-dtor>
  $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wshadow=local>
  $<$<BOOL:${WRENLOW_WERROR}>:-Werror>)

if(WRENLOW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# wrenlow_add_library(name SOURCES... [DEPS...])
function(wrenlow_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE wrenlow_warnings ${A_PRIVATE_DEPS})
endfunction()

# Sets WRENLOW_SOURCE_DIR and WRENLOW_TEST_BIN_DIR in every test process (see tests/support).
add_library(wrenlow_test_environment OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_environment.cpp)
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

# wrenlow_add_test(name SOURCES... [DEPS...] [SERIAL]) : one GoogleTest binary, cases discovered
# by CTest; SERIAL cases run while nothing else does (they use a resource of the whole machine).
function(wrenlow_add_test name)
  cmake_parse_arguments(A "SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES} $<TARGET_OBJECTS:wrenlow_test_environment>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main wrenlow_warnings)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # An empty LABELS value would swallow the next property name, so it is only passed when given.
  set(_serial)
  if(A_SERIAL)
    set(_serial RUN_SERIAL TRUE)
  endif()
  if(A_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}" ${_serial})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${A_TIMEOUT} ${_serial})
  endif()
endfunction()
