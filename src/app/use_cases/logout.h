// Forgetting the remembered vendor login. The WeChat connection answers with that login, so it is
// ended first; the remembered login stays when that fails.
#pragma once

#include "app/use_cases/program_stops.h"
#include "base/result.h"
#include "platform/credentials.h"

namespace wrenlow::app::use_cases {

Status<> clear_persisted_session(platform::CredentialService& credentials, const ProgramStops& stops);

}  // namespace wrenlow::app::use_cases
