# Every outside package the build uses, found once, here. The targets are made at the top of the
# tree, so every folder below sees them; no folder looks a package up again.

find_package(Threads REQUIRED)

if(WIN32)
  # The Windows cross build reads its own libraries (scripts/windows-deps) and the MinGW sysroot.
  include(${CMAKE_CURRENT_LIST_DIR}/windows_dependencies.cmake)
  return()
endif()

find_package(PkgConfig REQUIRED)

# The layers under the record mechanism: digests, Base64, Unicode.
find_package(OpenSSL REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)

if(WRENLOW_FUZZ)
  return()
endif()

# The Codex home, the credential store, the embedded front end, the desktop shell.
pkg_check_modules(TOMLPLUSPLUS REQUIRED IMPORTED_TARGET tomlplusplus)
# toml++ headers are third-party code: keep our warning flags off them.
get_target_property(_toml_includes PkgConfig::TOMLPLUSPLUS INTERFACE_INCLUDE_DIRECTORIES)
if(_toml_includes)
  set_target_properties(PkgConfig::TOMLPLUSPLUS PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_toml_includes}")
endif()
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLI_DEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# The WeChat login code (the SVG is written by hand).
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
# The package library reads MSIX packages (ZIP) and their manifests (XML).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
# The DevTools WebSocket client of the package library (Beast, header-only).
find_package(Boost 1.74 REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# gmodule's flags ask every program linking it to export its own symbols (--export-dynamic), for
# GtkBuilder's signal autoconnect, which nothing here uses. A program's exported copies of inline
# library helpers win over the libraries' own at load time: JavaScriptCore, which exports its own
# std::shared_ptr helpers, then runs this program's (instrumented) copies on its objects. Even
# without the flag the linker exports every symbol a loaded library also defines, so the programs
# export nothing of theirs but what a version script names.
foreach(_gtk_target PkgConfig::GTK3 PkgConfig::WEBKITGTK)
  get_target_property(_gtk_link_options ${_gtk_target} INTERFACE_LINK_OPTIONS)
  if(NOT _gtk_link_options)
    set(_gtk_link_options "")
  endif()
  list(FILTER _gtk_link_options EXCLUDE REGEX "^(-Wl,--export-dynamic|-Wl,-E|-rdynamic)$")
  list(APPEND _gtk_link_options
       "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/program-exports.map>")
  set_target_properties(${_gtk_target} PROPERTIES INTERFACE_LINK_OPTIONS "${_gtk_link_options}")
endforeach()
find_program(WRENLOW_NPM npm REQUIRED)

if(WRENLOW_TESTS OR WRENLOW_BENCHMARKS)
  # The independent JSON library the tests compare the JSON core with, and the fakes' JSON
  # (the benchmarks drive some of the fakes too).
  find_package(nlohmann_json 3 REQUIRED)
endif()
if(WRENLOW_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  find_program(WRENLOW_NODE node REQUIRED)
  find_program(WEBKIT_WEBDRIVER WebKitWebDriver REQUIRED)
  # The tray tests' desktop tool types keys and closes windows through X11's test extension.
  pkg_check_modules(X11_TEST REQUIRED IMPORTED_TARGET x11 xtst)
endif()

if(WRENLOW_TESTS OR WRENLOW_BENCHMARKS)
  # The front end's idle-CPU benchmark needs the system's own Python, which has the GTK bindings.
  find_program(WRENLOW_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
endif()
