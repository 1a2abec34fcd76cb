#include "app/single_instance.h"

namespace wrenlow::app {

std::string single_instance_name(std::string_view identifier, std::string_view scope) {
  std::string name = "wrenlow-single-instance:" + std::string(identifier);
  if (!scope.empty()) name += ":" + std::string(scope);
  return name;
}

// Delivered under the lock, so that hand-overs reach the UI thread in the order they arrived.
void SecondStarts::arrived(platform::HandOver h) {
  std::lock_guard lock(mutex_);
  if (!app_) {
    waiting_.push_back(std::move(h));
    return;
  }
  deliver(app_, std::move(h));
}

void SecondStarts::attach(std::shared_ptr<AppHandle> app) {
  std::lock_guard lock(mutex_);
  app_ = std::move(app);
  for (platform::HandOver& h : waiting_) deliver(app_, std::move(h));
  waiting_.clear();
}

void SecondStarts::deliver(const std::shared_ptr<AppHandle>& app, platform::HandOver h) const {
  if (!app || !on_second_) return;
  app->run_on_ui_thread([app, on_second = on_second_, h = std::move(h)]() mutable {
    on_second(*app, std::move(h.args), std::move(h.cwd));
  });
}

}  // namespace wrenlow::app
