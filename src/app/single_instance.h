// The desktop app's single-instance service, over the platform's: one desktop instance per
// application identifier. A later start hands its arguments and working directory over and ends
// with exit code 0; in the running instance each hand-over reaches `on_second_instance` on the UI
// thread. A hand-over that arrives while the shell is still being built waits for it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_port.h"
#include "base/result.h"
#include "platform/single_instance.h"

namespace wrenlow::app {

// The name the instances of `identifier` meet under; a `scope` that is not empty is added, so that
// runs side by side each have their own instance.
std::string single_instance_name(std::string_view identifier, std::string_view scope = {});

using SecondInstanceCallback = std::function<void(AppHandle&, std::vector<std::string> args, std::string cwd)>;

// Claims the name; the platform's service in the program, a stand-in in tests.
using InstanceClaimer = std::function<Result<platform::InstanceClaim>(
    std::string_view name, const platform::HandOver& mine, platform::OnHandOver on_second)>;

// The later starts of this instance, held until the shell can take them.
class SecondStarts {
 public:
  explicit SecondStarts(SecondInstanceCallback on_second) : on_second_(std::move(on_second)) {}

  // A later start handed over. Any thread.
  void arrived(platform::HandOver h);
  // The shell is built: what waited, and from now on each arrival, is handed to `on_second` on
  // its UI thread.
  void attach(std::shared_ptr<AppHandle> app);

 private:
  void deliver(const std::shared_ptr<AppHandle>& app, platform::HandOver h) const;

  SecondInstanceCallback on_second_;
  std::mutex mutex_;
  std::shared_ptr<AppHandle> app_;
  std::vector<platform::HandOver> waiting_;
};

}  // namespace wrenlow::app
