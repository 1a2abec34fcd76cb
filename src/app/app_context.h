// The fixed description of the desktop application that the program hands to the shell at start:
// identity, window "main", the page's content-security policy, the updater's endpoint and key,
// the default window icon, the embedded front end and the page's permissions. Everything comes
// from build constants; nothing is read at run time.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.h"
#include "app/permissions.h"
#include "app/shell_port.h"
#include "base/result.h"

namespace wrenlow::app {

// A semantic version (major.minor.patch, optional pre-release, optional build metadata).
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;                     // ignored by comparisons

  // Strict: three numbers without leading zeros, identifiers of [0-9A-Za-z-], none empty.
  static std::optional<SemanticVersion> parse(std::string_view text);
  std::string text() const;
  // Precedence: numbers, then a pre-release sorts before the release it leads to; build
  // metadata does not count.
  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }
};

// Window record of window "main"; fields not listed keep the shell's defaults. What the shell
// itself is told of it is the part it shares with the shell's window description.
struct WindowConfig : WindowSpec {
  std::string label = "main";
  std::string url = "index.html";
  bool maximizable = true;
  bool minimizable = true;
  bool persistent_storage = true;  // the page's local storage survives a restart
  bool zoom_hotkeys = false;
  bool drag_drop = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // with {{target}}, {{arch}}, {{current_version}} to fill
  std::string pubkey;                  // Base64 of the minisign public key file
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  bool freeze_prototype = false;
  bool shell_may_modify_policy = true;  // it adds the script hashes to HTML pages
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  UpdaterConfig updater;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// RGBA, rows from the top, borrowed from the executable's read-only data.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

struct ApplicationContext {
  AppConfiguration config;
  PackageInfo package;
  std::optional<WindowIcon> default_window_icon;
  EmbeddedAssetTable assets;
  std::span<const ResolvedPermission> permissions;

  const WindowConfig* window(std::string_view label) const;
};

// Builds the context over `assets`, which it takes over. Fails only when a build constant does
// not parse (the version).
Result<ApplicationContext> generated_app_context(EmbeddedAssetTable assets);

}  // namespace wrenlow::app
