#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace qo::json {
namespace {

struct ParseCase {
  std::string name;
  std::string text;
  std::optional<JsonError> error;
};

TEST(ParseJson, AcceptsAndRefusesAsTheDocumentsRequire) {
  const ParseCase cases[] = {
      {"plain object", R"({"a":1})", std::nullopt},
      {"surrounding whitespace", " \t\r\n[1]\n ", std::nullopt},
      {"byte order mark", "\xEF\xBB\xBF{}", JsonError::ByteOrderMark},
      {"trailing text", R"({"a":1} x)", JsonError::Syntax},
      {"two values", "1 2", JsonError::Syntax},
      {"invalid utf-8 in a string", "[\"\xC3\x28\"]", JsonError::Syntax},
      {"overlong utf-8", "[\"\xC0\xAF\"]", JsonError::Syntax},
      {"lone high surrogate", R"(["\ud800"])", JsonError::Syntax},
      {"lone low surrogate", R"(["\udc00x"])", JsonError::Syntax},
      {"surrogate pair", R"(["\ud83d\ude00"])", std::nullopt},
      {"number beyond double", "[1e400]", JsonError::NumberRange},
      {"empty input", "", JsonError::Syntax},
      {"comment", "[1] // no", JsonError::Syntax},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(r.has_value()) << c.name;
    }
  }
}

TEST(ParseJson, NestingLimitCountsOpenContainers) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(127), {.max_depth = 127}).has_value());
  auto over = parse_json(nested(128), {.max_depth = 127});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), JsonError::TooDeep);
  // The default limit keeps a hostile document from exhausting the stack.
  EXPECT_FALSE(parse_json(nested(100000)).has_value());
}

TEST(ParseJson, KeepsIntegersApartFromOtherNumbers) {
  auto v = parse_json(R"([5, 5.0, 5e0, -1, 18446744073709551615, 18446744073709551616, -9223372036854775809])");
  ASSERT_TRUE(v.has_value());
  const auto& items = v->items();
  EXPECT_EQ(items[0].get_uint(), 5u);
  EXPECT_FALSE(items[1].is_integer());
  EXPECT_EQ(items[1].text(), "5.0");
  EXPECT_FALSE(items[2].get_uint().has_value());
  EXPECT_FALSE(items[3].get_uint().has_value());
  EXPECT_EQ(items[3].get_int(), -1);
  EXPECT_EQ(items[4].get_uint(), UINT64_MAX);
  EXPECT_FALSE(items[4].get_int().has_value());
  EXPECT_FALSE(items[5].is_integer());
  EXPECT_FALSE(items[6].is_integer());
  EXPECT_FALSE(items[0].get_uint(4).has_value()) << "range is checked";
  EXPECT_EQ(items[3].get_int(-1, 0), -1);
  EXPECT_FALSE(items[3].get_int(0, 10).has_value());
}

TEST(ParseJson, KeepsMemberOrderAndRepeats) {
  auto v = parse_json(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->members().size(), 3u);
  EXPECT_EQ(v->members()[0].first, "b");
  EXPECT_EQ(v->members()[1].first, "a");
  EXPECT_EQ(v->find("b")->get_uint(), 3u) << "the later of two equal names";
}

constexpr std::string_view kFields[] = {"key_id", "sig", "extra"};

TEST(ReadRecord, RefusesAKnownMemberTwiceOnlyWhenReadFromText) {
  auto doubled = parse_json(R"({"sig":"a","key_id":"k","sig":"a"})");
  ASSERT_TRUE(doubled.has_value());
  EXPECT_FALSE(read_record(*doubled, kFields, Origin::Text).has_value());
  auto parsed = read_record(*doubled, kFields, Origin::Parsed);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)[1], &doubled->members()[2].second) << "later member wins";

  auto unknown_twice = parse_json(R"({"alg":1,"key_id":"k","alg":2})");
  auto r = read_record(*unknown_twice, kFields, Origin::Text);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*(*r)[0]->get_string(), "k");
  EXPECT_EQ((*r)[1], nullptr) << "absent member";
}

TEST(ReadRecord, ReadsTheArrayFormInDeclarationOrder) {
  auto two = parse_json(R"(["k","s"])");
  auto r = read_record(*two, kFields, Origin::Text);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->form(), Record::Form::Array);
  EXPECT_EQ(r->array_length(), 2u);
  EXPECT_EQ(*(*r)[1]->get_string(), "s");
  EXPECT_EQ((*r)[2], nullptr);

  auto four = parse_json(R"(["k","s","e","too many"])");
  EXPECT_FALSE(read_record(*four, kFields, Origin::Text).has_value());
  auto scalar = parse_json("\"k\"");
  EXPECT_FALSE(read_record(*scalar, kFields, Origin::Text).has_value());
}

TEST(Writer, WritesCompactAndIndentedFormsInOrder) {
  auto build = [](Writer& w) {
    w.begin_object().key("z").value(1).key("a").begin_array().value("x").value(true).null().end_array();
    w.key("empty").begin_object().end_object().key("none").begin_array().end_array().end_object();
  };
  Writer compact;
  build(compact);
  EXPECT_EQ(compact.str(), R"({"z":1,"a":["x",true,null],"empty":{},"none":[]})");
  Writer indented(2);
  build(indented);
  EXPECT_EQ(indented.str(), "{\n  \"z\": 1,\n  \"a\": [\n    \"x\",\n    true,\n    null\n  ],\n"
                            "  \"empty\": {},\n  \"none\": []\n}");
}

TEST(Writer, EscapesOnlyWhatJsonRequires) {
  std::string out;
  append_json_string(out, "q\"b\\/\b\t\n\f\r\x01\x1f\x7f é مرحبا");
  EXPECT_EQ(out, "\"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f é مرحبا\"");
}

TEST(Writer, WritesAParsedValueBackUnchanged) {
  const std::string text = R"({"a":[1,-2,2.50,"s",{"b":null,"b":false}],"c":1E3})";
  auto v = parse_json(text);
  ASSERT_TRUE(v.has_value());
  Writer w;
  w.value(*v);
  EXPECT_EQ(w.str(), text);
  auto again = parse_json(w.str());
  EXPECT_EQ(*again, *v);
}

}  // namespace
}  // namespace qo::json
