// What killed thread-history writes leave behind: thread-copy folders that no journal names and
// temporary files of replaced rollouts and of the thread journal. Nothing reads them, and a
// temporary file may hold a whole conversation, so they are removed once the thread journal is
// settled.
#pragma once

#include <filesystem>

namespace wrenlow::codex_home {

// Removes, while the home has no thread journal, every `threads-*` entry of its `backups-llm`
// folder and every temporary file under `sessions` and `archived_sessions` and directly in the
// home. With a journal present nothing is removed: its copies are still needed. A folder that
// leads out of the home through a link is left alone; failures to remove are ignored (the next
// sweep tries again).
void sweep_thread_leftovers(const std::filesystem::path& codex_home);

}  // namespace wrenlow::codex_home
