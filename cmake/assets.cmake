# Embedding a front-end output folder into the executable (the table type is in src/app/assets.h).
#
# wrenlow_add_asset_table(<target> DIR <folder> FUNCTION <ns::name> [DEPENDS <files>...])
#   A static library defining `<ns::name>()`, which answers the table of <folder>: every file
#   Brotli-compressed, assembled with .incbin, plus the SHA-256 hashes of its scripts.
#   Without DEPENDS the folder's files are globbed when CMake configures.
#
# wrenlow_add_frontend_assets(<target> FUNCTION <ns::name>)
#   The program's own front end: `npm --prefix frontend run build` runs whenever a front-end source
#   or the build settings change, with its output in this build folder, and that output is embedded.
#   Each build folder has its own output, so builds with different settings never embed each
#   other's page.

include_guard(GLOBAL)

# The packer runs on the build machine; a cross build has no program to embed a page into yet (its
# shell is left out), so it makes no tables, and what needs one is left out with it.
if(CMAKE_CROSSCOMPILING)
  function(wrenlow_add_asset_table name)
  endfunction()
  function(wrenlow_add_frontend_assets name)
  endfunction()
  return()
endif()

add_executable(wrenlow_asset_pack ${PROJECT_SOURCE_DIR}/src/app/tools/asset_pack.cpp)
target_include_directories(wrenlow_asset_pack PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(wrenlow_asset_pack PRIVATE PkgConfig::BROTLI_ENC OpenSSL::Crypto wrenlow_warnings)

function(wrenlow_add_asset_table name)
  cmake_parse_arguments(A "" "DIR;FUNCTION" "DEPENDS" ${ARGN})
  if(NOT A_DEPENDS)
    file(GLOB_RECURSE A_DEPENDS CONFIGURE_DEPENDS "${A_DIR}/*")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  add_custom_command(
    OUTPUT "${out}/table.cpp" "${out}/table.S"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${out}/blobs"
    COMMAND wrenlow_asset_pack --input "${A_DIR}" --output "${out}" --function "${A_FUNCTION}"
    DEPENDS wrenlow_asset_pack ${A_DEPENDS}
    COMMENT "Embedding ${A_DIR}"
    VERBATIM)
  add_library(${name} STATIC "${out}/table.cpp" "${out}/table.S")
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()

function(wrenlow_add_frontend_assets name)
  cmake_parse_arguments(A "" "FUNCTION" "" ${ARGN})
  set(frontend "${PROJECT_SOURCE_DIR}/frontend")
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${name}-page")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${frontend}/src/*" "${frontend}/public/*" "${frontend}/index.html" "${frontend}/*.json"
    "${frontend}/*.ts" "${frontend}/*.mts" "${frontend}/*.js" "${frontend}/*.mjs")
  list(FILTER sources EXCLUDE REGEX "/(node_modules|dist)/")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${name}-frontend.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -E env
            "WRENLOW_BUILD_SETTINGS=${WRENLOW_GENERATED_DIR}/build_settings.json"
            "WRENLOW_FRONTEND_OUT_DIR=${out_dir}"
            "${WRENLOW_NPM}" --prefix "${frontend}" run build
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS ${sources} "${WRENLOW_GENERATED_DIR}/build_settings.json"
    WORKING_DIRECTORY "${frontend}"
    COMMENT "Building the front end into ${out_dir}"
    USES_TERMINAL
    VERBATIM)
  wrenlow_add_asset_table(${name} DIR "${out_dir}" FUNCTION "${A_FUNCTION}" DEPENDS "${stamp}")
endfunction()
