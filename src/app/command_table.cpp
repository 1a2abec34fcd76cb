#include "app/command_table.h"

#include <array>

#include "app/commands.h"

namespace wrenlow::app {
namespace {

using K = CommandKind;
namespace c = commands;

constexpr std::array<CommandEntry, 37> kTable{{
    {"detect_codex_installation", K::AsyncPool, "检测 ChatGPT 安装状态失败: {}", &c::detect_codex_installation},
    {"check_codex_update", K::AsyncPool, "检查 ChatGPT 更新失败: {}", &c::check_codex_update},
    {"install_codex_app", K::AsyncPool, "安装任务失败: {}", &c::install_codex_app},
    {"update_codex_app", K::AsyncPool, "更新任务失败: {}", &c::update_codex_app},
    {"open_codex_app", K::AsyncPool, "打开 ChatGPT 失败: {}", &c::open_codex_app},
    {"repair_codex_localization", K::AsyncPool, "修复汉化失败: {}", &c::repair_codex_localization},
    {"finalize_msix_migration", K::AsyncPool, "完成 ChatGPT 迁移失败: {}", &c::finalize_msix_migration},
    {"prepare_msix_migration_shortcuts", K::AsyncPool, "创建 ChatGPT 快捷方式失败: {}",
     &c::prepare_msix_migration_shortcuts},
    {"set_windows_chatgpt_locale_proxy", K::AsyncPool, "修改中文转发设置失败", &c::set_windows_chatgpt_locale_proxy},
    {"windows_chatgpt_locale_proxy_enabled", K::Sync, "", &c::windows_chatgpt_locale_proxy_enabled},
    {"open_codex_download", K::Sync, "", &c::open_codex_download},
    {"codex_dmg_url", K::Sync, "", &c::codex_dmg_url},
    {"default_gateway_base_url", K::Sync, "", &c::default_gateway_base_url},
    {"codex_account_status", K::Sync, "", &c::codex_account_status},
    {"is_real_codex_configured", K::Sync, "", &c::is_real_codex_configured},
    {"write_real_codex_config", K::AsyncPool, "配置任务失败: {}", &c::write_real_codex_config},
    {"switch_codex_to_own_account", K::AsyncPool, "切换账号失败: {}", &c::switch_codex_to_own_account},
    {"save_saved_login", K::AsyncPool, "无法安全保存账号", &c::save_saved_login},
    {"load_saved_login_password", K::AsyncPool, "无法读取已保存的密码", &c::load_saved_login_password},
    {"delete_saved_login", K::AsyncPool, "无法删除已保存的账号", &c::delete_saved_login},
    {"stable_device_id", K::AsyncPool, "无法读取设备信息", &c::stable_device_id},
    {"load_persisted_session", K::AsyncPool, "无法读取已保存的登录状态", &c::load_persisted_session},
    {"save_persisted_session", K::AsyncPool, "无法安全保存登录状态", &c::save_persisted_session},
    {"clear_persisted_session", K::AsyncPool, "无法清除登录状态", &c::clear_persisted_session},
    {"weixin_connect_start", K::Async, "", &c::weixin_connect_start},
    {"weixin_connect_stop", K::Sync, "", &c::weixin_connect_stop},
    {"weixin_connect_status", K::Sync, "", &c::weixin_connect_status},
    {"weixin_connect_settings", K::Sync, "", &c::weixin_connect_settings},
    {"weixin_connect_save_settings", K::Async, "", &c::weixin_connect_save_settings},
    {"weixin_connect_qr_start", K::Async, "", &c::weixin_connect_qr_start},
    {"weixin_connect_qr_status", K::Async, "", &c::weixin_connect_qr_status},
    {"weixin_connect_logout_stop", K::Async, "", &c::weixin_connect_logout_stop},
    {"weixin_connect_runtime_status", K::Async, "", &c::weixin_connect_runtime_status},
    {"set_self_update_active", K::Sync, "", &c::set_self_update_active},
    {"prepare_app_relaunch", K::Sync, "", &c::prepare_app_relaunch},
    {"window_close_pending", K::Sync, "", &c::window_close_pending},
    {"window_close_decision", K::Sync, "", &c::window_close_decision},
}};

}  // namespace

std::span<const CommandEntry> command_table() { return kTable; }

const CommandEntry* find_command(std::string_view name) { return find_command(kTable, name); }

const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
  for (const CommandEntry& entry : table) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace wrenlow::app
