#include "packages/localization.h"

#include <system_error>

#include "base/os_error.h"
#include "base/path_text.h"
#include "io/atomic_file.h"
#include "io/whole_file.h"
#include "packages/asar_integrity.h"
#include "packages/chatgpt_app.h"
#include "platform/file_identity.h"
#include "platform/no_follow_files.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kZhLanguages = "zh-CN,zh,en-US,en";

PackageError io(std::string text) { return PackageError::io(std::move(text)); }
PackageError step_failed(std::string_view step, const std::string& cause) {
  return io(std::string(step) + ": " + cause);
}

// The preference write's steps as its failures name them.
std::string_view preference_write_step(io::WriteStep step) {
  switch (step) {
    case io::WriteStep::kCreateFolder:
    case io::WriteStep::kCreateTemporary:
    case io::WriteStep::kWriteTemporary:
      return "write temporary Codex locale preferences";
    case io::WriteStep::kReadBack:
      return "verify Codex locale preferences";
    case io::WriteStep::kSyncTemporary:
    case io::WriteStep::kSetPermissions:
    case io::WriteStep::kRename:
      break;
  }
  return "replace Codex locale preferences";
}

bool preference_write_may_have_replaced(io::WriteStep step) {
  return step == io::WriteStep::kSyncTemporary || step == io::WriteStep::kSetPermissions ||
         step == io::WriteStep::kRename;
}

bool existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

Status<> create_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return err(os_error_text(ec));
  return {};
}

