#include "app/shell_description.h"

#include "app/assets_serving.h"
#include "base/web_url.h"
#include "platform/user_folders.h"
#include "wrenlow/build_settings.h"

namespace wrenlow::app {

ShellDescription shell_description(std::shared_ptr<const ApplicationContext> context,
                                   const ServiceLocations& locations) {
  ShellDescription d;
  if (const WindowConfig* main = context->window(kMainWindow)) d.main_window = static_cast<const WindowSpec&>(*main);
  // Without the app data folder the page still runs, with storage for this run only.
  if (Result<std::filesystem::path> base = platform::app_data_dir(); base.ok()) d.storage_folder = *base / "webview";
  d.allow_automation = locations.allow_automation;
  // The page may reach the gateway's host with exactly this certificate.
  if (locations.trusted_certificate) {
    ShellDescription::TrustedCertificate trusted{*locations.trusted_certificate, {}};
    if (auto url = parse_absolute_url(settings::kGatewayOrigin); url && url->host) trusted.hosts.push_back(*url->host);
    d.trusted_test_certificate = std::move(trusted);
  }
  d.product_name = context->config.product_name;
  d.version_major = context->package.version.major;
  d.version_minor = context->package.version.minor;
  d.version_patch = context->package.version.patch;
  d.page_files = [context](std::string_view path) -> Result<PageFile> {
    WRENLOW_TRY(AssetResponse r, serve_asset(context->assets, context->config.content_security_policy, path));
    return PageFile{std::move(r.body), std::move(r.content_type), std::move(r.content_security_policy)};
  };
  return d;
}

}  // namespace wrenlow::app
