// The scripted app-server. Steps of the scenario (a JSON array), played in order:
//   {"expect": "method"}    read lines until a request of that method; its id becomes $ID
//   {"read": true}          read one line (for example the reply to a server request)
//   {"reply": value}        {"id":$ID,"jsonrpc":"2.0","result":value}
//   {"send": "text"}        the text as one line, "$ID" replaced by the last request's id
//   {"send_hex": "ff0a"}    raw bytes, as hexadecimal
//   {"stderr": "text"}      one line on standard error
//   {"sleep_ms": n}
//   {"close_stdout": true}  close standard output and go on
//   {"exit": n}             end with that code
//   {"hang": true}          wait until killed
//   {"serve": "text"}       answer every request at once, forever: initialize, thread/start and
//                           thread/resume, turn/start with one agent message of that text
// Every received line goes to received.jsonl, and each start adds its process id to pids.txt. After
// the last step it reads until its input ends.
// Started with an "exec" argument it stands for an exec run instead: it logs its arguments as one
// JSON array line to exec-args.jsonl and plays exec-scenario.json.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

using nlohmann::json;

namespace {

std::ofstream received_log;

bool read_line(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  received_log << line << "\n";
  received_log.flush();
  return true;
}

void send_line(const std::string& text) {
  std::cout << text << "\n";
  std::cout.flush();
}

std::string replace_id(std::string text, const std::string& id) {
  for (auto at = text.find("$ID"); at != std::string::npos; at = text.find("$ID", at + id.size())) {
    text.replace(at, 3, id);
  }
  return text;
}

void serve(const std::string& text) {
  std::string line;
  int thread_number = 0;
  while (read_line(line)) {
    json message = json::parse(line, nullptr, false);
    if (!message.is_object() || !message.contains("id") || !message.contains("method")) continue;
    const json id = message["id"];
    const std::string method = message["method"];
    json result = json::object();
    if (method == "thread/start") {
      result = {{"thread", {{"id", "thread-" + std::to_string(++thread_number)}}}};
    } else if (method == "thread/resume") {
      result = {{"thread", {{"id", message["params"].value("threadId", "")}}}};
    } else if (method == "turn/start") {
      send_line(json{{"id", id}, {"jsonrpc", "2.0"}, {"result", {{"turn", {{"id", "turn-1"}}}}}}.dump());
      send_line(json{{"jsonrpc", "2.0"},
                     {"method", "item/completed"},
                     {"params", {{"item", {{"type", "agentMessage"}, {"text", text}}}}}}
                    .dump());
      send_line(json{{"jsonrpc", "2.0"}, {"method", "turn/completed"}, {"params", json::object()}}.dump());
      continue;
    }
    send_line(json{{"id", id}, {"jsonrpc", "2.0"}, {"result", result}}.dump());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = std::getenv("CODEX_HOME");
  if (home == nullptr) {
    std::cerr << "fake app-server: CODEX_HOME is not set\n";
    return 90;
  }
  std::ofstream(std::string(home) + "/pids.txt", std::ios::app) << ::getpid() << "\n";
  bool exec_run = false;
  json args = json::array();
  for (int i = 1; i < argc; ++i) {
    args.push_back(argv[i]);
    if (std::string(argv[i]) == "exec") exec_run = true;
  }
  if (exec_run) std::ofstream(std::string(home) + "/exec-args.jsonl", std::ios::app) << args.dump() << "\n";
  received_log.open(std::string(home) + "/received.jsonl", std::ios::app);
  std::ifstream in(std::string(home) + (exec_run ? "/exec-scenario.json" : "/scenario.json"));
  std::stringstream text;
  text << in.rdbuf();
  const json steps = json::parse(text.str(), nullptr, false);
  if (!steps.is_array()) {
    std::cerr << "fake app-server: no scenario\n";
    return 91;
  }
  std::string last_id = "null";
  std::string line;
  for (const json& step : steps) {
    if (step.contains("expect")) {
      const std::string wanted = step["expect"];
      for (;;) {
        if (!read_line(line)) return 92;
        json message = json::parse(line, nullptr, false);
        if (message.is_object() && message.value("method", "") == wanted) {
          last_id = message.contains("id") ? message["id"].dump() : "null";
          break;
        }
      }
    } else if (step.contains("read")) {
      if (!read_line(line)) return 93;
    } else if (step.contains("reply")) {
      send_line("{\"id\":" + last_id + ",\"jsonrpc\":\"2.0\",\"result\":" + step["reply"].dump() + "}");
    } else if (step.contains("send")) {
      send_line(replace_id(step["send"].get<std::string>(), last_id));
    } else if (step.contains("send_hex")) {
      const std::string hex = step["send_hex"];
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        std::cout.put(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      std::cout.flush();
    } else if (step.contains("stderr")) {
      std::cerr << step["stderr"].get<std::string>() << "\n";
      std::cerr.flush();
    } else if (step.contains("sleep_ms")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
    } else if (step.contains("close_stdout")) {
      std::cout.flush();
      ::close(1);
    } else if (step.contains("exit")) {
      std::exit(step["exit"].get<int>());
    } else if (step.contains("hang")) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    } else if (step.contains("serve")) {
      serve(step["serve"].get<std::string>());
      return 0;
    }
  }
  while (read_line(line)) {
  }
  return 0;
}
