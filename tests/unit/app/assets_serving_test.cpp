#include "app/assets_serving.h"

#include <gtest/gtest.h>

#include "wrenlow/build_settings.h"

namespace wrenlow_test {
wrenlow::app::EmbeddedAssetTable fixture_asset_table();
}

namespace {

using namespace wrenlow::app;

TEST(AssetServing, RequestPathsFindTheirFile) {
  const auto table = wrenlow_test::fixture_asset_table();
  const struct {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},  // one trailing slash is dropped
      {"/assets/app.js//", "/index.html"},    // only one
      {"assets/app.js", "/assets/app.js"},    // the leading slash is optional
      {"/about", "/about.html"},              // ".html" fallback
      {"/about/", "/about.html"},
      {"/docs/guide", "/docs/guide/index.html"},  // "/index.html" fallback
      {"/docs/guide/", "/docs/guide/index.html"},
      {"/docs", "/index.html"},
      {"/assets/with%20space/note.txt", "/assets/with space/note.txt"},
      {"/%61bout", "/about.html"},  // decoding happens before the fallbacks
      {"/assets%2Fapp.js", "/assets/app.js"},
      {"/settings/profile", "/index.html"},      // a route of the page itself
      {"/ASSETS/app.js", "/index.html"},         // keys are case-sensitive
      {"/assets/../index.html", "/index.html"},  // no dot segments: answered by the entry page
      {"/assets/../about.html", "/index.html"},
  };
  for (const auto& c : cases) {
    auto r = serve_asset(table, "default-src 'self'", c.path);
    ASSERT_TRUE(r.ok()) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
    EXPECT_EQ(r->body, *table.get(c.key)) << c.path;
  }
}

TEST(AssetServing, PolicyGoesOnHtmlResponsesOnly) {
  const auto table = wrenlow_test::fixture_asset_table();
  const std::string policy = "default-src 'self'; object-src 'none'";
  const auto scripts = table.hashes("/index.html");
  ASSERT_EQ(scripts.size(), 2u);

  auto page = serve_asset(table, policy, "/");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_EQ(page->content_security_policy,
            "default-src 'self'; object-src 'none'; script-src 'self' " + scripts[0] + " " + scripts[1]);

  auto about = serve_asset(table, policy, "/about");
  ASSERT_TRUE(about.ok());
  const auto about_hashes = table.hashes("/about.html");
  ASSERT_EQ(about_hashes.size(), 3u);
  EXPECT_EQ(about->content_security_policy, "default-src 'self'; object-src 'none'; script-src 'self' " +
                                                about_hashes[0] + " " + about_hashes[1] + " " + about_hashes[2]);

  for (const char* path : {"/assets/app.js", "/assets/app.css", "/assets/pixel.png"}) {
    auto r = serve_asset(table, policy, path);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->content_security_policy.has_value()) << path;
  }
}

TEST(AssetServing, TheProgramsPolicyGainsOnlyTheScriptDirective) {
  const auto table = wrenlow_test::fixture_asset_table();
  auto page = serve_asset(table, wrenlow::settings::kContentSecurityPolicy, "/");
  ASSERT_TRUE(page.ok());
  const auto h = table.hashes("/index.html");
  EXPECT_EQ(*page->content_security_policy,
            std::string(wrenlow::settings::kContentSecurityPolicy) + "; script-src 'self' " + h[0] + " " + h[1]);
  EXPECT_EQ(wrenlow::settings::kContentSecurityPolicy.find("script-src"), std::string_view::npos);
  EXPECT_EQ(wrenlow::settings::kContentSecurityPolicy.find("'unsafe-eval'"), std::string_view::npos);
#ifdef NDEBUG
  EXPECT_EQ(wrenlow::settings::kContentSecurityPolicy.find(":5173"), std::string_view::npos);
#endif
}

TEST(PolicyWithScriptHashes, AddsTheDirectiveSelfAndHashes) {
  const std::vector<std::string> two = {"'sha256-a'", "'sha256-b'"};
  const struct {
    const char* policy;
    std::vector<std::string> hashes;
    const char* expected;
  } cases[] = {
      {"default-src 'self'; img-src data:", two,
       "default-src 'self'; img-src data:; script-src 'self' 'sha256-a' 'sha256-b'"},
      {"script-src https://cdn.example", two, "script-src https://cdn.example 'self' 'sha256-a' 'sha256-b'"},
      {"script-src 'self'; style-src 'self'", two, "script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self'"},
      {"default-src 'self'", {}, "default-src 'self'"},
      {"", two, "script-src 'self' 'sha256-a' 'sha256-b'"},
      {"default-src  'self' ;;  img-src data: ;",
       {"'sha256-a'"},
       "default-src 'self'; img-src data:; script-src 'self' 'sha256-a'"},
  };
  for (const auto& c : cases) EXPECT_EQ(policy_with_script_hashes(c.policy, c.hashes), c.expected) << c.policy;
}

TEST(ContentType, FollowsTheExtension) {
  const struct {
    const char* key;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-DiAExGmq.js", "text/javascript"},
      {"/assets/index.css", "text/css"},
      {"/assets/brand/line.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/a.jpg", "image/jpeg"},
      {"/font.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/archive.js.gz", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

}  // namespace
