// The WeChat connection's records: its settings (file and worker input), its status (command
// result and control reply), the bridge's per-account state file, and what the page sends and sees.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <wrenlow/build_settings.h>

#include "base/result.h"
#include "json/json.h"

namespace wrenlow::records {

// A default-constructed value is the default record (`default_weixin_settings`).
// `token` and `codexApiKey` are secrets: the settings file is only ever written through the
// private atomic replace, and the worker gets them on its standard input.
struct WeixinConnectSettings {
  bool enabled = false;
  std::string baseUrl = std::string(settings::kIlinkBaseUrl);
  std::string token;
  std::string accountId;
  std::string routeTag;
  std::string workDir;
  std::string model = "gpt-6-moss";
  std::string sandbox = "danger-full-access";
  std::string codexPath;
  std::string codexApiKey;
  std::string codexGatewayBaseUrl = std::string(settings::kGatewayBaseUrl);

  bool operator==(const WeixinConnectSettings&) const = default;
};
// A key missing from a stored or handed-over record takes the default record's field, except the
// two gateway keys: those must come from the page's login, never silently from the build.
WRENLOW_JSON_RECORD(
    WeixinConnectSettings, defaulted("enabled", &WeixinConnectSettings::enabled),
    defaulted("baseUrl", &WeixinConnectSettings::baseUrl), defaulted("token", &WeixinConnectSettings::token),
    defaulted("accountId", &WeixinConnectSettings::accountId), defaulted("routeTag", &WeixinConnectSettings::routeTag),
    defaulted("workDir", &WeixinConnectSettings::workDir), defaulted("model", &WeixinConnectSettings::model),
    defaulted("sandbox", &WeixinConnectSettings::sandbox), defaulted("codexPath", &WeixinConnectSettings::codexPath),
    defaulted("codexApiKey", &WeixinConnectSettings::codexApiKey, std::string_view{}),
    defaulted("codexGatewayBaseUrl", &WeixinConnectSettings::codexGatewayBaseUrl, std::string_view{}));

struct WeixinConnectStatus {
  std::string state;
  std::string message;
  bool canStart = false;
  std::string accountId;
  bool hasToken = false;
  std::string lastPeerId;
  std::uint64_t lastMessageAtMs = 0;
  std::uint64_t processedMessages = 0;

  bool operator==(const WeixinConnectStatus&) const = default;
};
WRENLOW_JSON_RECORD(WeixinConnectStatus, required("state", &WeixinConnectStatus::state),
                    required("message", &WeixinConnectStatus::message),
                    required("canStart", &WeixinConnectStatus::canStart),
                    required("accountId", &WeixinConnectStatus::accountId),
                    required("hasToken", &WeixinConnectStatus::hasToken),
                    required("lastPeerId", &WeixinConnectStatus::lastPeerId),
                    required("lastMessageAtMs", &WeixinConnectStatus::lastMessageAtMs),
                    required("processedMessages", &WeixinConnectStatus::processedMessages));

struct ConnectState {
  std::string getUpdatesBuf;
  std::map<std::string, std::string> threadIds;
  std::map<std::string, std::string> contextTokens;
  // Oldest first.
  std::vector<std::string> processedMessageKeys;

  bool operator==(const ConnectState&) const = default;
};
WRENLOW_JSON_RECORD(ConnectState, defaulted("getUpdatesBuf", &ConnectState::getUpdatesBuf),
                    defaulted("threadIds", &ConnectState::threadIds),
                    defaulted("contextTokens", &ConnectState::contextTokens),
                    defaulted("processedMessageKeys", &ConnectState::processedMessageKeys));

struct WeixinSettingsInput {
  std::string codexApiKey;
  std::string codexGatewayBaseUrl;