// True when `path` begins, component by component, with `base`.
bool starts_with_components(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

PackageResult<fs::path> appdata(const EnvironmentLookup& environment) {
  auto value = environment ? environment("APPDATA") : std::nullopt;
  if (!value || value->empty()) return err(io("APPDATA is unavailable"));
  return path_from_utf8(*value);
}

// The preference file update: the assignments go into `intl`; nothing is written when they are
// already there; else a verified temporary copy replaces the file, after one backup of the file
// as it was before the program first changed it.
PackageStatus update_preference_file(const fs::path& target,
                                     std::initializer_list<std::pair<std::string_view, std::string_view>> assignments) {
  json::Value document = json::Value::object();
  if (existing_file(target)) {
    auto bytes = io::read_file(target);
    if (!bytes.ok()) return err(step_failed("read Codex locale preferences", bytes.error()));
    auto parsed = json::parse(*bytes);
    if (!parsed.ok()) return err(io("parse " + path_to_utf8(target) + ": " + parsed.error()));
    document = std::move(*parsed);
  }
  const json::Value as_read = document;
  if (!document.is_object()) document = json::Value::object();
  json::Value* intl = document.get("intl");
  if (intl == nullptr || !intl->is_object()) intl = &document.set("intl", json::Value::object());
  for (const auto& [key, value] : assignments) intl->set(std::string(key), json::Value(value));
  if (document == as_read) return {};

  fs::path backup = target;
  backup += ".wrenlow-backup.json";
  std::error_code ec;
  // Any name at the backup keeps the first backup; a link there counts (asked of the platform: on
  // Windows the standard library's link status follows it, and the copy would write through it).
  const Result<bool> backup_link = platform::is_link_or_reparse_point(backup);
  if (!backup_link.ok()) return err(step_failed("back up Codex locale preferences", backup_link.error()));
  bool backed_up = false;
  if (existing_file(target) && !*backup_link && !fs::exists(fs::symlink_status(backup, ec))) {
    fs::copy_file(target, backup, fs::copy_options::none, ec);
    if (ec) return err(step_failed("back up Codex locale preferences", os_error_text(ec)));
    backed_up = true;
  }
  // The target is at every moment either the old file or the whole new one, read back from the
  // disk before it takes the name. The app owns the file: it keeps the access any file the app
  // writes there has, never a private one.
  auto replaced = io::replace_file_contents(
      target, json::to_json(document),
      {.access = io::FileAccess::kNewFileDefault, .permissions = std::nullopt, .read_back = true});
  if (!replaced.ok()) {
    // A write that failed before its new bytes were whole on the disk leaves no backup of a file it
    // never changed. From the flush on, the new file may already have the name (a folder flush
    // fails after the rename), so the backup of the user's own file stays.
    if (backed_up && !preference_write_may_have_replaced(replaced.error().step)) fs::remove(backup, ec);
    return err(step_failed(preference_write_step(replaced.error().step), replaced.error().text));
  }
  return {};
}

// A profile name that names one folder directly inside the user-data folder, without control
// characters (C0, DEL and C1; in UTF-8 the C1 controls are 0xC2 followed by 0x80 to 0x9F).
bool acceptable_profile(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b == '/' || b == '\\' || b < 0x20 || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

}  // namespace

PackageResult<std::string> resolve_chromium_profile(const fs::path& user_data_dir) {
  auto bytes = io::read_file(user_data_dir / path_from_utf8(chatgpt_app::kLocalStateFile));
  if (!bytes.ok()) return std::string(chatgpt_app::kDefaultProfile);
  auto parsed = json::parse(*bytes);
  if (!parsed.ok()) return err(io("parse Codex Local State: " + parsed.error()));
  const json::Value* profile = parsed->get("profile");
  const json::Value* last_used = profile ? profile->get("last_used") : nullptr;
  const std::string* name = last_used ? last_used->as_string() : nullptr;
  if (name && acceptable_profile(*name)) return *name;
  return std::string(chatgpt_app::kDefaultProfile);
}

PackageStatus set_preferences_languages(const fs::path& preferences) {
  return update_preference_file(preferences,
                                {{"selected_languages", kZhLanguages}, {"accept_languages", kZhLanguages}});
}

PackageResult<fs::path> localization_status_path(const EnvironmentLookup& environment) {
  auto value = environment ? environment("LOCALAPPDATA") : std::nullopt;
  if (!value || value->empty()) return err(io("LOCALAPPDATA is unavailable"));
  return path_from_utf8(*value) / "Wrenlow" / "windows-chatgpt-localization.json";
}

PackageStatus write_localization_status(const LocalizationStatus& status, const EnvironmentLookup& environment) {
  WRENLOW_TRY(fs::path path, localization_status_path(environment));
  if (auto made = create_folders(path.parent_path()); !made.ok())
    return err(step_failed("create localization status directory", made.error()));
  // Readable as any file of the user's there, as it always was.
  if (auto written = io::write_file_atomically(
          path, json::to_json(status),
          {.access = io::FileAccess::kNewFileDefault, .permissions = std::nullopt, .read_back = false});
      !written.ok())
    return err(step_failed("write localization status", written.error()));
  return {};
}

PackageResult<LocalizationStatus> configure_app_locale(const InstalledWindowsCodex& install,
                                                       const EnvironmentLookup& environment) {
  if (!existing_file(path_from_utf8(install.path) / path_from_utf8(chatgpt_app::kAppAsar))) {
    LocalizationStatus missing{"repairRequired", "localeMissing", false, false};
    (void)write_localization_status(missing, environment);
    return missing;
  }
  WRENLOW_TRY(fs::path appdata_dir, appdata(environment));
  const fs::path user_data = appdata_dir / path_from_utf8(chatgpt_app::kUserDataFolder);
  if (auto made = create_folders(user_data); !made.ok())
    return err(step_failed("create Codex user data directory", made.error()));

  WRENLOW_TRY(fs::path appdata_again, appdata(environment));
  auto appdata_final = platform::final_path(appdata_again);
  if (!appdata_final.ok()) return err(step_failed("resolve APPDATA", appdata_final.error()));
  auto user_data_final = platform::final_path(user_data);
  if (!user_data_final.ok()) return err(step_failed("resolve Codex user data directory", user_data_final.error()));
  if (!starts_with_components(*user_data_final, *appdata_final))
    return err(io("Codex user data directory resolves outside APPDATA"));

  WRENLOW_TRY_STATUS(update_preference_file(*user_data_final / path_from_utf8(chatgpt_app::kLocalStateFile),
                                            {{"app_locale", chatgpt_app::kSimplifiedChinese}}));
  WRENLOW_TRY(std::string profile, resolve_chromium_profile(*user_data_final));
  const fs::path profile_dir = *user_data_final / path_from_utf8(profile);
  if (auto made = create_folders(profile_dir); !made.ok())
    return err(step_failed("create Codex profile directory", made.error()));
  auto profile_final = platform::final_path(profile_dir);
  if (!profile_final.ok()) return err(step_failed("resolve Codex profile", profile_final.error()));
  if (!starts_with_components(*profile_final, *user_data_final))
    return err(io("Codex profile resolves outside its user data directory"));
  WRENLOW_TRY_STATUS(set_preferences_languages(*profile_final / path_from_utf8(chatgpt_app::kPreferencesFile)));

  LocalizationStatus done{"checking", "", true, true};
  (void)write_localization_status(done, environment);
  return done;
}

bool portable_resources_verified(const InstalledWindowsCodex& install,
                                 const AsarIntegrityCheck& verify_asar_integrity) {
  if (install.source != "portable") return false;
  const fs::path root = path_from_utf8(install.path);
  const fs::path asar = root / path_from_utf8(chatgpt_app::kAppAsar);
  if (!existing_file(asar)) return false;
  return verify_asar_integrity && verify_asar_integrity(root, asar);
}

bool portable_resources_verified(const InstalledWindowsCodex& install) {
  return portable_resources_verified(install, [](const fs::path& root, const fs::path& asar) {
    return packages::verify_asar_integrity(root, asar).ok();
  });
}

}  // namespace wrenlow::packages
