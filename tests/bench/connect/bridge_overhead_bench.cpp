// The bridge's own cost per WeChat message: `run_weixin_bridge` against the fake iLink server over
// HTTPS, a scripted app-server that answers every request at once and a loopback gateway, so what
// is measured is everything the bridge does around the app-server's (zero) answer time. The fixed
// 100 ms pause after each accepted reply chunk (the bot API's pacing) is reported apart and left
// out of the overhead, as is the fake's own 20 ms look for queued messages. Goal: at most 20 ms.
//
//   build/<preset>/tests/bench/connect/connect_bridge_bench [messages]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/connect/timing_summary.h"
#include "connect/mod/bridge.h"
#include "connect/worker/worker_task.h"
#include "fakes/ilink/fake_ilink.h"
#include "fakes/ilink/fake_ilink_route.h"
#include "fakes/responses_api/fake_responses_api.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace wrenlow;
using namespace wrenlow::connect;
using Steady = std::chrono::steady_clock;
using bench::print;
using bench::summarize;
using Json = nlohmann::json;

namespace {

constexpr double kChunkPauseMs = 100.0;
constexpr double kFakeLookMs = 20.0;

double ms_between(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_broken_pipe_signal();
  const int messages = argc > 1 ? std::atoi(argv[1]) : 100;
  const fs::path root =
      fs::temp_directory_path() / ("wrenlow-bridge-bench-" + std::to_string(Steady::now().time_since_epoch().count()));
  const fs::path app_data = root / "app";
  fs::create_directories(app_data / "weixin-codex-home");
  fs::create_directories(root / "work");
  std::ofstream(app_data / "weixin-codex-home" / "scenario.json") << Json::array({{{"serve", "the answer"}}}).dump();

  int status_code = 0;
  {
    wrenlow_test::ThrowawayCa ca(root, {wrenlow_test::FakeIlink::kHost});
    wrenlow_test::FakeIlink ilink(ca);
    ilink.set_poll_hold(std::chrono::seconds(30));
    const NetworkRoutes routes{wrenlow_test::fake_ilink_route(ilink.port(), ca.ca_file()), {}};
    testing::FakeResponsesApi gateway;
    gateway.set_handler([](const testing::FakeResponsesApi::Request&) {
      testing::FakeResponsesApi::Answer answer;
      answer.body = R"({"monthly_remaining_calls":100})";
      return std::optional(answer);
    });

    records::WeixinConnectSettings settings;
    settings.baseUrl = ilink.base_url();
    settings.token = wrenlow_test::FakeIlink::kToken;
    settings.accountId = "bench";
    settings.workDir = (root / "work").string();
    settings.codexPath = WRENLOW_FAKE_APP_SERVER;
    settings.codexApiKey = "device-key";
    settings.codexGatewayBaseUrl = gateway.base_url();

    StopFlag stop;
    WeixinStatusHolder status;
    auto prepared = prepare_weixin_bridge(app_data, settings, stop, {}, routes.ilink);
    if (!prepared) {
      std::fprintf(stderr, "preparing failed: %s\n", prepared.error().full_text().c_str());
      return 1;
    }
    auto connection = std::make_shared<AppServerConnection>(std::move(prepared).value());
    auto run = std::async(std::launch::async, [&] {
      return run_weixin_bridge(app_data, settings, stop, status, std::move(*connection), {}, routes);
    });

    const auto wait_for = [&](const char* path, std::size_t count) {
      const auto until = Steady::now() + std::chrono::seconds(20);
      for (;;) {
        auto found = ilink.requests(path);
        if (found.size() >= count) return found[count - 1].arrived;
        if (Steady::now() > until) {
          std::fprintf(stderr, "the bridge stopped answering\n");
          std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    };

    // The first long poll that arrived after `t`: the bridge is waiting for the next batch.
    const auto poll_after = [&](Steady::time_point t) {
      const auto until = Steady::now() + std::chrono::seconds(20);
      for (;;) {
        for (const auto& request : ilink.requests("/ilink/bot/getupdates")) {
          if (request.arrived > t) return request.arrived;
        }
        if (Steady::now() > until) {
          std::fprintf(stderr, "the bridge stopped polling\n");
          std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    };

    std::vector<double> whole, notice, answer, bookkeeping;
    poll_after(Steady::time_point{});
    for (int i = 0; i <= messages; ++i) {
      const auto queued = Steady::now();
      ilink.queue_message(Json{{"from_user_id", "peer-" + std::to_string(i % 10)},
                               {"message_id", i + 1},
                               {"create_time_ms", now_ms()},
                               {"context_token", "ctx"},
                               {"item_list", Json::array({{{"type", 1}, {"text_item", {{"text", "q"}}}}})}}
                              .dump());
      const auto thinking = wait_for("/ilink/bot/sendmessage", 2 * static_cast<std::size_t>(i) + 1);
      const auto answered = wait_for("/ilink/bot/sendmessage", 2 * static_cast<std::size_t>(i) + 2);
      const auto back = poll_after(answered);
      if (i == 0) continue;  // the first message warms the connections up
      whole.push_back(ms_between(queued, answered) - kChunkPauseMs);
      notice.push_back(ms_between(queued, thinking));
      answer.push_back(ms_between(thinking, answered) - kChunkPauseMs);
      bookkeeping.push_back(ms_between(answered, back) - kChunkPauseMs);
    }
    stop.request();
    if (!run.get()) status_code = 1;

    std::printf("%d messages, fake iLink over HTTPS, scripted app-server answering at once, loopback gateway\n",
                messages);
    print("queued -> answer arrives (100 ms pause left out)", summarize(whole));
    print("  queued -> interim reply arrives (fake looks / 20 ms)", summarize(notice));
    print("  interim -> answer arrives (pause left out)", summarize(answer));
    print("answer -> next poll (state written; pause left out)", summarize(bookkeeping));
    std::vector<double> overhead;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      overhead.push_back(std::max(0.0, notice[i] - kFakeLookMs) + answer[i] + bookkeeping[i]);
    }
    print("bridge overhead per message (fake's look left out)", summarize(overhead));
    std::printf("goal: at most 20 ms per message\n");
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status_code;
}
