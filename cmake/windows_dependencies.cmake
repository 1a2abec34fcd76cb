# The outside packages of the Windows cross build, under the names the Linux build's look-ups give
# them, so no folder below knows which system it is built for. The libraries are static ones that
# scripts/windows-deps built into WRENLOW_WINDOWS_DEPS_PREFIX; header-only packages are read from the
# build machine's own copies, one folder each, so no other Linux header can leak in.

set(_prefix "${WRENLOW_WINDOWS_DEPS_PREFIX}")
if(_prefix STREQUAL "" OR NOT EXISTS "${_prefix}/lib")
  message(FATAL_ERROR "WRENLOW_WINDOWS_DEPS_PREFIX (${_prefix}) holds no Windows libraries: run scripts/windows-deps")
endif()

# wrenlow_windows_library(<target> LIBS <name>... [DEFINES ...] [SYSTEM_LIBS ...] [DEPS ...])
function(wrenlow_windows_library target)
  cmake_parse_arguments(A "" "" "LIBS;DEFINES;SYSTEM_LIBS;DEPS" ${ARGN})
  set(_files "")
  foreach(lib ${A_LIBS})
    set(_file "${_prefix}/lib/lib${lib}.a")
    if(NOT EXISTS "${_file}")
      message(FATAL_ERROR "${_file} is missing: run scripts/windows-deps")
    endif()
    list(APPEND _files "${_file}")
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS "${A_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${_files};${A_DEPS};${A_SYSTEM_LIBS}")
endfunction()

find_library(WRENLOW_MINGW_ZLIB NAMES libz.a REQUIRED)
add_library(ZLIB::ZLIB INTERFACE IMPORTED GLOBAL)
set_target_properties(ZLIB::ZLIB PROPERTIES INTERFACE_LINK_LIBRARIES "${WRENLOW_MINGW_ZLIB}")

wrenlow_windows_library(OpenSSL::Crypto LIBS crypto SYSTEM_LIBS ws2_32 crypt32 bcrypt user32 advapi32)
wrenlow_windows_library(OpenSSL::SSL LIBS ssl DEPS OpenSSL::Crypto)
wrenlow_windows_library(PkgConfig::SODIUM LIBS sodium DEFINES SODIUM_STATIC)
wrenlow_windows_library(PkgConfig::ICU_UC LIBS sicuuc sicudt DEFINES U_STATIC_IMPLEMENTATION)

if(WRENLOW_FUZZ)
  return()
endif()

wrenlow_windows_library(PkgConfig::BROTLI_DEC LIBS brotlidec-static brotlicommon-static)
wrenlow_windows_library(PkgConfig::BROTLI_ENC LIBS brotlienc-static brotlicommon-static)
wrenlow_windows_library(PkgConfig::CURL LIBS curl DEFINES CURL_STATICLIB DEPS ZLIB::ZLIB
  SYSTEM_LIBS ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi normaliz wldap32)
wrenlow_windows_library(PkgConfig::LIBZIP LIBS zip DEFINES ZIP_STATIC DEPS ZLIB::ZLIB SYSTEM_LIBS bcrypt advapi32)
wrenlow_windows_library(PkgConfig::PUGIXML LIBS pugixml)
wrenlow_windows_library(PkgConfig::QRENCODE LIBS qrencode)

# SQLite: the amalgamation the prefix carries, compiled here with the options the program relies on.
add_library(wrenlow_sqlite3 STATIC "${_prefix}/src/sqlite3/sqlite3.c")
target_include_directories(wrenlow_sqlite3 SYSTEM PUBLIC "${_prefix}/src/sqlite3")
target_compile_definitions(wrenlow_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_DQS=0 SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_DEFAULT_FOREIGN_KEYS=0 SQLITE_ENABLE_FTS5 SQLITE_ENABLE_RTREE)
set_source_files_properties("${_prefix}/src/sqlite3/sqlite3.c" PROPERTIES COMPILE_OPTIONS "-w")
add_library(PkgConfig::SQLITE3 ALIAS wrenlow_sqlite3)

# Header-only packages from the build machine: each one's own folder, read as third-party code.
set(_headers "${PROJECT_BINARY_DIR}/windows-headers")
foreach(dir nlohmann toml++ boost)
  if(NOT EXISTS "${_headers}/${dir}")
    file(MAKE_DIRECTORY "${_headers}")
    file(CREATE_LINK "/usr/include/${dir}" "${_headers}/${dir}" SYMBOLIC)
  endif()
endforeach()
add_library(PkgConfig::TOMLPLUSPLUS INTERFACE IMPORTED GLOBAL)
# Debian's toml++ is a compiled library for Linux; here the same headers are used header-only.
set_target_properties(PkgConfig::TOMLPLUSPLUS PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_headers}" INTERFACE_INCLUDE_DIRECTORIES "${_headers}"
  INTERFACE_COMPILE_DEFINITIONS "TOML_HEADER_ONLY=1")
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_headers}" INTERFACE_INCLUDE_DIRECTORIES "${_headers}"
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_headers}" INTERFACE_INCLUDE_DIRECTORIES "${_headers}")

find_program(WRENLOW_NPM npm REQUIRED)

if(WRENLOW_TESTS)
  # GoogleTest from Debian's own source copy, built for Windows in this build folder.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  find_program(WRENLOW_NODE node REQUIRED)
endif()
