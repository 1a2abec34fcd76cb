#include "integration/codex_home/config/switch_home.h"

#include "codex_home/common/codex_home_layout.h"
#include "codex_home/config/codex_documents.h"
#include "codex_home/config/config_journal.h"
#include "codex_home/config/config_switch_lock.h"
#include "codex_home/config/gateway_switch.h"
#include "codex_home/config/own_account.h"

namespace wrenlow::testing {

namespace fs = std::filesystem;
using codex_home::CodexHomeLayout;

const std::string kOwnLogin =
    "{\n  \"OPENAI_API_KEY\": null,\n  \"ZAVAZU_API_KEY\": \"sk-personal\",\n"
    "  \"tokens\": {\n    \"id_token\": \"e30.eyJlbWFpbCI6Im1lQGV4YW1wbGUuY29tIn0.c2ln\",\n"
    "    \"access_token\": \"at\",\n    \"refresh_token\": \"rt\"\n  }\n}\n";
const std::string kNewerLogin =
    "{\n  \"tokens\": {\n    \"id_token\": \"e30.eyJlbWFpbCI6Im5ld0BleGFtcGxlLmNvbSJ9.c2ln\",\n"
    "    \"access_token\": \"at2\",\n    \"refresh_token\": \"rt2\"\n  }\n}\n";
const std::string kApiKeyOnly = "{\n  \"ZAVAZU_API_KEY\": \"sk-personal\"\n}\n";

SwitchHome::SwitchHome(const std::optional<std::string>& auth) : home(dir.path() / ".codex"), threads(home) {
  threads.add_thread("a", "zavazu", "{\"turn\":1}\n{\"turn\":2}\n");
  threads.add_thread("b", "zavazu");
  threads.add_thread("c", "Wrenlow");
  const CodexHomeLayout layout(home);
  write_file(layout.config_toml(),
             "# mine\nmodel = \"gpt-own\"\nmodel_provider = \"zavazu\"\n"
             "locale_override = \"en\"\n\n[model_providers.zavazu]\nname = \"ZavaZU\"\n");
  if (auth) {
    write_file(layout.auth_json(), *auth);
    // Readable by the group, as a login file Codex wrote may be: what the login gets back.
    fs::permissions(layout.auth_json(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
}

std::string gateway_template() {
  return codex_home::gateway_provider_template("https://127.0.0.1:18443/v1", "gpt-6-moss", "Wrenlow");
}

Status<> switch_to_gateway(const fs::path& home, const std::string& suffix) {
  WRENLOW_TRY(auto backups, codex_home::apply_provider_config(home, gateway_template(), kDeviceToken, suffix));
  (void)backups;
  return Ok{};
}

Status<> switch_to_own(const fs::path& home, const std::string& suffix) {
  WRENLOW_TRY(auto backups, codex_home::restore_own_account(home, codex_home::kGatewayProviderId, suffix));
  (void)backups;
  return Ok{};
}

Status<> replay(const fs::path& home) {
  WRENLOW_TRY(auto config_lock, codex_home::lock_codex_config_for_write());
  WRENLOW_TRY(auto account_lock, codex_home::lock_account_switch(home));
  return codex_home::recover_config_journal(home);
}

}  // namespace wrenlow::testing
