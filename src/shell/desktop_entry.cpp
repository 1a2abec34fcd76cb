#include "shell/desktop_entry.h"

#include <atomic>
#include <memory>

#include "app/app_context.h"
#include "app/caption_style.h"
#include "app/task_flags.h"
#include "app/tray.h"
#include "shell/gtk_shell.h"

namespace wrenlow::shell {

void add_desktop_parts(app::StartupDeps& deps, std::function<std::string()> weixin_state) {
  // The context is built on the start-up thread and joined before the event loop starts; the tray
  // takes its default window icon from it.
  auto context = std::make_shared<std::shared_ptr<const app::ApplicationContext>>();
  app::TaskState* tasks = deps.tasks ? deps.tasks : &app::process_task_state();

  deps.make_shell = [] { return make_gtk_shell_builder(); };
  deps.make_context = [context]() -> Result<std::shared_ptr<const app::ApplicationContext>> {
    WRENLOW_TRY(app::ApplicationContext built, app::generated_app_context(app::embedded_asset_table()));
    *context = std::make_shared<const app::ApplicationContext>(std::move(built));
    return *context;
  };
  deps.setup.install_caption_style_handler = [](app::AppHandle& a) { return app::install_caption_style_handler(a); };
  app::TrayServices services{std::move(weixin_state), [tasks](app::AppHandle& a) {
                               tasks->QUIT_REQUESTED.exchange(true, std::memory_order_seq_cst);
                               a.request_exit(0);
                             }};
  deps.setup.build_tray_menu = [context, services](app::AppHandle& a) -> Status<> {
    if (!*context) return err("the application context was not built");
    return app::build_tray_menu(a, **context, services);
  };
}

}  // namespace wrenlow::shell
