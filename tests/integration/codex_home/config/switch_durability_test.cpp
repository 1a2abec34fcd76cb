// Deleting a journal or the staging record is made durable before the switch goes on: a power cut
// must not bring back a journal (or the record of a login already given back) on its own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/fault_points.h"
#include "base/path_text.h"
#include "codex_home/common/codex_home_layout.h"
#include "integration/codex_home/config/switch_home.h"

namespace wrenlow::codex_home {
namespace {

namespace fs = std::filesystem;
using testing::SwitchHome;

// The files whose deletion must not be undone by a power cut.
std::vector<fs::path> watched(const CodexHomeLayout& layout) {
  return {layout.config_journal(), layout.thread_journal(), layout.staging_record()};
}

struct Step {
  std::string point;
  std::set<std::string> present;  // the watched files there when the point is reached
};

std::vector<Step> steps_of(const fs::path& home, const std::function<Status<>()>& work) {
  const CodexHomeLayout layout(home);
  std::vector<Step> steps;
  ScopedFaultHook hook([&](std::string_view point) -> Status<> {
    Step step{std::string(point), {}};
    for (const fs::path& file : watched(layout)) {
      if (fs::exists(file)) step.present.insert(path_to_utf8(file.filename()));
    }
    steps.push_back(std::move(step));
    return Ok{};
  });
  Status<> done = work();
  EXPECT_TRUE(done.ok()) << done.error();
  return steps;
}

TEST(SwitchDurability, EveryDeletedJournalOrRecordIsFlushedBeforeTheNextStep) {
  SwitchHome h;
  const CodexHomeLayout layout(h.home);
  struct Case {
    const char* what;
    std::function<Status<>()> work;
    std::set<std::string> must_vanish;
  };
  const std::vector<Case> cases = {
      {"to the gateway",
       [&] { return testing::switch_to_gateway(h.home); },
       {std::string(CodexHomeLayout::kConfigJournal), std::string(CodexHomeLayout::kThreadJournal)}},
      // The parked login goes home, and its staging record with it.
      {"back to the own account",
       [&] { return testing::switch_to_own(h.home); },
       {std::string(CodexHomeLayout::kConfigJournal), std::string(CodexHomeLayout::kThreadJournal), "state.json"}},
  };
  for (const Case& c : cases) {
    const std::vector<Step> steps = steps_of(h.home, c.work);
    std::set<std::string> vanished;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
      for (const std::string& name : steps[i].present) {
        if (steps[i + 1].present.count(name)) continue;
        vanished.insert(name);
        EXPECT_EQ(steps[i + 1].point, "durable_remove.flush")
            << c.what << ": " << name << " deleted after " << steps[i].point << ", not flushed before "
            << steps[i + 1].point;
      }
    }
    EXPECT_EQ(vanished, c.must_vanish) << c.what;
  }
}

TEST(SwitchDurability, AFailedFlushAfterTheJournalIsDeletedIsReported) {
  SwitchHome h;
  const CodexHomeLayout layout(h.home);
  ScopedFaultHook hook([&](std::string_view point) -> Status<> {
    // The flush that follows the switch journal's deletion, and no earlier one.
    if (point == "durable_remove.flush" && !fs::exists(layout.config_journal()) && fs::exists(layout.config_toml()) &&
        fs::exists(layout.personal_auth())) {
      return err("disk gone");
    }
    return Ok{};
  });
  Status<> done = testing::switch_to_gateway(h.home);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "清理配置恢复记录失败: disk gone");
}

}  // namespace
}  // namespace wrenlow::codex_home
