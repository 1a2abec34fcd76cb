// Reading and writing a record-heavy document of about 1 MB: the record reader and writer (and
// the value tree) against an independent JSON library parsing into and dumping its own tree.
// Prints the times and the ratios; run it from an optimised build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.h"
#include "unit/json/sample_records.h"

namespace {

using namespace wrenlow;

sample::WeixinUpdates make_updates(std::size_t target_bytes) {
  sample::WeixinUpdates u;
  u.get_updates_buf = std::string(200, 'c');
  u.longpolling_timeout_ms = 35000;
  for (std::int64_t i = 0; json::to_json(u).size() < target_bytes; ++i) {
    for (int k = 0; k < 50; ++k) {
      sample::WeixinMessage m;
      m.seq = i * 50 + k;
      m.message_id = 7000000000 + m.seq;
      m.from_user_id = "o9cq80" + std::to_string(m.seq) + "@im.wechat";
      m.client_id = "client-" + std::to_string(m.seq);
      m.create_time_ms = 1718000000000 + m.seq;
      m.message_type = 1;
      m.message_state = 2;
      m.context_token = "AARzJWAFAAABAAAAAAB" + std::to_string(m.seq);
      sample::WeixinMessageItem text;
      text.type = 1;
      text.text_item = sample::WeixinTextItem{"你好，请帮我看看这个问题 \"quoted\" line\nnext " + std::to_string(k)};
      m.item_list.push_back(std::move(text));
      sample::WeixinMessageItem quote;
      quote.type = 1;
      quote.ref_msg.emplace();
      quote.ref_msg->title = "引用";
      quote.ref_msg->message_item = std::make_unique<sample::WeixinMessageItem>();
      quote.ref_msg->message_item->type = 1;
      quote.ref_msg->message_item->text_item = sample::WeixinTextItem{"earlier message"};
      m.item_list.push_back(std::move(quote));
      u.msgs.push_back(std::move(m));
    }
  }
  return u;
}

double best_ms(int rounds, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  const std::string doc = json::to_json(make_updates(1 << 20));
  std::printf("document: %zu bytes\n", doc.size());
  std::size_t sink = 0;

  const double records = best_ms(30, [&] {
    auto r = json::from_json<sample::WeixinUpdates>(doc);
    if (!r) std::abort();
    sink += json::to_json(r.value()).size();
  });
  const double tree = best_ms(30, [&] {
    auto v = json::parse(doc);
    if (!v) std::abort();
    sink += json::to_json(v.value()).size();
  });
  const double theirs = best_ms(30, [&] {
    auto v = nlohmann::json::parse(doc);
    sink += v.dump().size();
  });

  std::printf("records read+write:        %8.2f ms\n", records);
  std::printf("value tree read+write:     %8.2f ms\n", tree);
  std::printf("nlohmann parse+dump:       %8.2f ms\n", theirs);
  std::printf("ratio records / nlohmann:  %8.2f\n", records / theirs);
  std::printf("ratio tree / nlohmann:     %8.2f\n", tree / theirs);
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
