// What the library relies on in the ChatGPT desktop app, an outside program: its names, switches,
// variables, windows, files and the addresses its pages live at. Nothing else in the library
// spells these out.
#pragma once

#include <array>
#include <string_view>

namespace wrenlow::packages::chatgpt_app {

// Package identity and the name its package.json carries.
inline constexpr std::string_view kMsixPackageName = "DideRI.Vivid";
inline constexpr std::string_view kPackageJsonName = "zavazu-codex-electron";

// Install root layout.
inline constexpr std::array<std::string_view, 2> kEntryExecutableNames = {"ChatGPT.exe", "Codex.exe"};
inline constexpr std::string_view kAppAsar = "resources/app.asar";
inline constexpr std::array<std::string_view, 2> kBundledCliPaths = {"resources/codex.exe", "resources/bin/codex.exe"};

// Switches the app honours.
inline constexpr std::string_view kLangZhCnSwitch = "--lang=zh-CN";
inline constexpr std::string_view kUserDataDirSwitch = "--user-data-dir=";
inline constexpr std::string_view kRemoteDebuggingAddressSwitch = "--remote-debugging-address=127.0.0.1";
inline constexpr std::string_view kRemoteDebuggingPortSwitch = "--remote-debugging-port=";

// Variables the app reads, or that are taken away before it starts.
inline constexpr std::string_view kCliPathVariable = "CODEX_CLI_PATH";
inline constexpr std::string_view kUserDataPathVariable = "CODEX_ELECTRON_USER_DATA_PATH";
inline constexpr std::string_view kSparkleEnabledVariable = "CODEX_SPARKLE_ENABLED";
inline constexpr std::string_view kCodexHomeVariable = "CODEX_HOME";
inline constexpr std::string_view kRegisteredCoreVariable = "CODEX_WINDOWS_REGISTERED_CORE";

// Windows: the main browser window's class, the standard dialog's class, and the phrase of the
// dialog in which a failed start is reported (matched exactly, letter case included).
inline constexpr std::string_view kMainWindowClass = "Chrome_WidgetWin_1";
inline constexpr std::string_view kDialogClass = "#32770";
inline constexpr std::string_view kStartupFailurePhrase = "failed to start";

// Chromium files under APPDATA.
inline constexpr std::string_view kUserDataFolder = "Codex/web/Codex";
inline constexpr std::string_view kLocalStateFile = "Local State";
inline constexpr std::string_view kPreferencesFile = "Preferences";
inline constexpr std::string_view kDefaultProfile = "codex-browser-app";

// Where its pages live: the web service's two origins, the origin of its packaged pages, and the
// internal address that takes a setting.
inline constexpr std::array<std::string_view, 2> kWebOrigins = {"https://chatgpt.com", "https://chat.openai.com"};
inline constexpr std::string_view kPackagedContentOrigin = "app://-";
inline constexpr std::string_view kSetSettingRoute = "vscode://codex/set-setting";

// The app's own language setting and the value the program gives it.
inline constexpr std::string_view kLocaleOverrideKey = "localeOverride";
inline constexpr std::string_view kSimplifiedChinese = "zh-CN";

}  // namespace wrenlow::packages::chatgpt_app
