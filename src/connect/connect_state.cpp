#include "connect/connect_state.h"

#include <algorithm>
#include <system_error>

#include "base/os_error.h"
#include "base/path_text.h"
#include "base/text.h"
#include "io/atomic_file.h"
#include "io/whole_file.h"

namespace wrenlow::connect {
namespace {

bool valid_text(std::string_view text) { return text.size() <= kConnectStateMaxText; }

void remember_in(std::map<std::string, std::string>& map, std::string_view peer, std::string_view value) {
  const std::string_view trimmed_peer = trim_white_space(peer);
  const std::string_view trimmed_value = trim_white_space(value);
  if (trimmed_peer.empty() || trimmed_value.empty() || !valid_text(peer) || !valid_text(value)) return;
  map[std::string(trimmed_peer)] = std::string(trimmed_value);
  cap_peer_map(map);
}

void drop_oldest_keys(std::vector<std::string>& keys) {
  if (keys.size() > kConnectStateMaxEntries) {
    keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(keys.size() - kConnectStateMaxEntries));
  }
}

}  // namespace

std::string sanitize_file_component(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/' || c == ':' || c == '\\' || c == '\0') c = '_';
  }
  return out;
}

std::filesystem::path connect_state_path(const std::filesystem::path& app_data, std::string_view account_id) {
  const std::string_view trimmed = trim_white_space(account_id);
  const std::string key = trimmed.empty() ? std::string("default") : sanitize_file_component(trimmed);
  if (key == "default") return app_data / "weixin-connect-state.json";
  return app_data / path_from_utf8("weixin-connect-state-" + key + ".json");
}

Result<records::ConnectState, ErrorChain> read_connect_state(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kConnectStateMaxBytes) return err(ErrorChain("微信连接状态文件过大"));
  auto bytes = io::read_file_if_present(path);
  if (!bytes) return err(chain("无法读取微信连接状态 " + path_to_utf8(path), bytes.error()));
  if (!bytes->has_value()) return records::ConnectState{};
  if ((*bytes)->size() > kConnectStateMaxBytes) return err(ErrorChain("微信连接状态文件过大"));
  auto parsed = records::connect_state_from_json(**bytes);
  if (!parsed) return err(chain("无法解析微信连接状态 " + path_to_utf8(path), parsed.error()));
  records::ConnectState state = std::move(parsed).value();
  if (!valid_text(state.getUpdatesBuf)) state.getUpdatesBuf.clear();
  drop_invalid_peer_entries(state.threadIds);
  drop_invalid_peer_entries(state.contextTokens);
  cap_peer_map(state.threadIds);
  cap_peer_map(state.contextTokens);
  drop_oldest_keys(state.processedMessageKeys);
  retain_valid_processed_keys(state.processedMessageKeys);
  return state;
}

Status<> write_connect_state(const std::filesystem::path& path, const records::ConnectState& state) {
  const std::string bytes = records::connect_state_to_json(state);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return err(os_error_text(ec));
  return io::write_file_atomically(path, bytes);
}

bool is_processed_key(const records::ConnectState& state, std::string_view key) {
  if (key.empty()) return false;
  return std::find(state.processedMessageKeys.begin(), state.processedMessageKeys.end(), key) !=
         state.processedMessageKeys.end();
}

void remember_processed_key(records::ConnectState& state, std::string_view key) {
  if (key.empty() || !valid_text(key) || is_processed_key(state, key)) return;
  state.processedMessageKeys.emplace_back(key);
  drop_oldest_keys(state.processedMessageKeys);
}

void remember_thread_id(records::ConnectState& state, std::string_view peer, std::string_view thread_id) {
  remember_in(state.threadIds, peer, thread_id);
}

void remember_context_token(records::ConnectState& state, std::string_view peer, std::string_view token) {
  remember_in(state.contextTokens, peer, token);
}

void reset_connect_state(records::ConnectState& state) {
  state.getUpdatesBuf.clear();
  state.contextTokens.clear();
  state.processedMessageKeys.clear();
}

void cap_peer_map(std::map<std::string, std::string>& map) {
  // std::map<std::string> orders by char_traits<char>::compare, which compares as unsigned bytes.
  while (map.size() > kConnectStateMaxEntries) map.erase(map.begin());
}

void drop_invalid_peer_entries(std::map<std::string, std::string>& map) {
  std::erase_if(map, [](const auto& entry) {
    return trim_white_space(entry.first).empty() || trim_white_space(entry.second).empty() ||
           !valid_text(entry.first) || !valid_text(entry.second);
  });
}

void retain_valid_processed_keys(std::vector<std::string>& keys) {
  std::erase_if(keys, [](const std::string& key) { return key.empty() || !valid_text(key); });
}

}  // namespace wrenlow::connect
