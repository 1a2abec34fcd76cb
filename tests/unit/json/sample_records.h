// Records shaped like the program's own (settings, control lines, login session, journals, iLink
// replies), declared the way later modules declare theirs. They exercise every presence rule and
// kind of the record mechanism.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.h"

namespace sample {

// Control channel: all keys required.
struct Endpoint {
  std::uint16_t port = 0;
  std::string secret;
};
WRENLOW_JSON_RECORD(Endpoint,
    required("port", &Endpoint::port),
    required("secret", &Endpoint::secret));

struct Request {
  std::string secret;
  std::string action;
  std::string account_key;
};
WRENLOW_JSON_RECORD(Request,
    required("secret", &Request::secret),
    required("action", &Request::action),
    required("account_key", &Request::account_key));

struct WeixinConnectStatus {
  std::string state = "stopped";
  std::string message = "微信连接未启动。";
  bool canStart = true;
  std::string accountId;
  bool hasToken = false;
  std::string lastPeerId;
  std::uint64_t lastMessageAtMs = 0;
  std::uint64_t processedMessages = 0;
};
WRENLOW_JSON_RECORD(WeixinConnectStatus,
    required("state", &WeixinConnectStatus::state),
    required("message", &WeixinConnectStatus::message),
    required("canStart", &WeixinConnectStatus::canStart),
    required("accountId", &WeixinConnectStatus::accountId),
    required("hasToken", &WeixinConnectStatus::hasToken),
    required("lastPeerId", &WeixinConnectStatus::lastPeerId),
    required("lastMessageAtMs", &WeixinConnectStatus::lastMessageAtMs),
    required("processedMessages", &WeixinConnectStatus::processedMessages));

struct Response {
  WeixinConnectStatus status;
  bool account_matches = false;
};
WRENLOW_JSON_RECORD(Response,
    required("status", &Response::status),
    required("account_matches", &Response::account_matches));

// Settings: every key defaulted; the missing ones come from the default-constructed record,
// whose two gateway keys are empty (unlike the settings the program starts from).
struct WeixinConnectSettings {
  bool enabled = false;
  std::string baseUrl = "https://ilink.invalid";
  std::string token;
  std::string accountId;
  std::string routeTag;
  std::string workDir;
  std::string model = "gpt-6-moss";
  std::string sandbox = "danger-full-access";
  std::string codexPath;
  std::string codexApiKey;
  std::string codexGatewayBaseUrl;
};
WRENLOW_JSON_RECORD(WeixinConnectSettings,
    defaulted("enabled", &WeixinConnectSettings::enabled),
    defaulted("baseUrl", &WeixinConnectSettings::baseUrl),
    defaulted("token", &WeixinConnectSettings::token),
    defaulted("accountId", &WeixinConnectSettings::accountId),
    defaulted("routeTag", &WeixinConnectSettings::routeTag),
    defaulted("workDir", &WeixinConnectSettings::workDir),
    defaulted("model", &WeixinConnectSettings::model),
    defaulted("sandbox", &WeixinConnectSettings::sandbox),
    defaulted("codexPath", &WeixinConnectSettings::codexPath),
    defaulted("codexApiKey", &WeixinConnectSettings::codexApiKey),
    defaulted("codexGatewayBaseUrl", &WeixinConnectSettings::codexGatewayBaseUrl));

struct ConnectState {
  std::string getUpdatesBuf;
  std::map<std::string, std::string> threadIds;
  std::map<std::string, std::string> contextTokens;
  std::vector<std::string> processedMessageKeys;
};
WRENLOW_JSON_RECORD(ConnectState,
    defaulted("getUpdatesBuf", &ConnectState::getUpdatesBuf),
    defaulted("threadIds", &ConnectState::threadIds),
    defaulted("contextTokens", &ConnectState::contextTokens),
    defaulted("processedMessageKeys", &ConnectState::processedMessageKeys));

// Login session: a defaulted optional left out of the written text when none.
struct PersistedDeviceSession {
  std::string userId;
  std::string deviceId;
  std::string deviceToken;
  std::string displayToken;
  std::optional<std::string> accountEmail;
};
WRENLOW_JSON_RECORD(PersistedDeviceSession,
    required("userId", &PersistedDeviceSession::userId),
    required("deviceId", &PersistedDeviceSession::deviceId),
    required("deviceToken", &PersistedDeviceSession::deviceToken),
    required("displayToken", &PersistedDeviceSession::displayToken),
    defaulted("accountEmail", &PersistedDeviceSession::accountEmail).omitted_when_none());

struct PersistedSessionRecord {
  PersistedDeviceSession session;
  std::uint64_t lastUsedAt = 0;
};
WRENLOW_JSON_RECORD(PersistedSessionRecord,
    required("session", &PersistedSessionRecord::session),
    required("lastUsedAt", &PersistedSessionRecord::lastUsedAt));

struct CodexAccountStatus {
  std::string mode;
  bool ownLogin = false;
  std::optional<std::string> ownAccountName;
};
WRENLOW_JSON_RECORD(CodexAccountStatus,
    required("mode", &CodexAccountStatus::mode),
    required("ownLogin", &CodexAccountStatus::ownLogin),
    required("ownAccountName", &CodexAccountStatus::ownAccountName));

// Configuration journal: a defaulted flag whose default is true, an optional nested record that
// the array form may leave off, byte lists.
struct Permissions {
  std::vector<std::uint8_t> descriptor;
};
WRENLOW_JSON_RECORD(Permissions, required("descriptor", &Permissions::descriptor));

struct SavedAuth {
  std::string hash;
  Permissions permissions;
};
WRENLOW_JSON_RECORD(SavedAuth,
    required("hash", &SavedAuth::hash),
    required("permissions", &SavedAuth::permissions));

struct ConfigJournal {
  std::optional<std::string> original_config;
  std::optional<std::string> original_auth;
  bool writes_auth = true;
  bool committed = false;
  std::optional<SavedAuth> auth_cache;
};
WRENLOW_JSON_RECORD(ConfigJournal,
    optional("original_config", &ConfigJournal::original_config),
    optional("original_auth", &ConfigJournal::original_auth),
    defaulted("writes_auth", &ConfigJournal::writes_auth, true),
    required("committed", &ConfigJournal::committed),
    defaulted("auth_cache", &ConfigJournal::auth_cache));

struct OriginalAccount {
  std::optional<std::string> model;
  std::optional<std::string> model_provider;
  std::optional<wrenlow::json::Value> zavazu_api_key;
};
WRENLOW_JSON_RECORD(OriginalAccount,
    optional("model", &OriginalAccount::model),
    optional("model_provider", &OriginalAccount::model_provider),
    optional("zavazu_api_key", &OriginalAccount::zavazu_api_key));

// Thread journal: tuples, paths, signed values.
struct OffsetSnapshot {
  std::string id;
  std::vector<std::tuple<std::int64_t, std::optional<std::int64_t>, std::optional<std::int64_t>>> turns;
  std::vector<std::tuple<std::int64_t, std::optional<std::int64_t>>> projections;
};
WRENLOW_JSON_RECORD(OffsetSnapshot,
    required("id", &OffsetSnapshot::id),
    required("turns", &OffsetSnapshot::turns),
    required("projections", &OffsetSnapshot::projections));

struct HeaderPatch {
  std::string id;
  std::filesystem::path path;
  std::tuple<std::uint64_t, std::uint64_t> identity;
  std::uint64_t file_len = 0;
  std::vector<std::uint8_t> original;
  std::vector<std::uint8_t> updated;
};
WRENLOW_JSON_RECORD(HeaderPatch,
    required("id", &HeaderPatch::id),
    required("path", &HeaderPatch::path),
    required("identity", &HeaderPatch::identity),
    required("file_len", &HeaderPatch::file_len),
    required("original", &HeaderPatch::original),
    required("updated", &HeaderPatch::updated));

struct Pending {
  std::string from;
  std::string to;
  std::vector<std::tuple<std::string, std::filesystem::path, std::filesystem::path, std::int64_t>> files;
  std::vector<OffsetSnapshot> offsets;
  std::vector<HeaderPatch> headers;
  std::optional<std::filesystem::path> temporary_backups;
};
WRENLOW_JSON_RECORD(Pending,
    required("from", &Pending::from),
    required("to", &Pending::to),
    defaulted("files", &Pending::files),
    defaulted("offsets", &Pending::offsets),
    defaulted("headers", &Pending::headers),
    defaulted("temporary_backups", &Pending::temporary_backups));

// iLink long-poll reply: records that contain each other through an owning pointer.
struct WeixinMessageItem;

struct WeixinReferenceMessage {
  std::string title;
  std::unique_ptr<WeixinMessageItem> message_item;
};
WRENLOW_JSON_RECORD(WeixinReferenceMessage,
    defaulted("title", &WeixinReferenceMessage::title),
    optional("message_item", &WeixinReferenceMessage::message_item));

struct WeixinTextItem {
  std::string text;
};
WRENLOW_JSON_RECORD(WeixinTextItem, defaulted("text", &WeixinTextItem::text));

struct WeixinMessageItem {
  std::int64_t type = 0;
  std::optional<WeixinTextItem> text_item;
  std::optional<WeixinReferenceMessage> ref_msg;
};
WRENLOW_JSON_RECORD(WeixinMessageItem,
    defaulted("type", &WeixinMessageItem::type),
    optional("text_item", &WeixinMessageItem::text_item),
    optional("ref_msg", &WeixinMessageItem::ref_msg));

struct WeixinMessage {
  std::int64_t seq = 0;
  std::int64_t message_id = 0;
  std::string from_user_id;
  std::string client_id;
  std::int64_t create_time_ms = 0;
  std::int64_t message_type = 0;
  std::int64_t message_state = 0;
  std::vector<WeixinMessageItem> item_list;
  std::string context_token;
};
WRENLOW_JSON_RECORD(WeixinMessage,
    defaulted("seq", &WeixinMessage::seq),
    defaulted("message_id", &WeixinMessage::message_id),
    defaulted("from_user_id", &WeixinMessage::from_user_id),
    defaulted("client_id", &WeixinMessage::client_id),
    defaulted("create_time_ms", &WeixinMessage::create_time_ms),
    defaulted("message_type", &WeixinMessage::message_type),
    defaulted("message_state", &WeixinMessage::message_state),
    defaulted("item_list", &WeixinMessage::item_list),
    defaulted("context_token", &WeixinMessage::context_token));

struct WeixinUpdates {
  std::int64_t ret = 0;
  std::int64_t errcode = 0;
  std::string errmsg;
  std::vector<WeixinMessage> msgs;
  std::string get_updates_buf;
  std::uint64_t longpolling_timeout_ms = 0;
};
WRENLOW_JSON_RECORD(WeixinUpdates,
    defaulted("ret", &WeixinUpdates::ret),
    defaulted("errcode", &WeixinUpdates::errcode),
    defaulted("errmsg", &WeixinUpdates::errmsg),
    defaulted("msgs", &WeixinUpdates::msgs),
    defaulted("get_updates_buf", &WeixinUpdates::get_updates_buf),
    defaulted("longpolling_timeout_ms", &WeixinUpdates::longpolling_timeout_ms));

// An enumeration written as strings.
enum class Phase { preparing, downloading, installing };
WRENLOW_JSON_ENUM(Phase,
    {Phase::preparing, "preparing"},
    {Phase::downloading, "downloading"},
    {Phase::installing, "installing"});

struct Progress {
  Phase phase = Phase::preparing;
  std::optional<std::uint64_t> totalBytes;
};
WRENLOW_JSON_RECORD(Progress,
    required("phase", &Progress::phase),
    required("totalBytes", &Progress::totalBytes));

}  // namespace sample
