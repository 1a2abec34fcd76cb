#include "chatgpt/install_flow.h"

#include <algorithm>
#include <compare>
#include <system_error>
#include <utility>

#include "base/os_error.h"
#include "base/path_text.h"
#include "base/text.h"
#include "chatgpt/managed_install.h"
#include "chatgpt/mirror_metadata.h"
#include "packages/app_version.h"
#include "packages/asar_integrity.h"
#include "packages/download.h"
#include "packages/localization.h"
#include "packages/msix.h"
#include "packages/msix_packages.h"
#include "packages/portable_install.h"
#include "packages/portable_launch_files.h"
#include "platform/file_lock.h"
#include "records/chatgpt_app.h"

namespace wrenlow::chatgpt {

namespace fs = std::filesystem;

namespace {

constexpr int kRedetectTries = 8;
constexpr std::uint64_t kDownloadLimit = 2147483648;  // 2 GiB

std::string package_error_text(const packages::PackageError& error) { return packages::display_package_error(error); }

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Component by component, as the file system names them.
bool same_folder(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

bool unchanged(const packages::InstalledWindowsCodex& found,
               const std::optional<packages::InstalledWindowsCodex>& previous) {
  return previous && found.path == previous->path && found.version == previous->version &&
         found.source == previous->source && found.installedAt == previous->installedAt;
}

// One run of the flow: its context, events, request and the offer once fetched.
class InstallRun {
 public:
  InstallRun(const ChatGptContext& context, const ProgressEvents& events, std::string_view request_id)
      : context_(context), events_(events), request_id_(request_id) {}

  Result<packages::InstalledWindowsCodex> run(bool force, const std::optional<UpdateExpectation>& expectation);

 private:
  void emit(std::string_view phase, std::uint64_t downloaded, std::optional<std::uint64_t> total) const {
    emit_install_progress(events_, request_id_, phase, downloaded, total);
  }
  // The phases after the download carry the package's whole size.
  void emit_whole(std::string_view phase) const { emit(phase, content_length().value_or(0), content_length()); }
  std::optional<std::uint64_t> content_length() const { return offer_.selection.content_length; }

  Status<> download();
  Status<> verify_package();
  Result<packages::InstalledWindowsCodex> install_portable_attempt();
  Result<packages::InstalledWindowsCodex> install_msix_attempt();
  Result<packages::InstalledWindowsCodex> finish(const packages::InstalledWindowsCodex& install);

  const ChatGptContext& context_;
  const ProgressEvents& events_;
  std::string request_id_;
  MirrorMetadata offer_;
  fs::path package_;
  fs::path target_;
  std::optional<packages::InstalledWindowsCodex> previous_;
  bool msix_switch_ = false;
  // The portable attempt's copy failed the resource check while still staged.
  bool rejected_before_swap_ = false;
};

Status<> InstallRun::download() {
  const fs::path partial = packages::partial_download_path(package_);
  std::uint64_t resumed = 0;
  {
    std::error_code ec;
    if (fs::is_regular_file(partial, ec)) {
      const std::uintmax_t size = fs::file_size(partial, ec);
      if (!ec) resumed = size;
    }
  }
  const std::optional<std::uint64_t> total = content_length();
  records::CodexUpdateProgress start;
  start.requestId = request_id_;
  start.phase = "downloading";
  start.downloadedBytes = total ? std::min(resumed, *total) : resumed;
  start.totalBytes = total;
  if (resumed > 0) start.resumedBytes = start.downloadedBytes;
  if (events_) events_(kUpdateProgressEvent, records::codex_update_progress_to_json(start));

  const std::uint64_t limit = total && *total < kDownloadLimit ? *total : kDownloadLimit;
  auto report_download_progress = [this, total](std::uint64_t downloaded) { emit("downloading", downloaded, total); };
  auto downloaded =
      packages::download_windows_package(offer_.package_url, package_, limit, report_download_progress, context_.curl);
  if (!downloaded) return err("下载 ChatGPT 失败: " + package_error_text(downloaded.error()));
  return Ok{};
}

Status<> InstallRun::verify_package() {
  if (const std::optional<std::uint64_t> expected = content_length()) {
    std::error_code ec;
    const std::uintmax_t actual = fs::file_size(package_, ec);
    if (ec) return err("读取 ChatGPT 安装包失败: " + os_error_text(ec));
    if (actual != *expected) {
      return err("ChatGPT 安装包大小不正确（应为 " + std::to_string(*expected) + "，实际为 " + std::to_string(actual) +
                 "）");
    }
  }
  auto digest = packages::sha256_file(package_);
  if (!digest) return err("校验 ChatGPT 安装包失败: " + package_error_text(digest.error()));
  if (!equals_ignore_ascii_case(digest.value(), offer_.package_sha256))
    return err(std::string("ChatGPT 安装包校验失败，请重试"));
  auto identity = packages::read_msix_manifest(package_);
  if (!identity) return err("读取 ChatGPT 安装包身份失败: " + package_error_text(identity.error()));
  auto valid = packages::validate_msix_identity(identity.value(), offer_.selection.package_version,
                                                offer_.selection.architecture);
  if (!valid) return err("ChatGPT 安装包身份校验失败: " + package_error_text(valid.error()));
  return Ok{};
}

Result<packages::InstalledWindowsCodex> InstallRun::install_portable_attempt() {
  emit_whole("installing-portable");
  if (!context_.windows->shut_down_app_under(target_)) return err(std::string("无法结束 ChatGPT，安装未开始，请重试"));
  auto report = install_portable_copy(package_, target_);
  if (!report) return err("便携安装失败: " + package_error_text(report.error()));
  if (report.value().resources_rejected) {
    rejected_before_swap_ = true;
    return err("ChatGPT 资源校验失败: " + report.value().message);
  }
  if (!report.value().success) return err("便携安装失败: " + report.value().message);
  for (int attempt = 0; attempt < kRedetectTries; ++attempt) {
    if (attempt > 0) context_.sleep(context_.redetect_interval);
    if (auto found = packages::detect_portable_install(target_)) return *found;
  }
  return err(std::string("便携安装完成后启动检查未通过"));
}

Result<packages::InstalledWindowsCodex> InstallRun::install_msix_attempt() {
  emit_whole("installing");
  if (auto closed = context_.msix->close_processes(); !closed) {
    return err("无法结束 ChatGPT，更新未开始: " + package_error_text(closed.error()));
  }
  auto report = context_.msix->sideload(package_, offer_.selection.package_moniker);
  if (!report) return err("MSIX 安装失败: " + package_error_text(report.error()));
  if (!report.value().success) return err("MSIX 安装失败: " + report.value().message);
  const MsixHealthVerdict health = context_.msix->check_health();
  if (!health.healthy) {
    std::string message = "MSIX 启动健康检查失败: " + health.detail;
    auto removed = context_.msix->remove_packages();
    if (!removed) {
      message += "；清理失败: " + package_error_text(removed.error());
    } else if (!removed.value().success) {
      message += "；清理未完全成功: " + removed.value().message;
    }
    return err(std::move(message));
  }
  for (int attempt = 0; attempt < kRedetectTries; ++attempt) {
    if (attempt > 0) context_.sleep(context_.redetect_interval);
    std::optional<packages::InstalledWindowsCodex> found = context_.msix->registered_install();
    if (has_source(found, kSourceMsix)) return *found;
  }
  return err(std::string("MSIX 已注册，但安装记录无法读取"));
}

Result<packages::InstalledWindowsCodex> InstallRun::finish(const packages::InstalledWindowsCodex& install) {
  if (msix_switch_) return install;
  if (install.source == kSourcePortable) {
    if (auto shortcuts = packages::repair_portable_shortcuts(path_from_utf8(install.path), context_.variables());
        !shortcuts) {
      return err("创建 ChatGPT 快捷方式失败: " + package_error_text(shortcuts.error()));
    }
  }
  WRENLOW_TRY_STATUS(write_managed_install_record(context_, install));
  return install;
}

Result<packages::InstalledWindowsCodex> InstallRun::run(bool force,
                                                        const std::optional<UpdateExpectation>& expectation) {
  if (!force) {
    if (auto found = find_managed_install(context_)) {
      // A portable copy that no record names is an install that stopped after its copy was in
      // place (its shortcuts could not be made): it is finished now rather than taken as done.
      if (unfinished_portable_install(context_, *found)) {
        // Its resources may be repaired, which only a closed app allows.
        WRENLOW_TRY_STATUS(close_chatgpt_for_install(context_));
        WRENLOW_TRY_STATUS(verify_and_localize_install(context_, *found));
        return finish(*found);
      }
      return *found;
    }
  }
  emit("preparing", 0, std::nullopt);
  Result<MirrorMetadata> offer = fetch_mirror_metadata(context_);
  if (!offer) return err(offer.error());
  offer_ = std::move(offer).value();
  const packages::WindowsPackageSelection& selection = offer_.selection;

  if (auto current = find_managed_install(context_);
      current && packages::compare_app_versions(current->version, selection.version) == std::strong_ordering::greater) {
    return err(std::string("下载的 ChatGPT 版本低于当前安装版本，已停止替换"));
  }
  WRENLOW_TRY_STATUS(confirm_update_target(expectation, find_managed_install(context_), selection.version));

  Result<fs::path> downloads = download_folder(context_);
  if (!downloads) return err(downloads.error());
  package_ = downloads.value() /
             path_from_utf8(selection.package_moniker + "-" + package_architecture_name(selection) + ".msix");
  {
    std::error_code ec;
    fs::create_directories(package_.parent_path(), ec);
    if (ec) return err("创建下载缓存目录失败: " + os_error_text(ec));
  }

  bool reused = false;
  {
    std::error_code ec;
    if (fs::is_regular_file(package_, ec)) {
      const std::uintmax_t size = fs::file_size(package_, ec);
      if (!ec && (!content_length() || size == *content_length())) {
        auto digest = packages::sha256_file(package_);
        reused = digest && equals_ignore_ascii_case(digest.value(), offer_.package_sha256);
      }
      if (!reused) remove_quietly(package_);
    }
  }
  if (!reused) WRENLOW_TRY_STATUS(download());

  emit_whole("verifying");
  if (auto verified = verify_package(); !verified) {
    remove_quietly(package_);
    return err(verified.error());
  }

  previous_ = find_managed_install(context_);
  WRENLOW_TRY_STATUS(confirm_update_target(expectation, previous_, selection.version));
  emit_whole("installing");

  Result<fs::path> root = portable_install_root(context_);
  if (!root) return err(root.error());
  target_ = has_source(previous_, kSourcePortable) ? path_from_utf8(previous_->path) : root.value();

  const bool msix_first = expectation.has_value() && has_source(previous_, kSourceMsix);
  const MsixRouteVerdict route = context_.msix->assess(package_, offer_, previous_);
  msix_switch_ = force && !expectation && has_source(previous_, kSourceMsix);
  const bool allow_msix = !msix_switch_ && !route.portable_fallback_recommended && !route.dependencies_missing;

  WRENLOW_TRY_STATUS(close_chatgpt_for_install(context_));

  const std::vector<InstallAttempt> attempts = install_attempt_order(msix_first, allow_msix);
  for (InstallAttempt attempt : attempts) {
    const bool portable = attempt == InstallAttempt::Portable;
    Result<packages::InstalledWindowsCodex> outcome = portable ? install_portable_attempt() : install_msix_attempt();
    if (!outcome && std::exchange(rejected_before_swap_, false)) {
      // The verification of the new copy failed, only before the swap: handled as a failed
      // verification, with the previous install untouched.
      if (attempts.size() == 2 && portable) {
        context_.diagnostic("ChatGPT portable validation failed: " + outcome.error());
        continue;
      }
      return err(outcome.error());
    }
    if (!outcome) {
      // An attempt that reported a failure may still have left the offered app in place. It
      // counts only when it is of the attempt's kind, where the attempt put it, and not simply
      // the previous install untouched (as after a forced repair of the same version).
      std::optional<packages::InstalledWindowsCodex> found = wait_for_managed_install(context_);
      const bool counts = found && (portable ? found->source == kSourcePortable : found->source != kSourcePortable) &&
                          found->version == selection.version &&
                          (!portable || same_folder(path_from_utf8(found->path), target_)) &&
                          !unchanged(*found, previous_);
      if (!counts) {
        context_.diagnostic("ChatGPT " + std::string(install_attempt_name(attempt)) +
                            " install attempt failed: " + outcome.error());
        continue;
      }
      outcome = std::move(*found);
    }
    emit_whole("checking");
    if (auto verified = verify_and_localize_install(context_, outcome.value()); !verified) {
      if (attempts.size() == 2 && portable) {
        context_.diagnostic("ChatGPT portable validation failed: " + verified.error());
        continue;
      }
      return err(verified.error());
    }
    return finish(outcome.value());
  }

  std::optional<packages::InstalledWindowsCodex> found = wait_for_managed_install(context_);
  if (found && found->version == selection.version && (!msix_switch_ || found->source == kSourcePortable) &&
      (!previous_ || found->path != previous_->path)) {
    emit_whole("checking");
    WRENLOW_TRY_STATUS(verify_and_localize_install(context_, *found));
    return finish(*found);
  }
  return err(std::string(attempts.size() == 2 ? "ChatGPT 安装未完成，主要安装和备用安装均未成功，请重试。"
                                              : "ChatGPT 安装未完成，已保留原有版本，请重试。"));
}

}  // namespace

std::string_view install_attempt_name(InstallAttempt attempt) {
  return attempt == InstallAttempt::Portable ? "Portable" : "Msix";
}

void emit_install_progress(const ProgressEvents& events, std::string_view request_id, std::string_view phase,
                           std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  if (!events) return;
  const std::uint64_t shown = total ? std::min(downloaded, *total) : downloaded;
  records::CodexInstallProgress install{std::string(request_id), std::string(phase), shown, total};
  events(kInstallProgressEvent, records::codex_install_progress_to_json(install));
  const bool installing = phase == "checking" || phase == "installing-portable" || phase == "installing";
  records::CodexUpdateProgress update;
  update.requestId = std::string(request_id);
  update.phase = installing ? "installing" : "downloading";
  if (phase == "downloading") {
    update.downloadedBytes = shown;
    update.totalBytes = total;
  }
  events(kUpdateProgressEvent, records::codex_update_progress_to_json(update));
}

std::vector<InstallAttempt> install_attempt_order(bool msix_first, bool allow_msix) {
  if (!allow_msix) return {InstallAttempt::Portable};
  if (msix_first) return {InstallAttempt::Msix, InstallAttempt::Portable};
  return {InstallAttempt::Portable, InstallAttempt::Msix};
}

Status<> confirm_update_target(const std::optional<UpdateExpectation>& expectation,
                               const std::optional<packages::InstalledWindowsCodex>& current,
                               std::string_view offered) {
  if (!expectation) return Ok{};
  if (!current) return err(std::string("ChatGPT 在更新确认后已被卸载，请重新检查"));
  if (version_build_number(current->version) == expectation->expectedFromBuild &&
      equals_ignore_ascii_case(current->path, trim_white_space(expectation->expectedPath))) {
    if (version_build_number(offered) == expectation->expectedToBuild) return Ok{};
    return err(std::string("可用的 ChatGPT 版本在确认后发生变化，请重新检查更新"));
  }
  return err(std::string("ChatGPT 的版本或安装位置在确认后发生变化，请重新检查更新"));
}

packages::PackageResult<PortableInstallOutcome> install_portable_copy(const fs::path& package,
                                                                      const fs::path& install_folder) {
  std::optional<packages::PackageError> rejected;
  auto check = [&rejected](const fs::path& staged) -> packages::PackageStatus {
    auto verified = packages::verify_and_repair_app_resources(staged);
    if (verified) return Ok{};
    rejected = verified.error();
    return err(verified.error());
  };
  auto report = packages::install_portable(package, install_folder, {}, check);
  if (rejected) return PortableInstallOutcome{false, packages::display_package_error(*rejected), true};
  if (!report) return err(report.error());
  return PortableInstallOutcome{report.value().installed, report.value().message};
}

Status<> close_chatgpt_for_install(const ChatGptContext& context) {
  WRENLOW_TRY(std::vector<fs::path> folders, app_folders_to_close(context));
  for (const fs::path& folder : folders) {
    if (auto closed = context.windows->shut_down_app_under(folder); !closed)
      return err(package_error_text(closed.error()));
  }
  (void)context.msix->close_processes();
  return Ok{};
}

Status<> verify_and_localize_install(const ChatGptContext& context, const packages::InstalledWindowsCodex& install) {
  if (install.source == kSourcePortable) {
    auto verified = packages::verify_and_repair_app_resources(path_from_utf8(install.path));
    if (!verified) return err("ChatGPT 资源校验失败: " + package_error_text(verified.error()));
  }
  if (auto locale = packages::configure_app_locale(install, context.variables()); !locale) {
    context.diagnostic("ChatGPT language preferences unavailable: " + package_error_text(locale.error()));
  }
  return Ok{};
}

bool unfinished_portable_install(const ChatGptContext& context, const packages::InstalledWindowsCodex& install) {
  if (install.source != kSourcePortable) return false;
  const std::optional<records::ManagedInstallRecord> record = read_managed_install_record(context);
  if (record && record->source == kSourcePortable &&
      same_folder(path_from_utf8(record->path), path_from_utf8(install.path)))
    return false;
  // While the package is still registered, a copy without its record is a move from the package
  // that the migration commands finish, not an install to finish here.
  return !context.msix->registered_full_name();
}

std::optional<packages::InstalledWindowsCodex> wait_for_managed_install(const ChatGptContext& context) {
  for (int attempt = 0; attempt < kRedetectTries; ++attempt) {
    if (attempt > 0) context.sleep(context.redetect_interval);
    if (auto found = find_managed_install(context)) return found;
  }
  return std::nullopt;
}

Result<fs::path> download_folder(const ChatGptContext& context) {
  Result<fs::path> base = local_app_data(context);
  if (!base) return err(base.error());
  return base.value() / "Wrenlow" / "downloads";
}

Result<packages::InstalledWindowsCodex> install_or_update_chatgpt(const ChatGptContext& context,
                                                                  const ProgressEvents& events,
                                                                  std::string_view request_id, bool force,
                                                                  const std::optional<UpdateExpectation>& expectation) {
  // An app already managed is answered before the lock: a run in progress holds it for minutes,
  // and this answer needs none of what the lock guards. A copy still to be finished is not such an
  // answer: the run finishes it under the lock.
  if (!force) {
    if (auto found = find_managed_install(context); found && !unfinished_portable_install(context, *found))
      return *found;
  }
  // Two runs against one target would replace each other's files: a second run waits here for the
  // first, then sees what it left (an install in place, a package to reuse). Without a download
  // folder there is nothing to lock, and the run stops at that folder in its own order.
  platform::LockFile held;
  Result<fs::path> downloads = download_folder(context);
  std::error_code folder_error;
  if (downloads) fs::create_directories(downloads.value(), folder_error);
  if (downloads && !folder_error) {
    auto lock =
        platform::lock_file_waiting(downloads.value() / "install.lock", std::nullopt, std::chrono::milliseconds(100),
                                    context.clock ? *context.clock : system_clock());
    if (!lock) return err("创建下载缓存目录失败: " + lock.error().text);
    held = std::move(lock).value();
  }
  return InstallRun(context, events, request_id).run(force, expectation);
}

}  // namespace wrenlow::chatgpt
