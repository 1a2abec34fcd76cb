// Clearing away what writes killed in earlier switches left in a Codex home, once the journals
// are settled and nothing can still need it.
#pragma once

#include <filesystem>

namespace wrenlow::codex_home {

// Removes the temporary siblings of interrupted atomic replaces from every folder a switch writes
// in: the home, the backups folder and the parked-login folder, and the rollout folders below
// "sessions" and "archived_sessions". Links are never followed. Runs under both switch locks, so
// no replace of this home can be under way; a leftover that cannot be removed is left for the
// next switch and stops nothing.
void sweep_switch_leftovers(const std::filesystem::path& codex_home);

}  // namespace wrenlow::codex_home
