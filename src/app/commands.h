// One function per command of the table: it decodes the command's arguments, runs its body and
// encodes the answer. Grouped by the subsystem that owns the body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/command_call.h"
#include "records/login_session.h"
#include "records/weixin_connect.h"

namespace wrenlow::app::commands {

// ChatGPT app management
CommandAnswer detect_codex_installation(CommandCall& call);
CommandAnswer check_codex_update(CommandCall& call);
CommandAnswer install_codex_app(CommandCall& call);
CommandAnswer update_codex_app(CommandCall& call);
CommandAnswer open_codex_app(CommandCall& call);
CommandAnswer repair_codex_localization(CommandCall& call);
CommandAnswer finalize_msix_migration(CommandCall& call);
CommandAnswer prepare_msix_migration_shortcuts(CommandCall& call);
CommandAnswer set_windows_chatgpt_locale_proxy(CommandCall& call);
CommandAnswer windows_chatgpt_locale_proxy_enabled(CommandCall& call);
CommandAnswer open_codex_download(CommandCall& call);
CommandAnswer codex_dmg_url(CommandCall& call);
CommandAnswer default_gateway_base_url(CommandCall& call);

// Codex home configuration and the credential store
CommandAnswer codex_account_status(CommandCall& call);
CommandAnswer is_real_codex_configured(CommandCall& call);
CommandAnswer write_real_codex_config(CommandCall& call);
CommandAnswer switch_codex_to_own_account(CommandCall& call);
CommandAnswer save_saved_login(CommandCall& call);
CommandAnswer load_saved_login_password(CommandCall& call);
CommandAnswer delete_saved_login(CommandCall& call);
CommandAnswer stable_device_id(CommandCall& call);
CommandAnswer load_persisted_session(CommandCall& call);
CommandAnswer save_persisted_session(CommandCall& call);
CommandAnswer clear_persisted_session(CommandCall& call);

// WeChat connection
CommandAnswer weixin_connect_start(CommandCall& call);
CommandAnswer weixin_connect_stop(CommandCall& call);
CommandAnswer weixin_connect_status(CommandCall& call);
CommandAnswer weixin_connect_settings(CommandCall& call);
CommandAnswer weixin_connect_save_settings(CommandCall& call);
CommandAnswer weixin_connect_qr_start(CommandCall& call);
CommandAnswer weixin_connect_qr_status(CommandCall& call);
CommandAnswer weixin_connect_logout_stop(CommandCall& call);
CommandAnswer weixin_connect_runtime_status(CommandCall& call);

// Task flags, closing and exit
CommandAnswer set_self_update_active(CommandCall& call);
CommandAnswer prepare_app_relaunch(CommandCall& call);
CommandAnswer window_close_pending(CommandCall& call);
CommandAnswer window_close_decision(CommandCall& call);

}  // namespace wrenlow::app::commands