  bool operator==(const WeixinSettingsInput&) const = default;
};
WRENLOW_JSON_RECORD(WeixinSettingsInput, required("codexApiKey", &WeixinSettingsInput::codexApiKey),
                    required("codexGatewayBaseUrl", &WeixinSettingsInput::codexGatewayBaseUrl));

struct WeixinSettingsView {
  bool enabled = false;
  std::string baseUrl;
  std::string routeTag;
  bool hasToken = false;

  bool operator==(const WeixinSettingsView&) const = default;
};
WRENLOW_JSON_RECORD(WeixinSettingsView, required("enabled", &WeixinSettingsView::enabled),
                    required("baseUrl", &WeixinSettingsView::baseUrl),
                    required("routeTag", &WeixinSettingsView::routeTag),
                    required("hasToken", &WeixinSettingsView::hasToken));

struct WeixinQrView {
  std::string status;
  std::string qrContent;
  std::string qrSvg;
  std::string accountId;
  bool hasToken = false;

  bool operator==(const WeixinQrView&) const = default;
};
WRENLOW_JSON_RECORD(WeixinQrView, required("status", &WeixinQrView::status),
                    required("qrContent", &WeixinQrView::qrContent), required("qrSvg", &WeixinQrView::qrSvg),
                    required("accountId", &WeixinQrView::accountId), required("hasToken", &WeixinQrView::hasToken));

struct WeixinRuntimeStatus {
  bool ready = false;
  std::string reason;
  std::string message;
  std::string cliStatus;
  std::optional<std::string> cliVersion;

  bool operator==(const WeixinRuntimeStatus&) const = default;
};
WRENLOW_JSON_RECORD(WeixinRuntimeStatus, required("ready", &WeixinRuntimeStatus::ready),
                    required("reason", &WeixinRuntimeStatus::reason),
                    required("message", &WeixinRuntimeStatus::message),
                    required("cliStatus", &WeixinRuntimeStatus::cliStatus),
                    optional("cliVersion", &WeixinRuntimeStatus::cliVersion));

// --- settings ---------------------------------------------------------------------------------

WeixinConnectSettings default_weixin_settings();
WeixinConnectSettings clone_weixin_connect_settings(const WeixinConnectSettings& settings);
// The worker's standard input (text) or the settings file (bytes).
Result<WeixinConnectSettings> weixin_connect_settings_from_json(std::string_view text);
// Compact, into the worker's standard input; fails with the stream's error.
Status<> weixin_connect_settings_to_json(json::Sink& stream, const WeixinConnectSettings& settings);
// The two-space pretty text of the settings file.
std::string weixin_connect_settings_to_pretty_json(const WeixinConnectSettings& settings);

// --- status -----------------------------------------------------------------------------------

WeixinConnectStatus default_weixin_status();
// The `status` member of a control reply.
Result<WeixinConnectStatus> weixin_connect_status_from_json(std::string_view text);
// Compact: the result of the status, stop and start commands.
std::string weixin_connect_status_to_json(const WeixinConnectStatus& status);
// One member `name` of the object `writer` is writing, the status compact as its value.
void write_weixin_connect_status_json(json::Writer& writer, std::string_view name, const WeixinConnectStatus& status);

// --- state file -------------------------------------------------------------------------------

Result<ConnectState> connect_state_from_json(std::string_view bytes);
// Two-space pretty; maps in ascending key order, the key list oldest first.
std::string connect_state_to_json(const ConnectState& state);

// --- page-facing ------------------------------------------------------------------------------

// The argument `key` of `command` (the `input` of weixin_connect_save_settings); failures carry
// the command's invalid-argument text.
Result<WeixinSettingsInput> decode_weixin_settings_input(const json::CommandArgs& args, std::string_view command,
                                                         std::string_view key);
std::string weixin_settings_view_to_json(const WeixinSettingsView& view);
std::string weixin_qr_view_to_json(const WeixinQrView& view);
std::string weixin_runtime_status_to_json(const WeixinRuntimeStatus& status);

}  // namespace wrenlow::records
