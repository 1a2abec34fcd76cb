// The worker process's control channel, with the worker main run in this process: the lock, the
// endpoint file, the refusals that close a connection without a word, "stop", and the desktop's
// client and its limits.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "base/digest.h"
#include "base/path_text.h"
#include "connect/worker/worker_control.h"
#include "io/atomic_file.h"
#include "platform/loopback_socket.h"
#include "support/private_access.h"
#include "support/temp_folder.h"

namespace wrenlow::connect {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kKey = "device-key-1";

std::string worker_input(const std::string& key = kKey) {
  // No usable Codex tool: the worker's task fails and lingers, its control channel answering.
  return R"({"token":"bot-token","accountId":"bot-1","codexApiKey":")" + key +
         R"(","codexPath":"/nonexistent/codex","codexGatewayBaseUrl":"https://gateway.example/v1"})";
}

struct WorkerControl : ::testing::Test {
  testing::TempFolder app_data;
  std::future<Status<ErrorChain>> worker;

  fs::path folder() const { return worker_dir(app_data.path()); }

  void start_worker() {
    WorkerTimes times;
    times.linger = 60s;
    worker = std::async(std::launch::async,
                        [this, times] { return run_weixin_worker_on(worker_input(), app_data.path(), times); });
    for (int i = 0; i < 500 && !fs::exists(folder() / kWorkerEndpointFile); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(folder() / kWorkerEndpointFile));
  }
  void TearDown() override {
    if (worker.valid()) {
      EXPECT_TRUE(stop_weixin_worker(folder()).ok());
      EXPECT_TRUE(worker.get().ok());
    }
  }

  records::Endpoint endpoint() const {
    std::ifstream in(folder() / kWorkerEndpointFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return *records::endpoint_from_json(text);
  }

  // Sends `line` as it stands and reads what comes back until the worker closes the connection.
  std::string raw_exchange(const std::string& line) {
    auto connection = platform::connect_loopback("127.0.0.1", endpoint().port, 800ms);
    EXPECT_TRUE(connection.ok());
    connection->set_timeouts(2s, 2s);
    EXPECT_TRUE(connection->write_all(line).ok());
    std::string reply;
    char buffer[4096];
    for (;;) {
      auto n = connection->read_some(buffer);
      if (!n || *n == 0) break;
      reply.append(buffer, *n);
    }
    return reply;
  }
};

TEST_F(WorkerControl, StatusAnswersAndTellsTheLoginByItsDigestOnly) {
  fs::create_directories(folder());
  ASSERT_TRUE(wrenlow_test::give_shared_access(folder()));
  ASSERT_NO_FATAL_FAILURE(start_worker());
  const records::Endpoint published = endpoint();
  EXPECT_EQ(published.secret.size(), 36u);
  EXPECT_TRUE(wrenlow_test::has_private_access(folder()));

  auto answer = send_worker_request(folder(), "status", kKey);
  ASSERT_TRUE(answer.ok()) << answer.error().full_text();
  EXPECT_TRUE(answer->account_matches);
  EXPECT_EQ(answer->status.accountId, "bot-1");
  EXPECT_FALSE(answer->status.canStart);
  EXPECT_FALSE(send_worker_request(folder(), "status", "device-key-2")->account_matches);
  EXPECT_FALSE(send_worker_request(folder(), "status", "")->account_matches);

  // On the wire the key travels only as its digest.
  const std::string wire = raw_exchange(R"({"secret":")" + published.secret + R"(","action":"status","account_key":")" +
                                        sha256_hex(kKey) + "\"}\n");
  EXPECT_NE(wire.find("\"account_matches\":true"), std::string::npos) << wire;
  EXPECT_TRUE(wire.ends_with("}\n"));
  const std::string clear =
      raw_exchange(R"({"secret":")" + published.secret + R"(","action":"status","account_key":")" + kKey + "\"}\n");
  EXPECT_NE(clear.find("\"account_matches\":false"), std::string::npos) << clear;
}

TEST_F(WorkerControl, AWrongSecretAnUnknownActionOrBadJsonGetsNoReply) {
  ASSERT_NO_FATAL_FAILURE(start_worker());
  const std::string secret = endpoint().secret;
  struct Case {
    const char* label;
    std::string line;
  };
  const Case cases[] = {
      {"wrong secret", R"({"secret":"00000000-0000-4000-8000-000000000000","action":"status","account_key":""})"
                       "\n"},
      {"capital S", R"({"secret":")" + secret + R"(","action":"Status","account_key":""})" + "\n"},
      {"unknown action", R"({"secret":")" + secret + R"(","action":"restart","account_key":""})" + "\n"},
      {"bad JSON", R"({"secret":")" + secret + R"(","action":"status")" + "\n"},
      {"missing key", R"({"secret":")" + secret + R"(","action":"status"})" + "\n"},
      {"over 8192 bytes",
       R"({"secret":")" + secret + R"(","action":"status","account_key":")" + std::string(9000, 'k') + "\"}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(raw_exchange(c.line), "") << c.label;
  // The worker still answers, and nothing it was sent stopped it.
  auto answer = send_worker_request(folder(), "status", "");
  ASSERT_TRUE(answer.ok());
  EXPECT_NE(answer->status.state, "stopping");
}

TEST_F(WorkerControl, APeerThatHangsUpBeforeTheAnswerDoesNotEndTheWorker) {
  ASSERT_NO_FATAL_FAILURE(start_worker());
  const std::string line = R"({"secret":")" + endpoint().secret +
                           R"(","action":"status","account_key":""})"
                           "\n";
  for (int i = 0; i < 20; ++i) {
    auto connection = platform::connect_loopback("127.0.0.1", endpoint().port, 800ms);
    ASSERT_TRUE(connection.ok()) << i << ": " << connection.error();
    ASSERT_TRUE(connection->write_all(line).ok());
    connection->close();
  }
  EXPECT_TRUE(send_worker_request(folder(), "status", "").ok());
}

