#include "codex_home/rollout_json.h"

#include <nlohmann/json.hpp>

namespace wrenlow::codex_home {

struct RolloutJson::Value {
  nlohmann::json json;
};

RolloutJson::RolloutJson(std::unique_ptr<Value> value) : value_(std::move(value)) {}
RolloutJson::RolloutJson(const RolloutJson& other)
    : value_(std::make_unique<Value>(*other.value_)) {}
RolloutJson::RolloutJson(RolloutJson&&) noexcept = default;
RolloutJson& RolloutJson::operator=(RolloutJson&&) noexcept = default;
RolloutJson::~RolloutJson() = default;

Result<RolloutJson> RolloutJson::parse(std::string_view line) {
  auto json = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (json.is_discarded()) return err("invalid JSON");
  return RolloutJson(std::make_unique<Value>(Value{std::move(json)}));
}

namespace {

const nlohmann::json* payload_string(const nlohmann::json& root, const char* key) {
  if (!root.is_object()) return nullptr;
  auto payload = root.find("payload");
  if (payload == root.end() || !payload->is_object()) return nullptr;
  auto value = payload->find(key);
  if (value == payload->end() || !value->is_string()) return nullptr;
  return &*value;
}

}  // namespace

bool RolloutJson::is_session_meta_of(std::string_view provider) const {
  const auto& root = value_->json;
  if (!root.is_object()) return false;
  auto type = root.find("type");
  if (type == root.end() || !type->is_string() || type->get<std::string>() != "session_meta") {
    return false;
  }
  const auto* value = payload_string(root, "model_provider");
  return value && value->get<std::string>() == provider;
}

bool RolloutJson::has_thread_id(std::string_view thread_id) const {
  const auto* value = payload_string(value_->json, "id");
  return value && value->get<std::string>() == thread_id;
}

RolloutJson RolloutJson::with_provider(std::string_view provider) const {
  auto copy = std::make_unique<Value>(*value_);
  copy->json["payload"]["model_provider"] = std::string(provider);
  return RolloutJson(std::move(copy));
}

bool RolloutJson::operator==(const RolloutJson& other) const {
  return value_->json == other.value_->json;
}

std::string json_string_text(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace wrenlow::codex_home
