#include "app/app_context.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "wrenlow/build_settings.h"

namespace {

using wrenlow::app::SemanticVersion;

// "scheme://host[:port]" of a URL.
std::string origin_of(std::string_view url) {
  const std::size_t host = url.find("://") + 3;
  return std::string(url.substr(0, url.find('/', host)));
}

std::string expected_policy() {
  // The page may reach the gateway and the former gateway this build was configured with.
  const std::string gateways =
      std::string(wrenlow::settings::kGatewayOrigin) + " " + origin_of(wrenlow::settings::kLegacyGatewayBaseUrl);
#ifdef NDEBUG
  const std::string dev_server;
#else
  const std::string dev_server = " http://localhost:5173 ws://localhost:5173";
#endif
  return "default-src 'self' customprotocol: asset:; connect-src 'self' ipc: http://ipc.localhost " + gateways +
         dev_server +
         "; img-src 'self' asset: http://asset.localhost data: blob:; style-src 'self' 'unsafe-inline'; "
         "font-src 'self' data:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
}

TEST(ApplicationContext, DescribesWindowMainPolicyAndUpdater) {
  auto ctx = wrenlow::app::generated_app_context(wrenlow::app::EmbeddedAssetTable());
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  const auto* main = ctx->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(ctx->window("other"), nullptr);
  EXPECT_EQ(main->title, "Wrenlow");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->width, 1200);
  EXPECT_EQ(main->height, 800);
  EXPECT_EQ(main->min_width, 900);
  EXPECT_EQ(main->min_height, 600);
  EXPECT_EQ(main->theme, wrenlow::app::WindowTheme::Light);
  EXPECT_TRUE(main->persistent_storage);
  EXPECT_FALSE(main->zoom_hotkeys);

  EXPECT_EQ(ctx->config.updater.endpoints,
            std::vector<std::string>{std::string(wrenlow::settings::kGatewayOrigin) +
                                     "/api/app-updates/{{target}}/{{arch}}/{{current_version}}"});
  EXPECT_EQ(ctx->package.version.text(), wrenlow::settings::kVersion);
  EXPECT_EQ(ctx->package.package_name, "wren-low");
  ASSERT_TRUE(ctx->default_window_icon.has_value());
  EXPECT_EQ(ctx->default_window_icon->rgba.size(), 16u * 16u * 4u);
  EXPECT_FALSE(ctx->permissions.empty());

  // The whole policy: eight directives, no script-src of its own (the shell adds it per page with
  // the hashes). The development server is a source only for a debug build's page.
  EXPECT_EQ(ctx->config.content_security_policy, expected_policy());
}

TEST(SemanticVersion, ParsesStrictly) {
  for (const char* good : {"0.1.24", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0+build.5",
                           "1.0.0-rc.1+exp.sha.5114f85", "18446744073709551615.0.0"})
    EXPECT_TRUE(SemanticVersion::parse(good).has_value()) << good;
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "v1.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                          "1.2.3+", "1.2.x", " 1.2.3", "18446744073709551616.0.0"})
    EXPECT_FALSE(SemanticVersion::parse(bad).has_value()) << bad;
}

TEST(SemanticVersion, OrdersByPrecedence) {
  // Each is lower than the next.
  const char* ascending[] = {
      "0.1.9",      "0.1.10",       "0.1.24",        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",         "1.0.1",
      "1.1.0",      "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = *SemanticVersion::parse(ascending[i]);
    auto b = *SemanticVersion::parse(ascending[i + 1]);
    EXPECT_TRUE(a < b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(b > a) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_TRUE(*SemanticVersion::parse("1.0.0+a") == *SemanticVersion::parse("1.0.0+b"));
}

}  // namespace
