// One function per command of the table: it decodes the command's arguments, runs its body and
// encodes the answer. Grouped by the subsystem that owns the body; a subsystem that lands replaces
// only its own functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/command_call.h"
#include "records/login_session.h"
#include "records/weixin_connect.h"

namespace wrenlow::app::commands {

// ChatGPT app management
CommandOutcome detect_codex_installation(CommandCall& call);
CommandOutcome check_codex_update(CommandCall& call);
CommandOutcome install_codex_app(CommandCall& call);
CommandOutcome update_codex_app(CommandCall& call);
CommandOutcome open_codex_app(CommandCall& call);
CommandOutcome repair_codex_localization(CommandCall& call);
CommandOutcome finalize_msix_migration(CommandCall& call);
CommandOutcome prepare_msix_migration_shortcuts(CommandCall& call);
CommandOutcome set_windows_chatgpt_locale_proxy(CommandCall& call);
CommandOutcome windows_chatgpt_locale_proxy_enabled(CommandCall& call);
CommandOutcome open_codex_download(CommandCall& call);
CommandOutcome codex_dmg_url(CommandCall& call);
CommandOutcome default_gateway_base_url(CommandCall& call);

// Codex home configuration and the credential store
CommandOutcome codex_account_status(CommandCall& call);
CommandOutcome is_real_codex_configured(CommandCall& call);
CommandOutcome write_real_codex_config(CommandCall& call);
CommandOutcome switch_codex_to_own_account(CommandCall& call);
CommandOutcome save_saved_login(CommandCall& call);
CommandOutcome load_saved_login_password(CommandCall& call);
CommandOutcome delete_saved_login(CommandCall& call);
CommandOutcome stable_device_id(CommandCall& call);
CommandOutcome load_persisted_session(CommandCall& call);
CommandOutcome save_persisted_session(CommandCall& call);
CommandOutcome clear_persisted_session(CommandCall& call);

// WeChat connection
CommandOutcome weixin_connect_start(CommandCall& call);
CommandOutcome weixin_connect_stop(CommandCall& call);
CommandOutcome weixin_connect_status(CommandCall& call);
CommandOutcome weixin_connect_settings(CommandCall& call);
CommandOutcome weixin_connect_save_settings(CommandCall& call);
CommandOutcome weixin_connect_qr_start(CommandCall& call);
CommandOutcome weixin_connect_qr_status(CommandCall& call);
CommandOutcome weixin_connect_logout_stop(CommandCall& call);
CommandOutcome weixin_connect_runtime_status(CommandCall& call);

// Task flags, closing and exit
CommandOutcome set_self_update_active(CommandCall& call);
CommandOutcome prepare_app_relaunch(CommandCall& call);
CommandOutcome window_close_pending(CommandCall& call);
CommandOutcome window_close_decision(CommandCall& call);

// Shared shapes of the commands whose bodies are not part of this build yet: each answers
// kNotYetAvailable after its arguments were decoded, in the place where its body will run.
CommandOutcome not_yet_available();
// ... on the blocking pool.
CommandOutcome not_yet_available_on_pool(CommandCall& call);
// ... on the blocking pool, holding a ChatGPT task slot as the body will.
CommandOutcome not_yet_available_with_guard(CommandCall& call);

}  // namespace wrenlow::app::commands
