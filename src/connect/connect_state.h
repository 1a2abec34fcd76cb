// The bridge's per-account state file: the long-poll cursor, each peer's Codex thread and latest
// context token, and the keys of handled messages, with the limits that keep it small.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "connect/error_chain.h"
#include "records/weixin_connect.h"

namespace wrenlow::connect {

inline constexpr std::uint64_t kConnectStateMaxBytes = 4194304;
inline constexpr std::size_t kConnectStateMaxText = 16384;
inline constexpr std::size_t kConnectStateMaxEntries = 512;

// "weixin-connect-state.json" for a blank (or "default") account id, otherwise
// "weixin-connect-state-<id>.json" with "/", ":", "\" and NUL made "_", in `app_data`.
std::filesystem::path connect_state_path(const std::filesystem::path& app_data, std::string_view account_id);
std::string sanitize_file_component(std::string_view text);

// A missing file is the empty record; the record is cleaned up as it loads.
Result<records::ConnectState, ErrorChain> read_connect_state(const std::filesystem::path& path);
// Replaces the whole file atomically; the previous file stays on failure.
Status<> write_connect_state(const std::filesystem::path& path, const records::ConnectState& state);

bool is_processed_key(const records::ConnectState& state, std::string_view key);
void remember_processed_key(records::ConnectState& state, std::string_view key);
void remember_thread_id(records::ConnectState& state, std::string_view peer, std::string_view thread_id);
void remember_context_token(records::ConnectState& state, std::string_view peer, std::string_view token);
// A new QR login: cursor, context tokens and handled keys go; the peers' threads stay.
void reset_connect_state(records::ConnectState& state);

void cap_peer_map(std::map<std::string, std::string>& map);
void drop_invalid_peer_entries(std::map<std::string, std::string>& map);
void retain_valid_processed_keys(std::vector<std::string>& keys);

}  // namespace wrenlow::connect
