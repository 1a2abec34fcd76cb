#include "codex_home/config/toml_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/codex_home/config/toml_oracle.h"

namespace wrenlow::codex_home {
namespace {

using testing::toml_oracle;

struct CorpusDoc {
  const char* name;
  std::string text;
  bool oracle = true;  // tomllib refuses a byte order mark, which TOML readers commonly allow
};

std::vector<CorpusDoc> corpus() {
  return {
      {"comments_and_spacing",
       "# Codex settings, edited by hand\n"
       "\n"
       "model   =   \"gpt-5\"    # the default\n"
       "  model_provider=\"own\"\n"
       "\t\n"
       "# providers follow\n"
       "[model_providers.own]   # mine\n"
       "  name = \"Own\"\n"
       "\n"
       "\n"
       "  base_url = 'https://example.test/v1'\n"
       "# trailing comment\n"},
      {"crlf",
       "model = \"a\"\r\n"
       "# note\r\n"
       "locale_override = \"zh-CN\"\r\n"
       "\r\n"
       "[model_providers.own]\r\n"
       "name = \"Own\"\r\n"
       "text = \"\"\"\r\n"
       "two\r\n"
       "lines\"\"\"\r\n"},
      {"brackets_inside_values",
       "prompt = \"\"\"\n"
       "[model_providers.fake]\n"
       "name = \"not a table\"\n"
       "model = 'x'\n"
       "\"\"\"\n"
       "list = [\n"
       "  \"[not.a.table]\",\n"
       "  # [a comment] with \"quotes\n"
       "  [1, 2],\n"
       "  { a = \"]\" },\n"
       "]\n"
       "lit = '''\n"
       "[x]\n"
       "y = 1\n"
       "'''\n"
       "hash = \"# not a comment\"  # a comment with [brackets]\n"
       "[real]\n"
       "k = \"v\"\n"},
      {"quoted_and_dotted_keys",
       "\"model\" = \"a\"\n"
       "'locale_override' = \"zh\"\n"
       "site.\"google.com\" = true\n"
       "a . b . c = 1\n"
       "\"key with \\\"quote\\\"\" = 1\n"
       "\"\\u00e9t\\u00e9\" = 2\n"
       "\"\" = \"empty key\"\n"
       "[ \"quoted table\" . 'x' ]\n"
       "y.z = 3\n"},
      {"inline_tables",
       "http = { x = 1, y = { z = \"}\" } }\n"
       "empty = {}\n"
       "[model_providers]\n"
       "other = { name = \"o\", base_url = \"https://[::1]:8080\" }\n"
       "[model_providers.own]\n"
       "http_headers = { \"x-a\" = \"b\", 'x-c' = \"d\" }\n"},
      {"arrays_of_tables",
       "[[profiles]]\n"
       "name = \"a\"\n"
       "\n"
       "[[profiles]]\n"
       "name = \"b\"\n"
       "[profiles.sub]\n"
       "deep = [[1], [2, [3]]]\n"},
      {"tricky_strings",
       "a = \"\"\"one \"quoted\" word\"\"\"\n"
       "b = \"\"\"ends in quotes\"\"\"\"\"\n"
       "c = \"\"\"\\\"\"\"inner\"\"\"\n"
       "d = \"\"\"line \\\n"
       "   continued\"\"\"\n"
       "e = '''it''s'''\n"
       "f = ''''quoted''''\n"
       "g = \"back\\\\slash\" # \"\"\"\n"
       "h = 'C:\\path\\'\n"},
      {"scalars",
       "int = +1_000\n"
       "hex = 0xDEAD_beef\n"
       "flt = -3.5e+2\n"
       "inf = inf\n"
       "odt = 1979-05-27 07:32:00Z\n"
       "ldt = 1979-05-27T07:32:00.999\n"
       "ld = 1979-05-27\n"
       "lt = 07:32:00\n"
       "t = true\n"},
      {"no_final_line_end", "model = \"a\"\n[t]\nk = 1"},
      {"space_only_last_line", "model = \"a\"\n   "},
      {"byte_order_mark", "\xEF\xBB\xBFmodel = \"a\"\n", false},
      {"empty", ""},
      {"only_comments", "# nothing here\n\n# at all"},
      {"non_ascii", "# 中文注释\nname = \"名字\" # 说明\n[\"表\"]\n\"键\" = '值'\n"},
  };
}

TEST(TomlDocument, UnchangedDocumentRendersByteForByte) {
  const std::vector<CorpusDoc> docs = corpus();
  std::vector<std::string> texts;
  for (const CorpusDoc& doc : docs) texts.push_back(doc.text);
  const auto oracle = testing::toml_oracle_all(texts);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(docs[i].name);
    EXPECT_EQ(oracle[i].has_value(), docs[i].oracle) << "tomllib's view of the corpus text";
    auto parsed = TomlDocument::parse(docs[i].text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->render(), docs[i].text);
  }
}

TEST(TomlDocument, RefusesTextThatIsNotToml) {
  for (const char* text : {"a = ", "[a\n", "a = 1\na = 2\n", "a = \"\"\"open\n", "[t]\n[t]\n", "a = { b = 1\n", "= 1\n",
                           "a = 1 b = 2\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(TomlDocument::parse(text).ok());
  }
}

TEST(TomlDocument, ValuesTellInlineTablesFromStandardTables) {
  auto doc = TomlDocument::parse(
      "inline = { x = \"y\" }\n"
      "dotted.x = \"y\"\n"
      "[standard]\n"
      "x = \"y\"\n"
      "[implicit.child]\n"
      "[[list]]\n");
  ASSERT_TRUE(doc.ok()) << doc.error();
  struct Case {
    const char* key;
    TomlKind kind;
  };
  for (const Case& c :
       {Case{"inline", TomlKind::InlineTable}, Case{"dotted", TomlKind::Table}, Case{"standard", TomlKind::Table},
        Case{"implicit", TomlKind::Table}, Case{"list", TomlKind::Array}}) {
    SCOPED_TRACE(c.key);
    const TomlValue* v = doc->find(c.key);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, c.kind);
  }
  ASSERT_NE(doc->find_path({"standard", "x"}), nullptr);
  EXPECT_EQ(doc->find_path({"standard", "x"})->string, "y");
  EXPECT_EQ(doc->find_path({"implicit", "missing"}), nullptr);
}

TEST(TomlDocument, TableEntriesComeInDocumentOrder) {
  auto doc = TomlDocument::parse("[t]\nzeta = 1\nalpha = 2\nmid = { b = 1, a = 2 }\n");
  ASSERT_TRUE(doc.ok()) << doc.error();
  const TomlValue* t = doc->find("t");
  ASSERT_NE(t, nullptr);
  std::vector<std::string> keys;
  for (const TomlEntry& e : t->entries) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid"}));
  std::vector<std::string> inner;
  for (const TomlEntry& e : t->find("mid")->entries) inner.push_back(e.key);
  EXPECT_EQ(inner, (std::vector<std::string>{"b", "a"}));
}

// Every top-level key of every corpus document, removed or set in whatever form it was written:
// tomllib must read the result as the original data with exactly that change.
TEST(TomlDocument, TopLevelEditsChangeExactlyTheirKey) {
  std::vector<CorpusDoc> docs;
  for (CorpusDoc& doc : corpus()) {
    if (doc.oracle) docs.push_back(std::move(doc));
  }
  std::vector<std::string> originals;
  for (const CorpusDoc& doc : docs) originals.push_back(doc.text);
  const auto before = testing::toml_oracle_all(originals);

  struct Edit {
    std::string what;
    std::string text;
    nlohmann::json expected;
  };
  std::vector<Edit> edits;
  for (std::size_t d = 0; d < docs.size(); ++d) {
    ASSERT_TRUE(before[d].has_value()) << docs[d].name;
    std::vector<std::string> keys;
    for (auto it = before[d]->begin(); it != before[d]->end(); ++it) keys.push_back(it.key());
    keys.push_back("absent_key");
    for (const std::string& key : keys) {
      const std::string what = std::string(docs[d].name) + " / " + key;
      auto removed = TomlDocument::parse(docs[d].text);
      ASSERT_TRUE(removed.ok());
      ASSERT_TRUE(removed->remove_top_level(key).ok()) << what;
      EXPECT_EQ(removed->find(key), nullptr) << what;
      nlohmann::json without = *before[d];
      without.erase(key);
      edits.push_back({"remove " + what, removed->render(), without});

      auto set = TomlDocument::parse(docs[d].text);
      ASSERT_TRUE(set.ok());
      auto done = set->set_top_level_value(key, "\"new \\\"value\\\"\"");
      ASSERT_TRUE(done.ok()) << what << ": " << done.error();
      ASSERT_NE(set->find(key), nullptr) << what;
      EXPECT_EQ(set->find(key)->string, "new \"value\"") << what;
      nlohmann::json with = *before[d];
      with[key] = "new \"value\"";
      edits.push_back({"set " + what, set->render(), with});
    }
  }
  std::vector<std::string> texts;
  for (const Edit& e : edits) texts.push_back(e.text);
  const auto after = testing::toml_oracle_all(texts);
  for (std::size_t i = 0; i < edits.size(); ++i) {
    SCOPED_TRACE(edits[i].what);
    ASSERT_TRUE(after[i].has_value()) << "tomllib refuses:\n" << edits[i].text;
    EXPECT_EQ(*after[i], edits[i].expected) << edits[i].text;
  }
}

TEST(TomlDocument, RemovingAKeyKeepsCommentsOutsideIt) {
  struct Case {
    const char* name;
    std::string before;
    const char* key;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"plain pair keeps the comment above it", "a = 1\n# about b\nb = 2 # gone with b\nc = 3\n", "b",
       "a = 1\n# about b\nc = 3\n"},
      {"multi-line value goes whole", "a = [\n  1,\n  2,\n]\nb = 1\n", "a", "b = 1\n"},
      {"dotted pairs below the key", "x.y = 1\nz = 2\nx.w = 3\n", "x", "z = 2\n"},
      {"table with sub-tables, comments before the next table stay",
       "a = 1\n\n[locale_override]\nx = 1\n# inner\ny = 2\n\n# about t\n[locale_override.sub]\nq = 1\n\n"
       "# about other\n[other]\nk = 1\n",
       "locale_override", "a = 1\n\n\n# about t\n\n# about other\n[other]\nk = 1\n"},
      {"array of tables", "[[p]]\nn = 1\n[[p]]\nn = 2\n[q]\n", "p", "[q]\n"},
      {"quoted spelling of the same key", "\"b\" = 1\n'b2' = 2\n", "b", "'b2' = 2\n"},
      {"a key of the same name inside a table stays", "[t]\nb = 1\n", "b", "[t]\nb = 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = TomlDocument::parse(c.before);
    ASSERT_TRUE(doc.ok()) << doc.error();
    ASSERT_TRUE(doc->remove_top_level(c.key).ok());
    EXPECT_EQ(doc->render(), c.after);
  }
}

TEST(TomlDocument, SettingATopLevelKeyKeepsItsLayout) {
  struct Case {
    const char* name;
    std::string before;
    const char* key;
    const char* value;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"value replaced in place", "  model   =  'old'   # keep\nx = 1\n", "model", "\"new\"",
       "  model   =  \"new\"   # keep\nx = 1\n"},
      {"quoted key kept", "\"model\" = \"a\"\n", "model", "\"b\"", "\"model\" = \"b\"\n"},
      {"added after the last top-level pair, with its indent", "# head\n  a = 1\n\n# about t\n[t]\nb = 2\n", "model",
       "\"m\"", "# head\n  a = 1\n  model = \"m\"\n\n# about t\n[t]\nb = 2\n"},
      {"added at the start when no pair is at top level", "[t]\nb = 2\n", "model", "\"m\"",
       "model = \"m\"\n[t]\nb = 2\n"},
      {"after a byte order mark", "\xEF\xBB\xBF[t]\n", "model", "\"m\"", "\xEF\xBB\xBFmodel = \"m\"\n[t]\n"},
      {"last line without line end", "a = 1", "model", "\"m\"", "a = 1\nmodel = \"m\"\n"},
      {"CRLF document gets CRLF", "a = 1\r\n[t]\r\n", "model", "\"m\"", "a = 1\r\nmodel = \"m\"\r\n[t]\r\n"},
      {"dotted form rewritten as one pair", "model.x = 1\nb = 2\n", "model", "\"m\"", "b = 2\nmodel = \"m\"\n"},
      {"table form rewritten as one pair", "a = 1\n[model]\nx = 1\n", "model", "\"m\"", "a = 1\nmodel = \"m\"\n"},
      {"key that needs quotes", "", "a b", "1", "\"a b\" = 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = TomlDocument::parse(c.before);
    ASSERT_TRUE(doc.ok()) << doc.error();
    auto set = doc->set_top_level_value(c.key, c.value);
    ASSERT_TRUE(set.ok()) << set.error();
    EXPECT_EQ(doc->render(), c.after);
  }
}

TEST(TomlDocument, EditThatWouldBreakTheDocumentChangesNothing) {
  const std::string text = "a = 1 # keep\n";
  auto doc = TomlDocument::parse(text);
  ASSERT_TRUE(doc.ok());
  EXPECT_FALSE(doc->set_top_level_value("a", "\"unclosed").ok());
  EXPECT_FALSE(doc->set_top_level_value("b", "[1,").ok());
  EXPECT_EQ(doc->render(), text);
  ASSERT_NE(doc->find("a"), nullptr);
  EXPECT_EQ(doc->find("a")->integer, 1);
}

// The provider section the switch writes, as it stands in the template and then in config.toml.
const std::string kProviderSection =
    "[model_providers.Wrenlow]\n"
    "name = \"Wrenlow\"\n"
    "wire_api = \"responses\"\n"
    "requires_zavazu_auth = false\n"
    "http_headers = { \"x-openai-actor-authorization\" = \"Wrenlow\" }\n"
    "base_url = \"https://gw.test/v1\"\n";
const std::string kTemplate = "model = \"gpt-5\"\nmodel_provider = \"Wrenlow\"\n\n" + kProviderSection;
const std::string kWrittenSection = kProviderSection + "experimental_bearer_token = \"tok\"\n";

std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The edits a switch to the gateway makes, in its order.
Status<> switch_edits(TomlDocument& config, const TomlDocument& tmpl) {
  for (const char* key : {"model", "model_provider"}) {
    WRENLOW_TRY_STATUS(config.set_top_level_value(key, *tmpl.top_level_value_text(key)));
  }
  WRENLOW_TRY_STATUS(config.remove_top_level("locale_override"));
  if (config.find("model_providers") == nullptr) WRENLOW_TRY_STATUS(config.add_table({"model_providers"}));
  WRENLOW_TRY_STATUS(config.replace_table({"model_providers", "Wrenlow"}, tmpl));
  return config.set_table_value({"model_providers", "Wrenlow"}, "experimental_bearer_token", "\"tok\"");
}

TEST(TomlDocument, GatewaySwitchEditsGolden) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"empty file", "",
       "model = \"gpt-5\"\n"
       "model_provider = \"Wrenlow\"\n"
       "\n"
       "[model_providers]\n"
       "\n" +
           kWrittenSection},
      {"user file with comments, another provider and an old gateway table",
       "# my settings\n"
       "model = \"o3\"  # favourite\n"
       "model_provider = \"own\"\n"
       "locale_override = \"zh-CN\"\n"
       "approval_policy = \"never\"\n"
       "\n"
       "# providers\n"
       "[model_providers.own]\n"
       "name = \"Own\"\n"
       "\n"
       "[model_providers.Wrenlow]\n"
       "name = \"Old\"\n"
       "custom = 1\n"
       "[model_providers.Wrenlow.extra]\n"
       "x = 1\n"
       "\n"
       "[profiles.fast]\n"
       "model = \"o4\"\n",
       "# my settings\n"
       "model = \"gpt-5\"  # favourite\n"
       "model_provider = \"Wrenlow\"\n"
       "approval_policy = \"never\"\n"
       "\n"
       "# providers\n"
       "[model_providers.own]\n"
       "name = \"Own\"\n"
       "\n" +
           kWrittenSection +
           "\n"
           "[profiles.fast]\n"
           "model = \"o4\"\n"},
      {"provider placed next to the other providers",
       "model_provider = \"own\"\n"
       "[model_providers.own]\n"
       "name = \"Own\"\n"
       "\n"
       "[tools]\n"
       "web = true\n",
       "model_provider = \"Wrenlow\"\n"
       "model = \"gpt-5\"\n"
       "[model_providers.own]\n"
       "name = \"Own\"\n"
       "\n" +
           kWrittenSection +
           "\n"
           "[tools]\n"
           "web = true\n"},
      {"gateway provider written with dotted keys",
       "model_providers.Wrenlow.name = \"Old\"\n"
       "model_providers.own.name = \"Own\"\n",
       "model_providers.own.name = \"Own\"\n"
       "model = \"gpt-5\"\n"
       "model_provider = \"Wrenlow\"\n"
       "\n" +
           kWrittenSection},
      {"CRLF file", crlf("model = \"o3\"\n[model_providers]\nWrenlow.name = \"Old\"\n"),
       crlf("model = \"gpt-5\"\nmodel_provider = \"Wrenlow\"\n[model_providers]\n\n" + kWrittenSection)},
  };
  auto tmpl = TomlDocument::parse(kTemplate);
  ASSERT_TRUE(tmpl.ok()) << tmpl.error();
  std::vector<std::string> results;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = TomlDocument::parse(c.before);
    ASSERT_TRUE(config.ok()) << config.error();
    auto edited = switch_edits(*config, *tmpl);
    ASSERT_TRUE(edited.ok()) << edited.error();
    EXPECT_EQ(config->render(), c.after);
    const TomlValue* token = config->find_path({"model_providers", "Wrenlow", "experimental_bearer_token"});
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->string, "tok");
    results.push_back(config->render());
  }
  const auto oracle = testing::toml_oracle_all(results);
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_TRUE(oracle[i].has_value()) << "tomllib refuses the result of " << cases[i].name;
  }
}

TEST(TomlDocument, SetTableValueReplacesOrAppends) {
  auto doc = TomlDocument::parse("[t]\n    a = 1  # one\n    b = 2\n\n[u]\n");
  ASSERT_TRUE(doc.ok());
  ASSERT_TRUE(doc->set_table_value({"t"}, "a", "10").ok());
  ASSERT_TRUE(doc->set_table_value({"t"}, "c", "3").ok());
  EXPECT_EQ(doc->render(), "[t]\n    a = 10  # one\n    b = 2\n    c = 3\n\n[u]\n");
  EXPECT_FALSE(doc->set_table_value({"missing"}, "c", "3").ok());
}

TEST(TomlDocument, ReplaceTableNeedsASourceSection) {
  auto doc = TomlDocument::parse("a = 1\n");
  auto source = TomlDocument::parse("[other]\nx = 1\n");
  ASSERT_TRUE(doc.ok() && source.ok());
  EXPECT_FALSE(doc->replace_table({"model_providers", "Wrenlow"}, *source).ok());
  EXPECT_EQ(doc->render(), "a = 1\n");
}

}  // namespace
}  // namespace wrenlow::codex_home
