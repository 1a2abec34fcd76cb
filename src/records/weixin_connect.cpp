#include "records/weixin_connect.h"

namespace wrenlow::records {

WeixinConnectSettings default_weixin_settings() { return WeixinConnectSettings{}; }

WeixinConnectSettings clone_weixin_connect_settings(const WeixinConnectSettings& settings) { return settings; }

Result<WeixinConnectSettings> weixin_connect_settings_from_json(std::string_view text) {
  return json::from_json<WeixinConnectSettings>(text);
}

Status<> weixin_connect_settings_to_json(json::Sink& stream, const WeixinConnectSettings& settings) {
  return json::write_json(stream, settings);
}

std::string weixin_connect_settings_to_pretty_json(const WeixinConnectSettings& settings) {
  return json::to_json(settings, json::Style::Pretty);
}

WeixinConnectStatus default_weixin_status() {
  WeixinConnectStatus status;
  status.state = "stopped";
  status.message = "微信连接未启动。";
  status.canStart = true;
  return status;
}

Result<WeixinConnectStatus> weixin_connect_status_from_json(std::string_view text) {
  return json::from_json<WeixinConnectStatus>(text);
}

std::string weixin_connect_status_to_json(const WeixinConnectStatus& status) { return json::to_json(status); }

void write_weixin_connect_status_json(json::Writer& writer, std::string_view name, const WeixinConnectStatus& status) {
  json::write_member(writer, name, status);
}

Result<ConnectState> connect_state_from_json(std::string_view bytes) { return json::from_json<ConnectState>(bytes); }

std::string connect_state_to_json(const ConnectState& state) { return json::to_json(state, json::Style::Pretty); }

Result<WeixinSettingsInput> decode_weixin_settings_input(const json::CommandArgs& args, std::string_view command,
                                                         std::string_view key) {
  return json::decode_arg<WeixinSettingsInput>(args, command, key);
}

std::string weixin_settings_view_to_json(const WeixinSettingsView& view) { return json::to_json(view); }

std::string weixin_qr_view_to_json(const WeixinQrView& view) { return json::to_json(view); }

std::string weixin_runtime_status_to_json(const WeixinRuntimeStatus& status) { return json::to_json(status); }

}  // namespace wrenlow::records
