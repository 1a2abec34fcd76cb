#include "io/atomic_file.h"
#include "base/path_text.h"

#include <string>
#include <system_error>

#include "base/fault_points.h"
#include "base/os_error.h"
#include "platform/atomic_replace.h"
#include "platform/file_handle.h"
#include "platform/permissions.h"
#include "platform/private_files.h"
#include "platform/random.h"
#include "platform/system_info.h"

namespace wrenlow::io {
namespace {

constexpr std::string_view kAclFailed = "认证文件权限操作失败：";
constexpr std::string_view kReadBackDiffers = "the file read back differs from the bytes written";

std::string descriptor_text(const SavedDescriptor& bytes) { return std::string(bytes.begin(), bytes.end()); }

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Missing folders made as any program makes them, with the access their parent hands down.
Status<> create_default_directories(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(os_error_text(ec));
  return Ok{};
}

}  // namespace

Status<WriteFailure> replace_file_contents(const std::filesystem::path& target, std::string_view bytes,
                                           const WriteOptions& options) {
  const bool private_access = options.access == FileAccess::kPrivate;
  auto failed_at = [](WriteStep step, std::string text) -> Status<WriteFailure> {
    return err(WriteFailure{step, std::move(text), {}});
  };
  // The step's own failure, told as that step's.
  auto at = [&](WriteStep step, Status<> done) -> Status<WriteFailure> {
    if (!done.ok()) return failed_at(step, std::move(done).error());
    return Ok{};
  };

  const std::filesystem::path folder = target.parent_path();
  WRENLOW_TRY_STATUS(at(WriteStep::kCreateFolder, fault_point("atomic_write.create_folder")));
  if (!folder.empty()) {
    WRENLOW_TRY_STATUS(at(WriteStep::kCreateFolder, private_access ? platform::create_private_directories(folder)
                                                                   : create_default_directories(folder)));
  }

  auto uuid = platform::new_uuid_text();
  if (!uuid.ok()) return failed_at(WriteStep::kCreateTemporary, std::move(uuid).error());
  const std::filesystem::path temp =
      folder / path_from_utf8(std::string(kTemporaryPrefix) + std::to_string(platform::current_process_id().value) +
                              "-" + *uuid);
  WRENLOW_TRY_STATUS(at(WriteStep::kCreateTemporary, fault_point("atomic_write.create_temp")));
  // Created exclusively and without following a link: nobody can have prepared the name. A private
  // file is owner-only from the first moment, so its bytes are never readable by others.
  auto created = private_access ? platform::create_private_file(temp) : platform::create_new_file(temp);
  if (!created.ok()) return failed_at(WriteStep::kCreateTemporary, std::move(created).error());
  platform::FileHandle file = std::move(created).value();

  auto fail = [&](WriteStep step, std::string error, std::error_code code = {}) -> Status<WriteFailure> {
    file.close();
    remove_quietly(temp);
    return err(WriteFailure{step, std::move(error), code});
  };
  const std::size_t half = bytes.size() / 2;
  for (auto step : {std::pair{"atomic_write.write_temp", bytes.substr(0, half)},
                    std::pair{"atomic_write.write_temp_half", bytes.substr(half)}}) {
    if (auto hit = fault_point(step.first); !hit.ok()) return fail(WriteStep::kWriteTemporary, std::move(hit).error());
    if (auto wrote = platform::write_all(file, step.second); !wrote.ok())
      return fail(WriteStep::kWriteTemporary, std::move(wrote).error());
  }
  if (auto hit = fault_point("atomic_write.sync_temp"); !hit.ok())
    return fail(WriteStep::kSyncTemporary, std::move(hit).error());
  if (auto synced = platform::sync_file(file); !synced.ok())
    return fail(WriteStep::kSyncTemporary, std::move(synced).error());
  file.close();
  if (options.read_back) {
    auto read = platform::read_whole_file(temp);
    if (!read.ok()) return fail(WriteStep::kReadBack, std::move(read).error());
    if (!read->has_value() || **read != bytes) return fail(WriteStep::kReadBack, std::string(kReadBackDiffers));
  }
  if (options.permissions) {
    std::error_code ec;
    std::filesystem::permissions(temp, *options.permissions, ec);
    if (ec) return fail(WriteStep::kSetPermissions, os_error_text(ec));
  }

  // One rename over the target. Moving the old file aside first and renaming the new one in
  // afterwards would leave a moment with no file at the target, and a crash there would lose
  // config.toml, a journal or a rollout; rename(2) swaps the name in one step (and replace_file
  // then flushes the folder so the new name survives a power cut).
  if (auto hit = fault_point("atomic_write.rename"); !hit.ok()) return fail(WriteStep::kRename, std::move(hit).error());
  if (auto renamed = platform::replace_file_with_code(temp, target); !renamed.ok())
    return fail(WriteStep::kRename, std::move(renamed.error().text), renamed.error().code);
  return at(WriteStep::kRename, fault_point("atomic_write.renamed"));
}

Status<> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                               const WriteOptions& options) {
  auto replaced = replace_file_contents(target, bytes, options);
  if (!replaced.ok()) return err(std::move(replaced).error().text);
  return Ok{};
}

Status<> set_private_acl(const std::filesystem::path& path) {
  auto done = platform::set_private_permissions(path);
  if (!done.ok()) return err(std::string(kAclFailed) + done.error());
  return Ok{};
}

Result<SavedDescriptor> read_file_dacl(const std::filesystem::path& path) {
  auto text = platform::read_permission_descriptor(path);
  if (!text.ok()) return err(std::string(kAclFailed) + text.error());
  return SavedDescriptor(text->begin(), text->end());
}

Status<> apply_file_dacl(const std::filesystem::path& path, const SavedDescriptor& descriptor) {
  // The platform refuses bytes that are not a descriptor of its own form before touching the file.
  auto done = platform::apply_permission_descriptor(path, descriptor_text(descriptor));
  if (!done.ok()) return err(std::string(kAclFailed) + done.error());
  return Ok{};
}

bool check_saved_descriptor(const SavedDescriptor& current, const SavedDescriptor& saved) {
  return platform::same_permission_descriptor(descriptor_text(current), descriptor_text(saved));
}

Status<> restore_auth_permissions(const std::filesystem::path& path, const SavedDescriptor& saved) {
  if (saved.empty()) return err("认证权限记录无效");
  WRENLOW_TRY_STATUS(apply_file_dacl(path, saved));
  WRENLOW_TRY(const SavedDescriptor current, read_file_dacl(path));
  if (!check_saved_descriptor(current, saved)) return err("个人认证文件权限恢复后校验失败");
  return Ok{};
}

}  // namespace wrenlow::io
