// Which installed ChatGPT app the program manages and where it lives: the portable root, the
// managed-install record, the order in which the places are tried, the Codex command-line tool the
// app carries, and the build number the page compares versions by.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "chatgpt/chatgpt_context.h"
#include "packages/records.h"
#include "records/chatgpt_app.h"

namespace wrenlow::chatgpt {

inline constexpr std::string_view kSourcePortable = "portable";
inline constexpr std::string_view kSourceMsix = "msix";

// LOCALAPPDATA/Programs/Wrenlow/ChatGPT.
Result<std::filesystem::path> portable_install_root(const ChatGptContext& context);
// LOCALAPPDATA/Wrenlow/windows-chatgpt-install.json.
Result<std::filesystem::path> managed_install_record_path(const ChatGptContext& context);
// Nothing on every failure (no LOCALAPPDATA, no file, unreadable, not a record).
std::optional<records::ManagedInstallRecord> read_managed_install_record(const ChatGptContext& context);
// Records the install; the hash of a portable copy's app.asar goes with it. The file is replaced in
// one step through a temporary sibling of its own, so concurrent writers never share one.
Status<> write_managed_install_record(const ChatGptContext& context, const packages::InstalledWindowsCodex& install);

// The portable copy at the portable root, else the portable copy the record names, else the
// registered package; nothing without LOCALAPPDATA. Never fails.
std::optional<packages::InstalledWindowsCodex> find_managed_install(const ChatGptContext& context);

// Up to four dotted numbers packed 16 bits each, saturating.
std::uint64_t version_build_number(std::string_view version);

// A file named codex.exe (any ASCII case) in `dir` or in folders up to five levels below it,
// counting from `depth`.
std::optional<std::filesystem::path> find_codex_exe(const std::filesystem::path& dir, unsigned depth);

// The Codex command-line tool inside the managed app.
std::optional<std::filesystem::path> managed_codex_cli_path(const ChatGptContext& context);
// The tool inside the portable root: "便携版 Codex CLI 尚未准备好" when it is not there.
Result<std::filesystem::path> portable_codex_cli_path(const ChatGptContext& context);

// The folders whose running copies of the app are ended before the app's files or the Codex home
// are rewritten, in this order: the portable root (its error is the answer), the registered
// package's folder when the managed app is the package, and the folder a portable record names.
// Only existing folders, each once (compared component by component). The record's folder counts
// only when it plainly holds the app: an absolute folder, not a root, with the app's entry
// executable in it. Anything else (a damaged or edited record naming C:\ or /usr) would end
// processes the program has no business with.
Result<std::vector<std::filesystem::path>> app_folders_to_close(const ChatGptContext& context);

// True when the folder, however written ("/", "C:/", "C:\\Apps\\.."), is a drive or file-system
// root: the app never lives there, and ending what runs under it would end everything on the drive.
bool names_a_file_system_root(const std::filesystem::path& folder);

// True when `install` has exactly this source.
bool has_source(const std::optional<packages::InstalledWindowsCodex>& install, std::string_view source);

}  // namespace wrenlow::chatgpt
