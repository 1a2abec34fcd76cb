// The record rules, one table per concern, each row run from text, bytes and a value tree.
#include <gtest/gtest.h>

#include "json/json.h"
#include "read_check.h"
#include "records/config_journal.h"
#include "records/login_session.h"
#include "records/weixin_connect.h"
#include "records/worker_control.h"
#include "sample_records.h"

namespace wrenlow::json {
namespace {

using namespace std::string_view_literals;

using testing::check_rows;
using testing::kNoValue;
using testing::Row;

struct Widths {
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int8_t i8 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
};
WRENLOW_JSON_RECORD(Widths, defaulted("u8", &Widths::u8), defaulted("u16", &Widths::u16),
                    defaulted("u32", &Widths::u32), defaulted("u64", &Widths::u64), defaulted("i8", &Widths::i8),
                    defaulted("i32", &Widths::i32), defaulted("i64", &Widths::i64));

TEST(RecordReader, FormsWhiteSpaceAndTrailingText) {
  static const Row rows[] = {
      {R"({"port":8080,"secret":"s"})", R"(= {"port":8080,"secret":"s"})"},
      {" \t\r\n{ \"port\" : 1 ,\n \"secret\" : \"s\" } \n", R"(= {"port":1,"secret":"s"})"},
      {R"([1,"s"])", R"(= {"port":1,"secret":"s"})"},
      {"", "EOF while parsing a value at line 1 column 0", kNoValue},
      {"  \n ", "EOF while parsing a value at line 2 column 1", kNoValue},
      {"\xEF\xBB\xBF{\"port\":1,\"secret\":\"s\"}", "expected value at line 1 column 1", kNoValue},
      {"{\"port\":1,\"secret\":\"s\"}\xEF\xBB\xBF", "trailing characters at line 1 column 24", kNoValue},
      {R"({"port":1,"secret":"s"}{"port":1,"secret":"s"})", "trailing characters at line 1 column 24", kNoValue},
      {R"("x")", R"(invalid type: string "x", expected struct Endpoint at line 1 column 3)"},
      {"5", "invalid type: integer `5`, expected struct Endpoint at line 1 column 1"},
      {"null", "invalid type: null, expected struct Endpoint at line 1 column 4"},
      {"x", "expected value at line 1 column 1", kNoValue},
      {"{\"port\":1,\n\"secret\":5}", "invalid type: integer `5`, expected a string at line 2 column 10"},
      {"[1]", "invalid length 1, expected struct Endpoint with 2 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct Endpoint with 2 elements at line 1 column 2"},
      {R"([1,"s",3])", "trailing characters at line 1 column 8", "invalid length 3, expected fewer elements in array"},
      {R"({"port":1,"secret":"s")", "EOF while parsing an object at line 1 column 22", kNoValue},
  };
  check_rows<records::Endpoint>(rows);
}

TEST(RecordReader, KeysOfTheObjectForm) {
  static const Row rows[] = {
      {R"({"secret":"a","action":"status","account_key":"k","extra":{"deep":[1,{"x":null}]}})",
       R"(= {"secret":"a","action":"status","account_key":"k"})"},
      // A known key given twice fails where its second name ends, before its value is read.
      {R"({"secret":"a","secret":"a","action":"s","account_key":"k"})", "duplicate field `secret` at line 1 column 22",
       kNoValue},
      {R"({"secret":"a","secret" : 1})", "duplicate field `secret` at line 1 column 23", kNoValue},
      {R"({"x":1,"x":"two","secret":"a","action":"s","account_key":"k"})",
       R"(= {"secret":"a","action":"s","account_key":"k"})"},
      {"{}", "missing field `secret` at line 1 column 2"},
      {R"({"account_key":"k"})", "missing field `secret` at line 1 column 19"},
      {R"({"secret":"a","action":"s"})", "missing field `account_key` at line 1 column 27"},
      {R"({"Secret":"a","action":"s","account_key":"k"})", "missing field `secret` at line 1 column 45"},
      // A type error is reported before any missing key.
      {R"({"secret":1})", "invalid type: integer `1`, expected a string at line 1 column 11"},
      {R"({"action":"s","account_key":"k","secret":null})",
       "invalid type: null, expected a string at line 1 column 45"},
      {R"({"secret":"a","action":"s","account_key":"k",})", "trailing comma at line 1 column 46", kNoValue},
  };
  check_rows<records::Request>(rows);
}

TEST(RecordReader, DefaultedKeysTakeTheDefaultRecord) {
  static const Row rows[] = {
      {"{}",
       R"(= {"enabled":false,"baseUrl":"https://ilink.invalid","token":"","accountId":"","routeTag":"","workDir":"","model":"gpt-6-moss","sandbox":"danger-full-access","codexPath":"","codexApiKey":"","codexGatewayBaseUrl":""})"},
      {R"({"enabled":true,"baseUrl":"u","token":"t","other":[1]})",
       R"(= {"enabled":true,"baseUrl":"u","token":"t","accountId":"","routeTag":"","workDir":"","model":"gpt-6-moss","sandbox":"danger-full-access","codexPath":"","codexApiKey":"","codexGatewayBaseUrl":""})"},
      {R"({"Enabled":true})",
       R"(= {"enabled":false,"baseUrl":"https://ilink.invalid","token":"","accountId":"","routeTag":"","workDir":"","model":"gpt-6-moss","sandbox":"danger-full-access","codexPath":"","codexApiKey":"","codexGatewayBaseUrl":""})"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean at line 1 column 15"},
      {R"({"model":null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"([true,"u"])",
       R"(= {"enabled":true,"baseUrl":"u","token":"","accountId":"","routeTag":"","workDir":"","model":"gpt-6-moss","sandbox":"danger-full-access","codexPath":"","codexApiKey":"","codexGatewayBaseUrl":""})"},
      {R"([false,"","","","","","","","","","",""])", "trailing characters at line 1 column 38",
       "invalid length 12, expected fewer elements in array"},
  };
  check_rows<sample::WeixinConnectSettings>(rows);

  static const Row journal[] = {
      {R"({"committed":false})",
       R"(= {"original_config":null,"original_auth":null,"writes_auth":true,"committed":false,"auth_cache":null})"},
      {R"({"committed":true,"writes_auth":null})", "invalid type: null, expected a boolean at line 1 column 36"},
      {R"({"original_config":"","committed":true,"auth_cache":null})",
       R"(= {"original_config":"","original_auth":null,"writes_auth":true,"committed":true,"auth_cache":null})"},
      {R"([null,null,false,false])",
       R"(= {"original_config":null,"original_auth":null,"writes_auth":false,"committed":false,"auth_cache":null})"},
      {R"([null,null,true])", "invalid length 3, expected struct ConfigJournal with 5 elements at line 1 column 16"},
      // An optional key may be absent from the object form, but not from the array form.
      {R"([null])", "invalid length 1, expected struct ConfigJournal with 5 elements at line 1 column 6"},
      {R"({"committed":true,"auth_cache":{"hash":"h","permissions":{"descriptor":[1,255]}}})",
       R"(= {"original_config":null,"original_auth":null,"writes_auth":true,"committed":true,"auth_cache":{"hash":"h","permissions":{"descriptor":[1,255]}}})"},
      {R"({"committed":true,"auth_cache":["h",[[]]]})",
       R"(= {"original_config":null,"original_auth":null,"writes_auth":true,"committed":true,"auth_cache":{"hash":"h","permissions":{"descriptor":[]}}})"},
      {R"({"writes_auth":false})", "missing field `committed` at line 1 column 21"},
  };
  check_rows<sample::ConfigJournal>(journal);
}

TEST(RecordReader, ArrayFormAtEveryLevel) {
  static const Row rows[] = {
      {R"({"session":{"userId":"u","deviceId":"d","deviceToken":"t","displayToken":"x","accountEmail":null},"lastUsedAt":5})",
       R"(= {"session":{"userId":"u","deviceId":"d","deviceToken":"t","displayToken":"x"},"lastUsedAt":5})"},
      {R"([["u","d","t","x"],5])",
       R"(= {"session":{"userId":"u","deviceId":"d","deviceToken":"t","displayToken":"x"},"lastUsedAt":5})"},
      {R"([["u","d","t","x","e@x"],18446744073709551615])",
       R"(= {"session":{"userId":"u","deviceId":"d","deviceToken":"t","displayToken":"x","accountEmail":"e@x"},"lastUsedAt":18446744073709551615})"},
      {R"([["u","d","t"],5])",
       "invalid length 3, expected struct PersistedDeviceSession with 5 elements at line 1 column 14"},
      {R"([["u","d","t","x"]])",
       "invalid length 1, expected struct PersistedSessionRecord with 2 elements at line 1 column 19"},
      {R"({"lastUsedAt":1})", "missing field `session` at line 1 column 16"},
      {R"({"session":{},"lastUsedAt":1})", "missing field `userId` at line 1 column 13"},
      {R"({"session":["u","d","t","x"],"lastUsedAt":1.0})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 45"},
      {R"({"session":["u","d","t","x"],"lastUsedAt":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 44"},
      {R"({"session":["u","d","t","x"],"lastUsedAt":"1"})",
       R"(invalid type: string "1", expected u64 at line 1 column 45)"},
  };
  check_rows<records::PersistedSessionRecord>(rows);

  static const Row pending[] = {
      {R"(["a","b"])", R"(= {"from":"a","to":"b","files":[],"offsets":[],"headers":[],"temporary_backups":null})"},
      {R"(["a"])", "invalid length 1, expected struct Pending with 6 elements at line 1 column 5"},
      {R"({"from":"a","to":"b","temporary_backups":null})",
       R"(= {"from":"a","to":"b","files":[],"offsets":[],"headers":[],"temporary_backups":null})"},
      {R"({"from":"a","to":"b","files":null})", "invalid type: null, expected a sequence at line 1 column 33"},
  };
  check_rows<sample::Pending>(pending);
}

TEST(RecordReader, IntegerKindsAndRanges) {
  static const Row rows[] = {
      {R"({"u64":18446744073709551615,"i64":-9223372036854775808})",
       R"(= {"u8":0,"u16":0,"u32":0,"u64":18446744073709551615,"i8":0,"i32":0,"i64":-9223372036854775808})"},
      {R"({"u8":255,"u16":65535,"u32":4294967295,"i8":-128,"i32":-2147483648})",
       R"(= {"u8":255,"u16":65535,"u32":4294967295,"u64":0,"i8":-128,"i32":-2147483648,"i64":0})"},
      {R"({"u64":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
      {R"({"u64":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 27"},
      {R"({"i64":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
      {R"({"u16":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 12"},
      {R"({"u8":256})", "invalid value: integer `256`, expected u8 at line 1 column 9"},
      {R"({"i8":-129})", "invalid value: integer `-129`, expected i8 at line 1 column 10"},
      {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 17"},
      {R"({"i64":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 10"},
      {R"({"i64":1e3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 10"},
      {R"({"i64":-0})", "invalid type: floating point `-0.0`, expected i64 at line 1 column 9"},
      {R"({"i64":1.5e-7})", "invalid type: floating point `0.00000015`, expected i64 at line 1 column 13"},
      {R"({"i64":"5"})", R"(invalid type: string "5", expected i64 at line 1 column 10)"},
      {R"({"i64":"a\"b\\c"})", R"(invalid type: string "a\"b\\c", expected i64 at line 1 column 16)"},
      // Only quotation marks and backslashes are escaped in a found string; control characters and
      // everything else stand as they are.
      {R"({"i64":"a\nb\t\u0000\u0001\u007f\u00e9"})",
       "invalid type: string \"a\nb\t\0\x01\x7f\xc3\xa9\", expected i64 at line 1 column 39"sv},
      {R"({"i64":true})", "invalid type: boolean `true`, expected i64 at line 1 column 11"},
      {R"({"i64":[1]})", "invalid type: sequence, expected i64 at line 1 column 7"},
      {R"({"i64":{}})", "invalid type: map, expected i64 at line 1 column 7"},
      {R"({"i64":null})", "invalid type: null, expected i64 at line 1 column 11"},
      {R"({"i64":-})", "invalid number at line 1 column 9", kNoValue},
      {R"({"i64":1e400})", "number out of range at line 1 column 12", kNoValue},
  };
  check_rows<Widths>(rows);

  static const Row bytes[] = {
      {R"({"descriptor":[0,1,255]})", R"(= {"descriptor":[0,1,255]})"},
      {R"({"descriptor":[]})", R"(= {"descriptor":[]})"},
      {R"({"descriptor":[256]})", "invalid value: integer `256`, expected u8 at line 1 column 18"},
      {R"({"descriptor":[-1]})", "invalid value: integer `-1`, expected u8 at line 1 column 17"},
      {R"({"descriptor":[1.5]})", "invalid type: floating point `1.5`, expected u8 at line 1 column 18"},
      {R"({"descriptor":"AQI="})", R"(invalid type: string "AQI=", expected a sequence at line 1 column 20)"},
  };
  check_rows<records::Permissions>(bytes);
}

TEST(RecordReader, TuplesPathsAndMaps) {
  static const Row pending[] = {
      {R"({"from":"a","to":"b","files":[["t","p 文件","q\\r",-1]],"temporary_backups":"C:\\tmp"})",
       R"(= {"from":"a","to":"b","files":[["t","p 文件","q\\r",-1]],"offsets":[],"headers":[],"temporary_backups":"C:\\tmp"})"},
      {R"({"from":"a","to":"b","files":[["t","p","q"]]})",
       "invalid length 3, expected a tuple of size 4 at line 1 column 43"},
      {R"({"from":"a","to":"b","files":[["t","p","q",1,2]]})", "trailing characters at line 1 column 46",
       "invalid length 5, expected fewer elements in array"},
      {R"({"from":"a","to":"b","files":[["t","p","q",9223372036854775808]]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 62"},
      {R"({"from":"a","to":"b","temporary_backups":5})",
       "invalid type: integer `5`, expected path string at line 1 column 42"},
  };
  check_rows<sample::Pending>(pending);

  static const Row snapshots[] = {
      {R"({"id":"t","turns":[[5,null,null]],"projections":[[1,7]]})",
       R"(= {"id":"t","turns":[[5,null,null]],"projections":[[1,7]]})"},
      {R"({"id":"t","turns":[[5,null]],"projections":[]})",
       "invalid length 2, expected a tuple of size 3 at line 1 column 27"},
      {R"({"id":"t","turns":[],"projections":[5]})",
       "invalid type: integer `5`, expected a tuple of size 2 at line 1 column 37"},
  };
  check_rows<sample::OffsetSnapshot>(snapshots);

  static const Row state[] = {
      // A map keeps the later of two equal keys; it is written in ascending byte order.
      {R"({"threadIds":{"p":"1","b":"x","p":"2","B":"y"},"processedMessageKeys":["k2","k1"]})",
       R"(= {"getUpdatesBuf":"","threadIds":{"B":"y","b":"x","p":"2"},"contextTokens":{},"processedMessageKeys":["k2","k1"]})"},
      {R"({"processedMessageKeys":null})", "invalid type: null, expected a sequence at line 1 column 28"},
      {R"({"threadIds":[]})", "invalid type: sequence, expected a map at line 1 column 13"},
      {R"({"threadIds":{"p":1}})", "invalid type: integer `1`, expected a string at line 1 column 19"},
  };
  check_rows<records::ConnectState>(state);
}

TEST(RecordReader, NestedAndRecursiveRecords) {
  static const Row rows[] = {
      {"{}", R"(= {"ret":0,"errcode":0,"errmsg":"","msgs":[],"get_updates_buf":"","longpolling_timeout_ms":0})"},
      {R"([0,0,"",[],"",0])",
       R"(= {"ret":0,"errcode":0,"errmsg":"","msgs":[],"get_updates_buf":"","longpolling_timeout_ms":0})"},
      {R"({"msgs":[{"item_list":[{"type":1,"ref_msg":{"title":"q1","message_item":{"ref_msg":{"title":"q2","message_item":{"text_item":{"text":"深"}}}}}}]}]})",
       R"(= {"ret":0,"errcode":0,"errmsg":"","msgs":[{"seq":0,"message_id":0,"from_user_id":"","client_id":"","create_time_ms":0,"message_type":0,"message_state":0,"item_list":[{"type":1,"text_item":null,"ref_msg":{"title":"q1","message_item":{"type":0,"text_item":null,"ref_msg":{"title":"q2","message_item":{"type":0,"text_item":{"text":"深"},"ref_msg":null}}}}}],"context_token":""}],"get_updates_buf":"","longpolling_timeout_ms":0})"},
      {R"({"msgs":[{"item_list":[{"text_item":5}]}]})",
       "invalid type: integer `5`, expected struct WeixinTextItem at line 1 column 37"},
      {R"({"msgs":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {R"({"longpolling_timeout_ms":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 28"},
      {R"({"ret":-9223372036854775808,"longpolling_timeout_ms":18446744073709551615})",
       R"(= {"ret":-9223372036854775808,"errcode":0,"errmsg":"","msgs":[],"get_updates_buf":"","longpolling_timeout_ms":18446744073709551615})"},
      {R"({"msgs":[{"seq":1,"seq":2}]})", "duplicate field `seq` at line 1 column 23", kNoValue},
      {R"({"x":[1,,2]})", "expected value at line 1 column 9", kNoValue},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11", kNoValue},
  };
  check_rows<sample::WeixinUpdates>(rows);

  static const Row response[] = {
      {R"({"status":{},"account_matches":true})", "missing field `state` at line 1 column 12"},
      {R"({"status":["running","m",false,"a",true,"p",1,2],"account_matches":false})",
       R"(= {"status":{"state":"running","message":"m","canStart":false,"accountId":"a","hasToken":true,"lastPeerId":"p","lastMessageAtMs":1,"processedMessages":2},"account_matches":false})"},
      {R"({"status":["running"],"account_matches":false})",
       "invalid length 1, expected struct WeixinConnectStatus with 8 elements at line 1 column 21"},
  };
  check_rows<records::Response>(response);
}

TEST(RecordReader, EnumerationsAndJsonValues) {
  static const Row progress[] = {
      {R"({"phase":"downloading","totalBytes":null})", R"(= {"phase":"downloading","totalBytes":null})"},
      {R"({"phase":"done","totalBytes":1})",
       "unknown variant `done`, expected one of `preparing`, `downloading`, `installing` at line 1 column 15"},
      {R"({"phase":1,"totalBytes":1})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"phase":"installing"})", "missing field `totalBytes` at line 1 column 22"},
  };
  check_rows<sample::Progress>(progress);

  static const Row account[] = {
      {"{}", R"(= {"model":null,"model_provider":null,"zavazu_api_key":null})"},
      {R"({"zavazu_api_key":12})", R"(= {"model":null,"model_provider":null,"zavazu_api_key":12})"},
      {R"({"zavazu_api_key":null})", R"(= {"model":null,"model_provider":null,"zavazu_api_key":null})"},
      {R"({"zavazu_api_key":{"z":[1.5,true,"x"],"a":{}}})",
       R"(= {"model":null,"model_provider":null,"zavazu_api_key":{"a":{},"z":[1.5,true,"x"]}})"},
      {R"({"model":"m","model_provider":null})", R"(= {"model":"m","model_provider":null,"zavazu_api_key":null})"},
      {R"([null,null])", "invalid length 2, expected struct OriginalAccount with 3 elements at line 1 column 11"},
  };
  check_rows<records::OriginalAccount>(account);
}

}  // namespace
}  // namespace wrenlow::json
