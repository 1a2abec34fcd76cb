// The real process entry with stand-in worker bodies and a stand-in shell, so the entry's
// behaviour can be watched from outside: exit codes, the two streams and their order.
//   WRENLOW_PROBE_FAIL=1   every body fails ("portable root missing" for the portable modes)
//   WRENLOW_PROBE_LOG=path each body (and the desktop start) appends its name to that file
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/command_services.h"
#include "app/executor.h"
#include "app/startup.h"
#include "app/task_flags.h"
#include "platform/single_instance.h"
#include "platform/system_info.h"
#include "unit/app/fake_shell.h"

namespace {

void note(const char* what) {
  const char* path = std::getenv("WRENLOW_PROBE_LOG");
  if (path == nullptr) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

bool failing() {
  const char* v = std::getenv("WRENLOW_PROBE_FAIL");
  return v != nullptr && std::string(v) == "1";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wrenlow;
  using namespace wrenlow::app;
  TaskState tasks;
  Executor executor;
  const CommandServices services = program_command_services();
  StartupDeps deps;
  deps.tasks = &tasks;
  deps.executor = &executor;
  deps.services = &services;
  deps.workers.remove_locale_proxy = []() -> Result<std::string> {
    note("remove_locale_proxy");
    if (failing()) return err("无法移除中文转发");
    return std::string("removed");
  };
  deps.workers.run_locale_proxy_worker = [] { note("run_locale_proxy_worker"); };
  deps.workers.run_weixin_worker = []() -> Status<> {
    note("run_weixin_worker");
    if (failing()) return err("微信连接凭据尚未准备好");
    return {};
  };
  deps.workers.run_portable_launch_mode = [](bool verify) -> Result<bool> {
    note(verify ? "portable verify" : "portable launch");
    if (failing()) return err("portable root missing");
    return true;
  };
  deps.make_shell = [] {
    note("desktop");
    return std::make_unique<testing::FakeBuilder>(testing::FakeBuilder::Script{});
  };
  deps.make_context = []() -> Result<std::shared_ptr<const ApplicationContext>> {
    WRENLOW_TRY(ApplicationContext built, generated_app_context(EmbeddedAssetTable()));
    return std::make_shared<const ApplicationContext>(std::move(built));
  };
  // Probes run side by side: each is the only instance of a name of its own.
  deps.claim_instance = [](std::string_view name, const platform::HandOver& mine, platform::OnHandOver on_second) {
    return platform::claim_single_instance(
        std::string(name) + ":" + std::to_string(platform::current_process_id().value), mine, std::move(on_second));
  };
  return run(std::vector<std::string>(argv, argv + argc), deps);
}
