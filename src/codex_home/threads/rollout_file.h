// Codex's rollouts: JSON Lines files under `sessions` or `archived_sessions` whose first line
// names the thread and the model provider that served it. Only the first line is ever read for
// checking; every other byte is kept as it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "codex_home/threads/rollout_handle.h"
#include "json/value.h"

namespace wrenlow::codex_home {

inline constexpr std::string_view kRolloutOutsideHome = "会话文件位于当前数据目录之外，账号未切换";
inline constexpr std::string_view kRolloutBusy = "会话仍在被其他程序使用，请退出后重试切换";
inline constexpr std::string_view kRolloutHeaderUnsupported = "会话头不完整或超出支持范围，原始数据已保留";
inline constexpr std::string_view kRolloutHeaderIncomplete = "会话头不完整";
inline constexpr std::string_view kRolloutRecordMismatch = "会话记录与索引不一致，账号未切换";
inline constexpr std::string_view kRolloutProviderFieldInvalid = "会话账号字段格式无效";

// A first line, newline included, is at most this long.
inline constexpr std::uint64_t kRolloutHeaderLimit = 1048576;

// The final path of `path` with every link resolved; the home and every rollout go through this
// same function so that both sides compare in one form.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The rollout's canonical path, when it lies (component by component) under the canonical home's
// `sessions` or `archived_sessions` folder.
Result<std::filesystem::path> check_rollout_path(const std::filesystem::path& canonical_home,
                                                 const std::filesystem::path& rollout);

// A first line (without its newline) read as one JSON value; failures are the JSON reader's texts.
Result<json::Value> parse_rollout_line(std::string_view line);
// "payload"."id" is the string `thread_id`.
bool header_names_thread(const json::Value& header, std::string_view thread_id);

// The rollout open for reading and writing and locked, or the refusal when someone holds it.
Result<RolloutHandle> open_rollout_exclusive(const std::filesystem::path& path);

// The first line with its newline (1 to 1,048,576 bytes).
Result<std::string> read_rollout_header(RolloutHandle& rollout);

struct PatchedRollout {
  std::string bytes;         // the same shape as the input: a first line or a whole rollout
  std::uint64_t growth = 0;  // bytes the first line grew by
};

// Rewrites "payload"."model_provider" of the first line of `bytes` from `expected` to `next`,
// touching no other byte. A shorter value is padded with spaces so the line keeps its length.
Result<PatchedRollout> patch_rollout_header(std::string_view bytes, std::string_view expected, std::string_view next);

Result<RolloutIdentity> file_identity(const RolloutHandle& file);

// Overwrites the start of the file with `bytes` of the same length as the region they replace,
// then flushes it to disk.
Status<> rewrite_file_in_place(RolloutHandle& file, std::string_view bytes);

}  // namespace wrenlow::codex_home
