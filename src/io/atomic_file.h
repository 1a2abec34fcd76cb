// The one way this program writes a file on the user's behalf (Codex's config.toml and auth.json,
// their backups, the journals, the staging record, the WeChat settings, state and endpoint files,
// the ChatGPT app's locale preferences, the files of a portable copy), and the private access
// lists those files carry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"

namespace wrenlow::io {

// The replace writes its new bytes into a sibling "wrenlow-tmp-<process id>-<uuid>" first. One
// left by a process that died meanwhile is debris nothing reads (and may hold a login).
inline constexpr std::string_view kTemporaryPrefix = "wrenlow-tmp-";

// A file's saved access list, as stored in the staging record of a parked login.
using SavedDescriptor = std::vector<std::uint8_t>;

// The permissions of a file every account may read, and of a program every account may run.
inline constexpr std::filesystem::perms kSharedFile =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
    std::filesystem::perms::others_read;
inline constexpr std::filesystem::perms kSharedProgram = kSharedFile | std::filesystem::perms::owner_exec |
                                                         std::filesystem::perms::group_exec |
                                                         std::filesystem::perms::others_exec;

// Who may open the new file (and the folders a replace creates on the way to it).
enum class FileAccess {
  // The current user only: POSIX 0600 (0700 for a folder), on Windows an owner-only access list.
  kPrivate,
  // What any new file there gets by default, as when another program writes it: POSIX 0666 less
  // the umask, on Windows the access list the folder hands down. For files another program owns
  // (the ChatGPT app's preferences) and files that were never private.
  kNewFileDefault,
};

// How a replace treats the new file beyond the defaults.
struct WriteOptions {
  FileAccess access = FileAccess::kPrivate;
  // For a file other accounts read or run (the portable launcher and the files it reads): the
  // permissions the new file takes once its bytes are on disk, before it gets the name. Without
  // them it keeps the access above.
  std::optional<std::filesystem::perms> permissions;
  // Reads the new file back before it gets the name, and fails unless it holds exactly `bytes`:
  // for a file whose loss would cost another program its settings.
  bool read_back = false;
};

// The steps of a replace, in order, as a failure names the one that failed.
enum class WriteStep {
  kCreateFolder,     // the missing parent folders
  kCreateTemporary,  // the temporary file's name and the file itself
  kWriteTemporary,   // the new bytes
  kSyncTemporary,    // the bytes on the disk
  kReadBack,         // the check that the disk holds exactly the new bytes
  kSetPermissions,   // the asked permissions
  kRename,           // the temporary file taking the target's name
};

struct WriteFailure {
  WriteStep step = WriteStep::kRename;
  std::string text;  // the system error text of the failed step
  // The system's own code where the step gives one: a refused rename (platform::ReplaceFailure).
  std::error_code code;
};

// Replaces `target` with `bytes`. A reader sees the old file or the complete new one, never a part
// and never no file; the new file is private to the current user unless the options say otherwise.
// Missing parent folders are created first. A failure names the failed step and carries its system
// error text (or the message of set_private_acl); the previous file is then left as it was.
//
// Fault points, in order: "atomic_write.create_folder", "atomic_write.create_temp",
// "atomic_write.write_temp", "atomic_write.write_temp_half", "atomic_write.sync_temp",
// "atomic_write.rename", "atomic_write.renamed" (a failure there is the rename's).
Status<WriteFailure> replace_file_contents(const std::filesystem::path& target, std::string_view bytes,
                                           const WriteOptions& options = {});

// The same, failing with the failed step's text alone.
Status<> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                               const WriteOptions& options = {});

// Gives an existing file or folder the private access list (current user only).
Status<> set_private_acl(const std::filesystem::path& path);

// The access list of an existing file, as saved-descriptor bytes.
Result<SavedDescriptor> read_file_dacl(const std::filesystem::path& path);

// Applies a saved descriptor to a file; bytes that are not a usable descriptor are refused
// without touching the file.
Status<> apply_file_dacl(const std::filesystem::path& path, const SavedDescriptor& descriptor);

// True when the two saved descriptors (the file's current one, the saved one) grant the same
// access; false when either is unusable.
bool check_saved_descriptor(const SavedDescriptor& current, const SavedDescriptor& saved);

// Gives a login file moved back into place the access list it had when it was parked, and checks
// that it took.
Status<> restore_auth_permissions(const std::filesystem::path& path, const SavedDescriptor& saved);

}  // namespace wrenlow::io