TEST_F(WorkerControl, StopAnswersStoppingAndTheWorkerEndsCleanly) {
  ASSERT_NO_FATAL_FAILURE(start_worker());
  auto first = request_worker_stop(folder());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status.state, "stopping");
  EXPECT_FALSE(first->status.canStart);
  EXPECT_EQ(worker.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(worker.get().ok());
  EXPECT_FALSE(fs::exists(folder() / kWorkerEndpointFile));
  EXPECT_TRUE(acquire_worker_lock(folder()).ok());
  EXPECT_FALSE(query_worker_status(folder()).has_value());
  EXPECT_TRUE(stop_weixin_worker(folder()).ok());
}

TEST_F(WorkerControl, ASecondWorkerIsRefusedAndLeavesTheEndpointAlone) {
  ASSERT_NO_FATAL_FAILURE(start_worker());
  const records::Endpoint before = endpoint();
  auto second = run_weixin_worker_on(worker_input(), app_data.path());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().plain_text(), "微信连接已在运行或正在启动");
  EXPECT_EQ(endpoint(), before);
  auto refused = acquire_worker_lock(folder());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().plain_text(), "微信连接已在运行或正在启动");
}

TEST_F(WorkerControl, TheWorkerNeedsBothSecretsAndReadableSettings) {
  EXPECT_EQ(run_weixin_worker_on(worker_input(""), app_data.path()).error().plain_text(), "微信连接凭据尚未准备好");
  EXPECT_EQ(run_weixin_worker_on(R"({"token":"t"})", app_data.path()).error().plain_text(), "微信连接凭据尚未准备好");
  EXPECT_FALSE(run_weixin_worker_on("{\"token\":", app_data.path()).ok());
  EXPECT_FALSE(run_weixin_worker_on("\xff\xfe", app_data.path()).ok());
  EXPECT_FALSE(fs::exists(folder() / kWorkerEndpointFile));
}

TEST_F(WorkerControl, TheClientRefusesAnOversizedEndpointFileWithoutConnecting) {
  fs::create_directories(folder());
  const std::string padded = R"({"port":1,"secret":")" + std::string(4096 - 22, 's') + "\"}";
  ASSERT_EQ(padded.size(), 4096u);
  ASSERT_TRUE(io::write_file_atomically(folder() / kWorkerEndpointFile, padded).ok());
  auto answer = send_worker_request(folder(), "status", "");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().plain_text(), "微信连接状态文件无效");
  // No file at all: no worker, and stopping one succeeds at once.
  fs::remove(folder() / kWorkerEndpointFile);
  EXPECT_FALSE(query_worker_status(folder()).has_value());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop_weixin_worker(folder()).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(WorkerStart, TheCopyStartsHiddenInAGroupOfItsOwnWithOnlyItsFlagAndStandardInput) {
  const fs::path copy = fs::path("workers") / path_from_utf8("worker-复本.exe");
  const platform::ChildCommand command = worker_command(copy);
  EXPECT_EQ(path_from_utf8(command.program), copy);
  EXPECT_EQ(command.args, std::vector<std::string>{"--wrenlow-weixin-worker-v1"});
  EXPECT_TRUE(command.env.empty());
  EXPECT_FALSE(command.cwd.has_value());
  EXPECT_EQ(command.stdin_mode, platform::StdinMode::Pipe);
  EXPECT_EQ(command.stdout_mode, platform::OutputMode::Discard);
  EXPECT_EQ(command.stderr_mode, platform::OutputMode::Discard);
  EXPECT_TRUE(command.creation.no_window);
  EXPECT_TRUE(command.creation.new_process_group);
}

TEST(WorkerStop, AWorkerThatKeepsItsLockIsGivenUpOnAfterTheDeadline) {
  testing::TempFolder app_data;
  const fs::path folder = worker_dir(app_data.path());
  auto held = acquire_worker_lock(folder);
  ASSERT_TRUE(held.ok());
  ControlTimes times;
  times.stop_deadline = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto stopped = stop_weixin_worker(folder, times);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "微信连接尚未停止，请稍后重试。");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

}  // namespace
}  // namespace wrenlow::connect
