#include "app/use_cases/logout.h"

#include "codex_home/config/credential_store.h"

namespace wrenlow::app::use_cases {

Status<> clear_persisted_session(platform::CredentialService& credentials, const ProgramStops& stops) {
  WRENLOW_TRY_STATUS(stops.stop_weixin());
  return codex_home::remove_persisted_session(credentials);
}

}  // namespace wrenlow::app::use_cases
