// Small helpers for the record tests: splitting a reader's position off its message, and streams
// that capture or refuse what a writer hands them.
#pragma once

#include <cstddef>
#include <regex>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/result.h"
#include "json/json.h"

namespace wrenlow::records::testing {

// A text or bytes reader's failure: the message, and the line of " at line L column C".
struct Failure {
  std::string message;
  int line = 0;
};

inline Failure split_position(const std::string& text) {
  static const std::regex position(R"(^([\s\S]*) at line (\d+) column (\d+)$)");
  std::smatch m;
  if (!std::regex_match(text, m, position)) {
    ADD_FAILURE() << "no position in reader error: " << text;
    return {text, 0};
  }
  return {m[1].str(), std::stoi(m[2].str())};
}

// The failure's message when `r` failed, with the position checked and removed.
template <class T>
std::string read_failure(const Result<T>& r) {
  if (r.ok()) return "<read succeeded>";
  return split_position(r.error()).message;
}

// Takes everything, except that the `fail_at`-th write (counted from 1; 0 = none) fails, and with
// `stays_broken` every write after it too.
class CapturingSink : public json::Sink {
 public:
  explicit CapturingSink(int fail_at = 0, bool stays_broken = true) : fail_at_(fail_at), stays_broken_(stays_broken) {}
  Status<> write(std::string_view bytes) override {
    ++calls_;
    const bool fails = fail_at_ != 0 && (calls_ == fail_at_ || (stays_broken_ && calls_ > fail_at_));
    if (fails) {
      refused += bytes;
      return err("The pipe has been ended. (os error 109)");
    }
    text += bytes;
    return {};
  }
  std::string text;     // what the stream accepted
  std::string refused;  // what it was offered and refused

 private:
  int fail_at_;
  bool stays_broken_;
  int calls_ = 0;
};

inline json::CommandArgs args_of(std::string_view object_text) {
  auto parsed = json::parse(object_text);
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
  return json::CommandArgs(parsed.ok() ? std::move(parsed).value() : json::Value::object());
}

}  // namespace wrenlow::records::testing
