#include "records/worker_control.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace wrenlow::records {
namespace {

using testing::CapturingSink;
using testing::read_failure;

constexpr const char* kSecret = "0b0f6e8e-3c1a-4d52-9b43-6a3c5b3e0c11";

TEST(WorkerEndpoint, FileBytesHaveNoLineFeed) {
  const Endpoint e{49152, kSecret};
  const std::string bytes = write_worker_endpoint(e);
  EXPECT_EQ(bytes, std::string(R"({"port":49152,"secret":")") + kSecret + "\"}");
  auto back = endpoint_from_json(bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, e);
}

TEST(WorkerEndpoint, Reads) {
  struct Case {
    std::string input;
    std::string message;  // empty: reads as {65535, "s"}
  };
  const Case cases[] = {
      {R"({"secret":"s","port":65535})", ""},
      {R"([65535,"s"])", ""},
      {R"({"port":70000,"secret":"s"})", "invalid value: integer `70000`, expected u16"},
      {R"({"port":-1,"secret":"s"})", "invalid value: integer `-1`, expected u16"},
      {R"({"port":"80","secret":"s"})", R"(invalid type: string "80", expected u16)"},
      {R"({"secret":"s"})", "missing field `port`"},
      {R"({})", "missing field `port`"},
      {R"({"port":1})", "missing field `secret`"},
      {R"([1])", "invalid length 1, expected struct Endpoint with 2 elements"},
      {R"(true)", "invalid type: boolean `true`, expected struct Endpoint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto read = endpoint_from_json(c.input);
    if (c.message.empty()) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(*read, (Endpoint{65535, "s"}));
    } else {
      EXPECT_EQ(read_failure(read), c.message);
    }
  }
}

TEST(WorkerRequest, Reads) {
  struct Case {
    std::string input;
    std::string message;  // empty: reads as {"s", "stop", "acct"}
  };
  const Case cases[] = {
      {R"({"secret":"s","action":"stop","account_key":"acct"})", ""},
      {R"({"secret":"s","action":"stop","account_key":"acct","extra":[1]})"
       "\n",
       ""},
      {R"(["s","stop","acct"])", ""},
      {R"(["s","stop"])", "invalid length 2, expected struct Request with 3 elements"},
      {R"(["s","stop","acct","more"])", "trailing characters"},
      {R"({"secret":"s","action":"stop"})", "missing field `account_key`"},
      {R"({"secret":"s","action":"stop","accountKey":"acct"})", "missing field `account_key`"},
      {R"({"secret":"s","secret":"s","action":"stop","account_key":"a"})", "duplicate field `secret`"},
      {R"("status")", R"(invalid type: string "status", expected struct Request)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto read = request_from_json(c.input);
    if (c.message.empty()) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(*read, (Request{"s", "stop", "acct"}));
    } else {
      EXPECT_EQ(read_failure(read), c.message);
    }
  }
}

TEST(WorkerResponse, Reads) {
  const std::string status = R"({"state":"running","message":"m","canStart":false,"accountId":"a","hasToken":true,)"
                             R"("lastPeerId":"p","lastMessageAtMs":5,"processedMessages":6})";
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {R"({"status":)" + status + R"(,"account_matches":true})", ""},
      {"[" + status + ",true]", ""},
      {R"({"status":)" + status + R"(,"status":)" + status + R"(,"account_matches":true})", "duplicate field `status`"},
      {R"({"status":)" + status + "}", "missing field `account_matches`"},
      {R"({"account_matches":true,"status":{"state":"running"}})", "missing field `message`"},
      {"[" + status + "]", "invalid length 1, expected struct Response with 2 elements"},
      {R"({"status":null,"account_matches":true})", "invalid type: null, expected struct WeixinConnectStatus"},
      {"7", "invalid type: integer `7`, expected struct Response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto read = response_from_json(c.input);
    if (c.message.empty()) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(*read, (Response{{"running", "m", false, "a", true, "p", 5, 6}, true}));
    } else {
      EXPECT_EQ(read_failure(read), c.message);
    }
  }
}

TEST(WorkerControlLines, EndWithOneLineFeedAndReadBack) {
  const Request request{kSecret, "status", "bot\"1"};
  CapturingSink request_line;
  ASSERT_TRUE(write_request_line(request_line, request).ok());
  EXPECT_EQ(request_line.text, std::string(R"({"secret":")") + kSecret +
                                   R"(","action":"status","account_key":"bot\"1"})"
                                   "\n");
  auto request_back = request_from_json(request_line.text);
  ASSERT_TRUE(request_back.ok()) << request_back.error();
  EXPECT_EQ(*request_back, request);

  const Response response{{"retrying", "重试中", false, "bot", true, "", 0, 3}, false};
  CapturingSink response_line;
  ASSERT_TRUE(write_response_line(response_line, response).ok());
  EXPECT_EQ(response_line.text,
            R"({"status":{"state":"retrying","message":"重试中","canStart":false,"accountId":"bot",)"
            R"("hasToken":true,"lastPeerId":"","lastMessageAtMs":0,"processedMessages":3},)"
            R"("account_matches":false})"
            "\n");
  auto response_back = response_from_json(response_line.text);
  ASSERT_TRUE(response_back.ok()) << response_back.error();
  EXPECT_EQ(*response_back, response);
}

TEST(WorkerControlLines, BrokenResponseStillEndsItsLine) {
  // The record's write fails but the connection takes the line feed: the reader on the other
  // side must get its line end rather than wait for one.
  CapturingSink connection(1, /*stays_broken=*/false);
  auto written = write_response_line(connection, Response{default_weixin_status(), true});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "The pipe has been ended. (os error 109)");
  EXPECT_EQ(connection.text, "\n");

  CapturingSink request_connection(1);
  auto request = write_request_line(request_connection, Request{"s", "stop", "a"});
  ASSERT_FALSE(request.ok());
  EXPECT_EQ(request.error(), "The pipe has been ended. (os error 109)");
}

}  // namespace
}  // namespace wrenlow::records
