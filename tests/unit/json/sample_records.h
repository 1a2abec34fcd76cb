// Records for the mechanism features the program's own records (src/records) do not have, or
// have differently: defaults fixed here rather than by the build, a journal whose nested record
// is a single saved login, tuples and paths, move-only records that contain each other, and an
// enumeration. Where a record of the program serves, the tests use that one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.h"
#include "records/config_journal.h"

namespace sample {

// Settings: every key defaulted; the missing ones come from the default-constructed record.
// Unlike the program's settings its defaults do not depend on the build, and its two gateway
// keys default to empty in the record itself.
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
WRENLOW_JSON_RECORD(
    WeixinConnectSettings, defaulted("enabled", &WeixinConnectSettings::enabled),
    defaulted("baseUrl", &WeixinConnectSettings::baseUrl), defaulted("token", &WeixinConnectSettings::token),
    defaulted("accountId", &WeixinConnectSettings::accountId), defaulted("routeTag", &WeixinConnectSettings::routeTag),
    defaulted("workDir", &WeixinConnectSettings::workDir), defaulted("model", &WeixinConnectSettings::model),
    defaulted("sandbox", &WeixinConnectSettings::sandbox), defaulted("codexPath", &WeixinConnectSettings::codexPath),
    defaulted("codexApiKey", &WeixinConnectSettings::codexApiKey),
    defaulted("codexGatewayBaseUrl", &WeixinConnectSettings::codexGatewayBaseUrl));

// Configuration journal: a defaulted flag whose default is true, and an optional nested record
// (one saved login, itself nesting its access list) that the array form may leave off.
struct ConfigJournal {
  std::optional<std::string> original_config;
  std::optional<std::string> original_auth;
  bool writes_auth = true;
  bool committed = false;
  std::optional<wrenlow::records::SavedAuth> auth_cache;
};
WRENLOW_JSON_RECORD(ConfigJournal, optional("original_config", &ConfigJournal::original_config),
                    optional("original_auth", &ConfigJournal::original_auth),
                    defaulted("writes_auth", &ConfigJournal::writes_auth, true),
                    required("committed", &ConfigJournal::committed),
                    defaulted("auth_cache", &ConfigJournal::auth_cache));

// Thread journal: tuples, paths, signed values.
struct OffsetSnapshot {
  std::string id;
  std::vector<std::tuple<std::int64_t, std::optional<std::int64_t>, std::optional<std::int64_t>>> turns;
  std::vector<std::tuple<std::int64_t, std::optional<std::int64_t>>> projections;
};
WRENLOW_JSON_RECORD(OffsetSnapshot, required("id", &OffsetSnapshot::id), required("turns", &OffsetSnapshot::turns),
                    required("projections", &OffsetSnapshot::projections));

struct HeaderPatch {
  std::string id;
  std::filesystem::path path;
  std::tuple<std::uint64_t, std::uint64_t> identity;
  std::uint64_t file_len = 0;
  std::vector<std::uint8_t> original;
  std::vector<std::uint8_t> updated;
};
WRENLOW_JSON_RECORD(HeaderPatch, required("id", &HeaderPatch::id), required("path", &HeaderPatch::path),
                    required("identity", &HeaderPatch::identity), required("file_len", &HeaderPatch::file_len),
                    required("original", &HeaderPatch::original), required("updated", &HeaderPatch::updated));

struct Pending {
  std::string from;
  std::string to;
  std::vector<std::tuple<std::string, std::filesystem::path, std::filesystem::path, std::int64_t>> files;
  std::vector<OffsetSnapshot> offsets;
  std::vector<HeaderPatch> headers;
  std::optional<std::filesystem::path> temporary_backups;
};
WRENLOW_JSON_RECORD(Pending, required("from", &Pending::from), required("to", &Pending::to),
                    defaulted("files", &Pending::files), defaulted("offsets", &Pending::offsets),
                    defaulted("headers", &Pending::headers),
                    defaulted("temporary_backups", &Pending::temporary_backups));

// iLink long-poll reply: move-only records that contain each other through an owning pointer.
// The program's items are copyable and also carry a voice item; the benchmark builds its
// document from these.
struct WeixinMessageItem;

struct WeixinReferenceMessage {
  std::string title;
  std::unique_ptr<WeixinMessageItem> message_item;
};
WRENLOW_JSON_RECORD(WeixinReferenceMessage, defaulted("title", &WeixinReferenceMessage::title),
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
WRENLOW_JSON_RECORD(WeixinMessageItem, defaulted("type", &WeixinMessageItem::type),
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
WRENLOW_JSON_RECORD(
    WeixinMessage, defaulted("seq", &WeixinMessage::seq), defaulted("message_id", &WeixinMessage::message_id),
    defaulted("from_user_id", &WeixinMessage::from_user_id), defaulted("client_id", &WeixinMessage::client_id),
    defaulted("create_time_ms", &WeixinMessage::create_time_ms),
    defaulted("message_type", &WeixinMessage::message_type), defaulted("message_state", &WeixinMessage::message_state),
    defaulted("item_list", &WeixinMessage::item_list), defaulted("context_token", &WeixinMessage::context_token));

struct WeixinUpdates {
  std::int64_t ret = 0;
  std::int64_t errcode = 0;
  std::string errmsg;
  std::vector<WeixinMessage> msgs;
  std::string get_updates_buf;
  std::uint64_t longpolling_timeout_ms = 0;
};
WRENLOW_JSON_RECORD(WeixinUpdates, defaulted("ret", &WeixinUpdates::ret), defaulted("errcode", &WeixinUpdates::errcode),
                    defaulted("errmsg", &WeixinUpdates::errmsg), defaulted("msgs", &WeixinUpdates::msgs),
                    defaulted("get_updates_buf", &WeixinUpdates::get_updates_buf),
                    defaulted("longpolling_timeout_ms", &WeixinUpdates::longpolling_timeout_ms));

// An enumeration written as strings.
enum class Phase { Preparing, Downloading, Installing };
WRENLOW_JSON_ENUM(Phase, {Phase::Preparing, "preparing"}, {Phase::Downloading, "downloading"},
                  {Phase::Installing, "installing"});

struct Progress {
  Phase phase = Phase::Preparing;
  std::optional<std::uint64_t> totalBytes;
};
WRENLOW_JSON_RECORD(Progress, required("phase", &Progress::phase), required("totalBytes", &Progress::totalBytes));

}  // namespace sample
