#include "records/ilink_replies.h"

namespace wrenlow::records {

WeixinReferenceMessage::WeixinReferenceMessage(const WeixinReferenceMessage& other)
    : title(other.title),
      message_item(other.message_item ? std::make_unique<WeixinMessageItem>(*other.message_item) : nullptr) {}

WeixinReferenceMessage& WeixinReferenceMessage::operator=(const WeixinReferenceMessage& other) {
  if (this != &other) *this = WeixinReferenceMessage(other);
  return *this;
}

WeixinReferenceMessage::~WeixinReferenceMessage() = default;

bool WeixinReferenceMessage::operator==(const WeixinReferenceMessage& other) const {
  if (title != other.title) return false;
  if (!message_item || !other.message_item) return !message_item && !other.message_item;
  return *message_item == *other.message_item;
}

Result<GatewayUsageResponse> gateway_usage_response_from_json(std::string_view body) {
  return json::from_json<GatewayUsageResponse>(body);
}

Result<WeixinQrCode> weixin_qr_code_from_json(std::string_view body) { return json::from_json<WeixinQrCode>(body); }

Result<WeixinQrStatus> weixin_qr_status_from_json(std::string_view body) {
  return json::from_json<WeixinQrStatus>(body);
}

Result<WeixinUpdates> weixin_updates_from_json(std::string_view body) { return json::from_json<WeixinUpdates>(body); }

Result<WeixinSendResponse> weixin_send_response_from_json(std::string_view body) {
  return json::from_json<WeixinSendResponse>(body);
}

}  // namespace wrenlow::records
