// A tray host in miniature: it owns org.kde.StatusNotifierWatcher on a session bus, takes the
// registrations of StatusNotifierItems as a desktop's tray would, and calls the items' methods and
// reads their properties the way a host does. It runs on its own thread with its own bus
// connection, so the program under test can answer on its own main loop meanwhile.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace wrenlow_test {

class FakeStatusNotifierWatcher {
 public:
  // What a call or a property read came back with. Filled on the watcher's thread.
  struct Answer {
    bool done = false;
    std::string error;    // empty on success
    std::string printed;  // the reply as GVariant text ("()" for a method without result)
  };

  // Connects to the bus at `address` and owns the watcher's name there. `accept` false: refuses
  // every registration, as a broken host would.
  explicit FakeStatusNotifierWatcher(std::string address, bool accept = true);
  ~FakeStatusNotifierWatcher();
  FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
  FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

  // Whether the name is ours (waits for the bus to say so).
  bool owns_name(std::chrono::milliseconds limit);

  // The items that registered, as they named themselves, in order.
  std::vector<std::string> registered() const;
  // Waits for a registration of an item not in `known`; its service name.
  std::optional<std::string> wait_for_item(std::chrono::milliseconds limit, const std::set<std::string>& known = {});

  // Calls a method of the item's org.kde.StatusNotifierItem interface ("Activate", "ContextMenu",
  // ...) with `args` (floating references are taken) without waiting; the answer fills in later.
  std::shared_ptr<Answer> call(const std::string& service, const std::string& method, GVariant* args);
  // Reads one property of the item's interface without waiting.
  std::shared_ptr<Answer> property(const std::string& service, const std::string& name);

  // Waits for `answer` on this thread (for callers that need not run a loop of their own).
  bool wait(const std::shared_ptr<Answer>& answer, std::chrono::milliseconds limit);
  // A copy of `answer` as it stands now (for callers that run a loop while they wait).
  Answer peek(const std::shared_ptr<Answer>& answer) const;

  struct Shared;

 private:
  void serve();

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace wrenlow_test
