#include "app/app_context.h"

#include <array>
#include <charconv>

#include "wrenlow/build_settings.h"

namespace wrenlow::app {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t i = s.find(sep, start);
    out.push_back(s.substr(start, i == std::string_view::npos ? std::string_view::npos : i - start));
    if (i == std::string_view::npos) return out;
    start = i + 1;
  }
}

// The application icon's 16 x 16 picture, drawn when the program is compiled: a teal disc with a
// white wing stroke, on a transparent ground.
constexpr std::array<std::uint8_t, 16 * 16 * 4> draw_icon() {
  std::array<std::uint8_t, 16 * 16 * 4> px{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int dx = 2 * x - 15, dy = 2 * y - 15;  // doubled offsets from the centre
      const int d2 = dx * dx + dy * dy;
      std::uint8_t* p = &px[static_cast<std::size_t>((y * 16 + x) * 4)];
      if (d2 > 15 * 15) continue;  // outside the disc: transparent
      const bool edge = d2 > 13 * 13;
      // The wing: a band from lower left to upper right, above the disc's centre line.
      const int band = (x + y) - 16;
      const bool wing = y >= 4 && y <= 11 && band >= -3 && band <= -1 && x >= 3;
      if (wing) {
        p[0] = 0xff;
        p[1] = 0xff;
        p[2] = 0xff;
      } else {
        p[0] = 0x1d;
        p[1] = 0x6b;
        p[2] = 0x5c;
      }
      p[3] = edge ? 0xa0 : 0xff;
    }
  }
  return px;
}

constexpr std::array<std::uint8_t, 16 * 16 * 4> kDefaultIcon = draw_icon();

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion v;
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    for (std::string_view id : split(v.build, '.'))
      if (!is_identifier(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
      if (is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const std::vector<std::string_view> core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemanticVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  // A release ranks above every pre-release of the same numbers.
  if (pre_release.empty() != o.pre_release.empty())
    return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < pre_release.size() && i < o.pre_release.size(); ++i) {
    const std::string& a = pre_release[i];
    const std::string& b = o.pre_release[i];
    const bool an = is_digits(a), bn = is_digits(b);
    if (an && bn) {
      if (a.size() != b.size()) return a.size() <=> b.size();
      if (auto c = a.compare(b) <=> 0; c != 0) return c;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a.compare(b) <=> 0; c != 0) {
      return c;
    }
  }
  return pre_release.size() <=> o.pre_release.size();
}

const WindowConfig* ApplicationContext::window(std::string_view label) const {
  for (const WindowConfig& w : config.windows)
    if (w.label == label) return &w;
  return nullptr;
}

Result<ApplicationContext> generated_app_context(EmbeddedAssetTable assets) {
  ApplicationContext ctx;
  AppConfiguration& c = ctx.config;
  c.product_name = std::string(settings::kProductName);
  c.version = std::string(settings::kVersion);
  c.identifier = std::string(settings::kAppIdentifier);

  WindowConfig main;
  main.title = std::string(settings::kWindowTitle);
  main.width = settings::kWindowWidth;
  main.height = settings::kWindowHeight;
  main.min_width = settings::kWindowMinWidth;
  main.min_height = settings::kWindowMinHeight;
  main.theme = WindowTheme::Light;
  c.windows.push_back(std::move(main));

  c.content_security_policy = std::string(settings::kContentSecurityPolicy);
  c.dev_url = "http://localhost:5173/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/icon.ico"};
  c.updater.endpoints = {std::string(settings::kUpdaterEndpoint)};
  c.updater.pubkey = std::string(settings::kUpdaterPubkey);

  std::optional<SemanticVersion> version = SemanticVersion::parse(c.version);
  if (!version) return err("the build's version " + c.version + " is not a semantic version");
  ctx.package = PackageInfo{c.product_name, std::move(*version), "", c.product_name, "wren-low"};
  ctx.default_window_icon = WindowIcon{16, 16, kDefaultIcon};
  ctx.assets = std::move(assets);
  ctx.permissions = allowed_plugin_commands();
  return ctx;
}

}  // namespace wrenlow::app
