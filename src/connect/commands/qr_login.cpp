// Binding a WeChat bot account by QR code: the login code, its image, and its status until the
// service reports it confirmed and the bot login is saved.
#include <qrencode.h>

#include <algorithm>
#include <memory>

#include "base/text.h"
#include "connect/commands/weixin_desktop.h"
#include "connect/connect_state.h"
#include "connect/weixin/base_url.h"
#include "connect/weixin/ilink_client.h"
#include "platform/random.h"

namespace wrenlow::connect {
namespace {

constexpr std::string_view kQrBroken = "二维码状态不可用";
constexpr std::string_view kSessionChanged = "登录状态已变化，请重新打开微信连接。";
constexpr std::size_t kMaxQrcodeId = 16384;

}  // namespace

std::string login_qr_svg(const std::vector<std::vector<bool>>& modules) {
  const std::size_t n = modules.size();
  const std::size_t m = n + 8;
  const std::size_t s = std::max<std::size_t>(1, (320 + m - 1) / m);
  const std::string side = std::to_string(m * s);
  const std::string size = std::to_string(s);
  std::string svg = "<?xml version=\"1.0\" standalone=\"yes\"?>";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + side + "\" height=\"" + side +
         "\" viewBox=\"0 0 " + side + " " + side + "\" shape-rendering=\"crispEdges\">";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + side + "\" height=\"" + side + "\" fill=\"#ffffff\"/>";
  svg += "<path fill=\"#111827\" d=\"";
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n && c < modules[r].size(); ++c) {
      if (!modules[r][c]) continue;
      const std::string x = std::to_string((c + 4) * s);
      const std::string y = std::to_string((r + 4) * s);
      svg += "M" + x + " " + y + "h" + size + "v" + size + "H" + x + "V" + y;
    }
  }
  svg += "\"/></svg>";
  return svg;
}

Result<std::string, ErrorChain> render_login_qr_svg(std::string_view content) {
  const std::string text(trim_white_space(content));
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                       &QRcode_free);
  if (!code) return err(chain("无法编码微信登录二维码", "the content does not fit a QR code"));
  const auto n = static_cast<std::size_t>(code->width);
  std::vector<std::vector<bool>> modules(n, std::vector<bool>(n));
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) modules[r][c] = (code->data[r * n + c] & 1) != 0;
  }
  return login_qr_svg(modules);
}

Result<records::WeixinQrView> weixin_connect_qr_start(WeixinDesktop& desktop, std::string_view base_url,
                                                      std::string_view route_tag) {
  WRENLOW_TRY_STATUS(require_vendor_login_key(desktop));
  WRENLOW_TRY_STATUS(stop_weixin_for_logout(desktop));
  const std::uint64_t generation = desktop.session_generation.load();
  auto validated = validate_weixin_base_url(base_url);
  if (!validated) return err(validated.error().plain_text());
  auto client = build_weixin_http_client(*validated, "", route_tag, desktop.ilink_route);
  if (!client) return err("生成微信登录二维码失败：" + client.error().plain_text());
  auto code = fetch_bot_qrcode(*client);
  if (!code) return err("生成微信登录二维码失败：" + code.error().plain_text());
  auto svg = render_login_qr_svg(code->qrcode_img_content);
  if (!svg) return err(svg.error().plain_text());
  if (desktop.session_generation.load() != generation) return err(std::string(kSessionChanged));
  WRENLOW_TRY(const Uuid id, platform::new_uuid_v4());
  WeixinPendingQr pending{
      id, *validated, std::string(trim_white_space(route_tag)), code->qrcode, code->qrcode_img_content, *svg};
  {
    auto guard = desktop.pending_qr.lock();
    if (guard.broken()) return err(std::string(kQrBroken));
    if (desktop.session_generation.load() != generation) return err(std::string(kSessionChanged));
    *guard = pending;
  }
  return records::WeixinQrView{"wait", pending.qrContent, pending.qrSvg, "", false};
}

Result<records::WeixinQrView> weixin_connect_qr_status(WeixinDesktop& desktop) {
  WRENLOW_TRY_STATUS(require_vendor_login_key(desktop));
  WeixinPendingQr copy;
  {
    auto guard = desktop.pending_qr.lock();
    if (guard.broken()) return err(std::string(kQrBroken));
    if (!guard->has_value()) return err("当前没有待确认的微信二维码。");
    copy = **guard;
  }
  const std::string failed = "查询微信扫码状态失败：";
  if (copy.qrcode.size() > kMaxQrcodeId) return err(failed + "微信二维码标识过大");
  auto client = build_weixin_http_client(copy.baseUrl, "", copy.routeTag, desktop.ilink_route);
  if (!client) return err(failed + client.error().plain_text());
  auto reply = fetch_qrcode_status(*client, copy.qrcode);
  if (!reply) return err(failed + reply.error().plain_text());

  const std::uint64_t generation = desktop.session_generation.load();
  auto guard = desktop.pending_qr.lock();
  if (guard.broken()) return err(std::string(kQrBroken));
  if (!guard->has_value() || (*guard)->id != copy.id) return err("二维码已刷新，请使用新二维码。");
  const records::WeixinQrView passed_on{reply->status, copy.qrContent, copy.qrSvg, "", false};

  if (reply->status == "scaned_but_redirect") {
    const std::string_view host = trim_white_space(reply->redirect_host);
    if (!host.empty()) {
      auto redirected = validate_weixin_base_url("https://" + std::string(host));
      if (!redirected) return err("微信返回的跳转地址不安全：" + redirected.error().plain_text());
      copy.baseUrl = *redirected;
      **guard = copy;
      return passed_on;
    }
  }
  if (reply->status != "confirmed") return passed_on;

  if (trim_white_space(reply->bot_token).empty() || trim_white_space(reply->ilink_bot_id).empty()) {
    return err("微信已确认登录，但未返回完整凭据。");
  }
  const std::string_view offered = trim_white_space(reply->baseurl);
  auto base = validate_weixin_base_url(offered.empty() ? std::string_view(copy.baseUrl) : offered);
  if (!base) return err("微信返回的服务地址不安全：" + base.error().plain_text());
  if (desktop.session_generation.load() != generation) return err(std::string(kSessionChanged));
  auto saved = save_weixin_login(desktop.settings, reply->bot_token, *base, copy.routeTag, reply->ilink_bot_id);
  if (!saved) return err(saved.error());
  const std::filesystem::path state_path = connect_state_path(desktop.settings.app_data, saved->accountId);
  records::ConnectState state = read_connect_state(state_path).value_or(records::ConnectState{});
  reset_connect_state(state);
  if (auto written = write_connect_state(state_path, state); !written) return err(written.error());
  guard->reset();
  return records::WeixinQrView{"confirmed", "", "", reply->ilink_bot_id, true};
}

}  // namespace wrenlow::connect
