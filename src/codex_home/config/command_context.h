// What the Codex configuration and credential commands need from outside the Codex home: the
// credential store, the process table in which CC Switch is looked for, and the clock of the CC
// Switch stopper. The application builds one at start-up and hands it to every command; tests
// build their own.
#pragma once

#include "base/clock.h"
#include "codex_home/config/cc_switch.h"
#include "platform/credentials.h"

namespace wrenlow::codex_home {

struct CommandContext {
  platform::CredentialService& credentials;
  ProcessControl& processes;
  Clock& clock;
};

}  // namespace wrenlow::codex_home
