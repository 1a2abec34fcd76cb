#include "codex_home/config/codex_config_commands.h"

#include "base/path_text.h"
#include "base/text.h"
#include "codex_home/common/codex_home_layout.h"
#include "codex_home/config/codex_documents.h"
#include "codex_home/config/config_input.h"
#include "codex_home/config/config_switch.h"
#include "codex_home/config/credential_store.h"
#include "codex_home/config/gateway_switch.h"
#include "codex_home/config/own_account.h"
#include "platform/user_folders.h"

namespace wrenlow::codex_home {
namespace fs = std::filesystem;

Status<> check_remembered_session(std::string_view device_token, platform::CredentialService& store) {
  WRENLOW_TRY(auto entry, open_credential_entry(store, kRememberedSessionEntry));
  auto secret = store.read_secret(entry);
  if (!secret.ok()) return err("请先登录 Wrenlow");
  auto record = records::persisted_session_record_from_json(secret.value());
  if (!record.ok()) return err("无法读取已保存的登录状态");
  if (record.value().session.deviceToken != device_token) {
    return err("登录账号已变化，请重新检查 ChatGPT 配置");
  }
  return Ok{};
}

Status<> check_real_codex_write(const records::WriteRealCodexConfigInput& input, platform::CredentialService& store) {
  if (!input.allow_real_write) return err("Real Codex home write requires explicit approval");
  WRENLOW_TRY_STATUS(validate_config_input(input));
  return check_remembered_session(input.device_token, store);
}

Result<records::CodexConfigPaths> write_gateway_codex_home(const records::WriteRealCodexConfigInput& input,
                                                           Clock& clock) {
  WRENLOW_TRY(const fs::path codex_home, platform::codex_home_dir());
  records::CodexConfigPaths paths;
  const CodexHomeLayout layout(codex_home);
  paths.configPath = utf8_lossy(path_to_utf8(layout.config_toml()));
  paths.authPath = utf8_lossy(path_to_utf8(layout.auth_json()));
  const std::string tmpl = gateway_provider_template(input.gateway_base_url, input.model, input.provider);
  WRENLOW_TRY(auto backups, apply_provider_config(codex_home, tmpl, input.device_token, switch_stamp(clock)));
  for (const fs::path& backup : backups) paths.backups.push_back(utf8_lossy(path_to_utf8(backup)));
  return paths;
}

Result<records::CodexAccountStatus> restore_own_codex_home(Clock& clock) {
  WRENLOW_TRY(fs::path codex_home, platform::codex_home_dir());
  WRENLOW_TRY(auto backups, restore_own_account(codex_home, kGatewayProviderId, switch_stamp(clock)));
  (void)backups;
  return read_codex_account_status(codex_home, kGatewayProviderId);
}

Result<bool> is_real_codex_configured(const records::WriteRealCodexConfigInput& input) {
  WRENLOW_TRY_STATUS(validate_config_input(input));
  WRENLOW_TRY(fs::path codex_home, platform::codex_home_dir());
  return is_codex_home_configured(
      codex_home, gateway_provider_template(input.gateway_base_url, input.model, input.provider), input.device_token);
}

Result<records::CodexAccountStatus> codex_account_status() {
  WRENLOW_TRY(fs::path codex_home, platform::codex_home_dir());
  return read_codex_account_status(codex_home, kGatewayProviderId);
}

Result<bool> codex_config_ready(const records::WriteRealCodexConfigInput& input, bool own_account) {
  if (own_account) {
    WRENLOW_TRY(auto status, codex_account_status());
    return status.mode != "wrenlow";
  }
  return is_real_codex_configured(input);
}

}  // namespace wrenlow::codex_home
