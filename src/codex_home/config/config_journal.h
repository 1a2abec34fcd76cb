// The journal of an unfinished switch, `wrenlow-config-transaction.json`: how to undo it, and
// whether it has passed its commit point. It exists only while a switch is unfinished; the next
// switch of the same home replays it, under both locks, before doing anything else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/config_journal.h"

namespace wrenlow::codex_home {

// Writes the journal whole and flushes it to disk once more after it has taken its name, so that
// what a replay finds is what was written.
Status<> write_config_journal(const std::filesystem::path& path, const records::ConfigJournal& journal);

// Puts a file back: the bytes, or no file at all for none (an absent file counts as done).
Status<> restore_snapshot_file(const std::filesystem::path& path, const std::optional<std::string>& bytes);

// Deletes the journal for good (its folder flushed); "清理配置恢复记录失败: {}" with the system
// error text.
Status<> delete_config_journal(const std::filesystem::path& codex_home);

// Finishes (committed) or undoes an unfinished thread switch, and makes the removal of its journal
// durable: the switch journal that decided it is removed only afterwards, and a thread journal
// come back alone would be undone by the next replay.
Status<> settle_thread_journal(const std::filesystem::path& codex_home, bool committed);

// Finishes (committed) or undoes (not committed) a switch whose journal is still there; with no
// journal, undoes an unfinished thread switch. Once both journals are settled, clears away what
// interrupted writes left (switch_sweep.h).
Status<> recover_config_journal(const std::filesystem::path& codex_home);

}  // namespace wrenlow::codex_home
