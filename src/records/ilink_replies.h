// Replies of outside services, read from a whole response body: the WeChat iLink bot API (QR
// login start and status, the long poll, sending) and the vendor gateway's usage reply.
//
// These are outside input. The readers are lenient about absent and unknown keys and strict about
// types; they check no lengths or counts (the users of a reply do). Nesting, the quote chain
// included, is bounded by the reader's depth limit, and unknown members are skipped without
// recursion, so no reply can exhaust the stack: a reply that does not read is an error value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/json.h"

namespace wrenlow::records {

// "/api/me/usage". Below 1 the monthly quota is used up.
struct GatewayUsageResponse {
  std::int64_t monthly_remaining_calls = 0;

  bool operator==(const GatewayUsageResponse&) const = default;
};
WRENLOW_JSON_RECORD(GatewayUsageResponse,
                    defaulted("monthly_remaining_calls", &GatewayUsageResponse::monthly_remaining_calls));

// "ilink/bot/get_bot_qrcode".
struct WeixinQrCode {
  std::string qrcode;
  std::string qrcode_img_content;

  bool operator==(const WeixinQrCode&) const = default;
};
WRENLOW_JSON_RECORD(WeixinQrCode, required("qrcode", &WeixinQrCode::qrcode),
                    required("qrcode_img_content", &WeixinQrCode::qrcode_img_content));

// "ilink/bot/get_qrcode_status". `bot_token` is a secret.
struct WeixinQrStatus {
  std::string status;
  std::string bot_token;
  std::string ilink_bot_id;
  std::string baseurl;
  std::string ilink_user_id;
  std::string redirect_host;

  bool operator==(const WeixinQrStatus&) const = default;
};
WRENLOW_JSON_RECORD(WeixinQrStatus, defaulted("status", &WeixinQrStatus::status),
                    defaulted("bot_token", &WeixinQrStatus::bot_token),
                    defaulted("ilink_bot_id", &WeixinQrStatus::ilink_bot_id),
                    defaulted("baseurl", &WeixinQrStatus::baseurl),
                    defaulted("ilink_user_id", &WeixinQrStatus::ilink_user_id),
                    defaulted("redirect_host", &WeixinQrStatus::redirect_host));

struct WeixinTextItem {
  std::string text;

  bool operator==(const WeixinTextItem&) const = default;
};
WRENLOW_JSON_RECORD(WeixinTextItem, defaulted("text", &WeixinTextItem::text));

// A voice item's text is its transcription.
struct WeixinVoiceItem {
  std::string text;

  bool operator==(const WeixinVoiceItem&) const = default;
};
WRENLOW_JSON_RECORD(WeixinVoiceItem, defaulted("text", &WeixinVoiceItem::text));

struct WeixinMessageItem;

// A quoted message. It may quote an item that quotes again: the two records hold each other,
// so the inner item is owned through a pointer.
struct WeixinReferenceMessage {
  std::string title;
  std::unique_ptr<WeixinMessageItem> message_item;

  WeixinReferenceMessage() = default;
  WeixinReferenceMessage(const WeixinReferenceMessage& other);
  WeixinReferenceMessage& operator=(const WeixinReferenceMessage& other);
  WeixinReferenceMessage(WeixinReferenceMessage&&) noexcept = default;
  WeixinReferenceMessage& operator=(WeixinReferenceMessage&&) noexcept = default;
  ~WeixinReferenceMessage();

  // Compares the quoted items themselves, not the pointers.
  bool operator==(const WeixinReferenceMessage& other) const;
};
// The nested records of an item and of a quote are nullable and declared defaulted: absent and
// null both read as none, and the array form may end before them, as it may before every key of
// these replies but the QR code's.
WRENLOW_JSON_RECORD(WeixinReferenceMessage, defaulted("title", &WeixinReferenceMessage::title),
                    defaulted("message_item", &WeixinReferenceMessage::message_item));

struct WeixinMessageItem {
  // 1: text from `text_item`; 3: voice from `voice_item`.
  std::int64_t type = 0;
  std::optional<WeixinTextItem> text_item;
  std::optional<WeixinVoiceItem> voice_item;
  std::optional<WeixinReferenceMessage> ref_msg;

  bool operator==(const WeixinMessageItem&) const = default;
};
WRENLOW_JSON_RECORD(WeixinMessageItem, defaulted("type", &WeixinMessageItem::type),
                    defaulted("text_item", &WeixinMessageItem::text_item),
                    defaulted("voice_item", &WeixinMessageItem::voice_item),
                    defaulted("ref_msg", &WeixinMessageItem::ref_msg));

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

  bool operator==(const WeixinMessage&) const = default;
};
WRENLOW_JSON_RECORD(
    WeixinMessage, defaulted("seq", &WeixinMessage::seq), defaulted("message_id", &WeixinMessage::message_id),
    defaulted("from_user_id", &WeixinMessage::from_user_id), defaulted("client_id", &WeixinMessage::client_id),
    defaulted("create_time_ms", &WeixinMessage::create_time_ms),
    defaulted("message_type", &WeixinMessage::message_type), defaulted("message_state", &WeixinMessage::message_state),
    defaulted("item_list", &WeixinMessage::item_list), defaulted("context_token", &WeixinMessage::context_token));

// "ilink/bot/getupdates".
struct WeixinUpdates {
  std::int64_t ret = 0;
  std::int64_t errcode = 0;
  std::string errmsg;
  std::vector<WeixinMessage> msgs;
  std::string get_updates_buf;
  std::uint64_t longpolling_timeout_ms = 0;

  bool operator==(const WeixinUpdates&) const = default;
};
WRENLOW_JSON_RECORD(WeixinUpdates, defaulted("ret", &WeixinUpdates::ret), defaulted("errcode", &WeixinUpdates::errcode),
                    defaulted("errmsg", &WeixinUpdates::errmsg), defaulted("msgs", &WeixinUpdates::msgs),
                    defaulted("get_updates_buf", &WeixinUpdates::get_updates_buf),
                    defaulted("longpolling_timeout_ms", &WeixinUpdates::longpolling_timeout_ms));

// "ilink/bot/sendmessage".
struct WeixinSendResponse {
  std::int64_t ret = 0;
  std::int64_t errcode = 0;
  std::string errmsg;

  bool operator==(const WeixinSendResponse&) const = default;
};
WRENLOW_JSON_RECORD(WeixinSendResponse, defaulted("ret", &WeixinSendResponse::ret),
                    defaulted("errcode", &WeixinSendResponse::errcode),
                    defaulted("errmsg", &WeixinSendResponse::errmsg));

// Each takes the whole response body.
Result<GatewayUsageResponse> gateway_usage_response_from_json(std::string_view body);
Result<WeixinQrCode> weixin_qr_code_from_json(std::string_view body);
Result<WeixinQrStatus> weixin_qr_status_from_json(std::string_view body);
Result<WeixinUpdates> weixin_updates_from_json(std::string_view body);
Result<WeixinSendResponse> weixin_send_response_from_json(std::string_view body);

}  // namespace wrenlow::records
