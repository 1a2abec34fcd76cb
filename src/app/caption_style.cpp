#include "app/caption_style.h"

namespace wrenlow::app {

Status<> install_caption_style_handler(AppHandle& app) {
  if (!app.has_window(kMainWindow)) return {};
  WRENLOW_TRY_STATUS(app.clear_icon(kMainWindow));
  return app.set_title(kMainWindow, "");
}

}  // namespace wrenlow::app
