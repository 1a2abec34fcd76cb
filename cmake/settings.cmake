# Values fixed when the program is built. One generated header carries them to the C++ code and one
# generated JSON file carries the same values to the front-end build, so the two never disagree.
# Test builds point every endpoint at loopback; a release build bakes in the product's own.

if(WRENLOW_TEST_BUILD)
  set(_gateway_origin "https://127.0.0.1:18443")
  # A reserved test name: the iLink rules refuse loopback addresses, and test builds route the
  # name to the local fake.
  set(_ilink_origin "https://ilink.wrenlow.test:18444")
  set(_mirror_origin "https://127.0.0.1:18445")
  set(_legacy_gateway "https://127.0.0.1:18446/v1")
else()
  set(_gateway_origin "https://api.wrenlow.cn")
  set(_ilink_origin "https://ilinkai.weixin.qq.com")
  set(_mirror_origin "https://mirror.wrenlow.cn")
  set(_legacy_gateway "https://gateway.wrenlow.cn/v1")
endif()

set(WRENLOW_PRODUCT_NAME "Wrenlow" CACHE STRING "Product name")
set(WRENLOW_APP_IDENTIFIER "cn.wrenlow.desktop" CACHE STRING "Application identifier (reverse-domain)")
set(WRENLOW_GATEWAY_ORIGIN "${_gateway_origin}" CACHE STRING "Vendor gateway origin")
set(WRENLOW_GATEWAY_BASE_URL "${WRENLOW_GATEWAY_ORIGIN}/v1" CACHE STRING "Vendor gateway API base")
set(WRENLOW_LEGACY_GATEWAY_BASE_URL "${_legacy_gateway}" CACHE STRING "Former gateway API base")
set(WRENLOW_ILINK_BASE_URL "${_ilink_origin}" CACHE STRING "iLink bot API origin")
set(WRENLOW_PACKAGE_MIRROR "${_mirror_origin}" CACHE STRING "ChatGPT package mirror origin")
set(WRENLOW_PAC_PATH "/chatgpt.pac" CACHE STRING "Path of the PAC file on the gateway")
# The updater's public key: the Base64 text of the project's minisign public key file (its comment
# line, then its key line). Release packages are signed with the matching secret key by
# scripts/sign-release, which takes that key from outside the repository.
set(_project_updater_pubkey "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0M5NDEzQzlCOEVEMTM0MwpSV1JERSsyNHlST1VmRHpZWXY3eSs1SDBxKzR3TC9wc3doSThoM1ZLTWZWWHc4blZCeVlLeXFWdwo=")
set(WRENLOW_UPDATER_PUBKEY "${_project_updater_pubkey}" CACHE STRING "Updater minisign public key (Base64 of the two-line key file)")
if(WRENLOW_UPDATER_PUBKEY STREQUAL "")
  # A build folder configured while the setting was still empty.
  set_property(CACHE WRENLOW_UPDATER_PUBKEY PROPERTY VALUE "${_project_updater_pubkey}")
endif()
set(WRENLOW_MODEL_NAME "gpt-6-moss" CACHE STRING "Model name written into the Codex configuration")
set(WRENLOW_WEBSITE_URL "https://wrenlow.cn" CACHE STRING "Product website; the invitation link falls back to it")
set(WRENLOW_SUPPORT_EMAIL "support@wrenlow.cn" CACHE STRING "Support e-mail address the page shows")
# The support contact's WeChat code comes with the deployment; until one is configured the page
# shows no code image at all rather than a sample that looks like a payment code.
set(WRENLOW_SUPPORT_WECHAT_QR "" CACHE STRING "URL path of the support WeChat code image served with the page; empty shows none")
set(WRENLOW_SUPPORT_WECHAT_NAME "Wrenlow 客服" CACHE STRING "Display name of the support contact under its WeChat code")
set(WRENLOW_DEVICE_KEY_PREFIX "wl-dev-key-" CACHE STRING "Fixed 11-character prefix of gateway device tokens")

# A minisign public key file is 113 bytes ("untrusted comment: ..." and the 56-character key line,
# each ending in a line feed), so its Base64 text is 152 characters with one padding character.
string(LENGTH "${WRENLOW_UPDATER_PUBKEY}" _pubkey_len)
if(NOT _pubkey_len EQUAL 152 OR NOT WRENLOW_UPDATER_PUBKEY MATCHES "^dW50cnVzdGVkIGNvbW1lbnQ6[A-Za-z0-9+/]+=$")
  message(FATAL_ERROR "WRENLOW_UPDATER_PUBKEY must be the 152-character Base64 text of a minisign public key "
                      "file (\"untrusted comment: ...\" and the key line), got ${_pubkey_len} characters")
endif()

string(LENGTH "${WRENLOW_DEVICE_KEY_PREFIX}" _prefix_len)
if(NOT _prefix_len EQUAL 11)
  message(FATAL_ERROR "WRENLOW_DEVICE_KEY_PREFIX must be 11 characters")
endif()

if(WRENLOW_TEST_BUILD)
  set(WRENLOW_TEST_BUILD_BOOL true)
else()
  set(WRENLOW_TEST_BUILD_BOOL false)
endif()

set(WRENLOW_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${WRENLOW_GENERATED_DIR}/wrenlow/build_settings.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.json.in ${WRENLOW_GENERATED_DIR}/build_settings.json @ONLY)

# The desktop shell: window "main", the page's content-security policy and the updater endpoint.
set(WRENLOW_WINDOW_TITLE "${WRENLOW_PRODUCT_NAME}" CACHE STRING "Title of window main")
set(WRENLOW_WINDOW_WIDTH 1200 CACHE STRING "Width of window main at start")
set(WRENLOW_WINDOW_HEIGHT 800 CACHE STRING "Height of window main at start")
set(WRENLOW_WINDOW_MIN_WIDTH 900 CACHE STRING "Smallest width of window main")
set(WRENLOW_WINDOW_MIN_HEIGHT 600 CACHE STRING "Smallest height of window main")
set(WRENLOW_DEV_SERVER_HTTP "http://localhost:5173" CACHE STRING "Front-end development server (HTTP)")
set(WRENLOW_DEV_SERVER_WS "ws://localhost:5173" CACHE STRING "Front-end development server (WebSocket)")
set(WRENLOW_UPDATER_ENDPOINT
  "${WRENLOW_GATEWAY_ORIGIN}/api/app-updates/{{target}}/{{arch}}/{{current_version}}"
  CACHE STRING "Update check URL; {{target}}, {{arch}} and {{current_version}} are filled at each check")
string(REGEX REPLACE "^([a-z]+://[^/]+).*$" "\\1" _legacy_gateway_origin "${WRENLOW_LEGACY_GATEWAY_BASE_URL}")
# The development server may only be reached from a debug build's page.
set(_dev_sources "")
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(_dev_sources " ${WRENLOW_DEV_SERVER_HTTP} ${WRENLOW_DEV_SERVER_WS}")
endif()
set(_csp_directives
  "default-src 'self' customprotocol: asset:"
  "connect-src 'self' ipc: http://ipc.localhost ${WRENLOW_GATEWAY_ORIGIN} ${_legacy_gateway_origin}${_dev_sources}"
  "img-src 'self' asset: http://asset.localhost data: blob:"
  "style-src 'self' 'unsafe-inline'"
  "font-src 'self' data:"
  "object-src 'none'"
  "base-uri 'none'"
  "frame-ancestors 'none'")
string(JOIN "; " WRENLOW_CONTENT_SECURITY_POLICY ${_csp_directives})
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${WRENLOW_GENERATED_DIR}/wrenlow/build_settings.h @ONLY)
