/*
 * Takes JSON text through parse_json into a Value tree, through a Cursor that reads or skips it
 * step by step, through read_record, which matches members or array items to a list of field
 * names, and back to text through Writer. Most parsing cases are tables of a text and the error
 * expected, if there is one. Cursor calls depend on order: begin a container, ask for the next
 * item or member, consume its value, and call finish at the end. Several rules are tested on both
 * parsing and skipping, because a skipped value must meet the same syntax although nothing is
 * built from it.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace qo::json {
namespace {

// An empty error means that the text must parse; what it parses to is not compared here.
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
  // Gives depth opening brackets and as many closing ones: nested(3) is [[[]]], with three
  // containers open at its deepest point.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit is inclusive: 127 open containers pass with max_depth 127, and the 128th is refused.
  EXPECT_TRUE(parse_json(nested(127), {.max_depth = 127}).has_value());
  auto over = parse_json(nested(128), {.max_depth = 127});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), JsonError::TooDeep);
  // The default limit keeps a hostile document from exhausting the stack.
  EXPECT_FALSE(parse_json(nested(100000)).has_value());
}

TEST(ParseJson, KeepsIntegersApartFromOtherNumbers) {
  // Spelling and range decide what counts as an integer. 5 is one, but 5.0 and 5e0 are not, and
  // neither are the last two numbers, which lie one past UINT64_MAX and one below INT64_MIN.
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
  // UINT64_MAX does not fit a signed integer, so the getter gives nothing instead of a wrapped -1.
  EXPECT_FALSE(items[4].get_int().has_value());
  EXPECT_FALSE(items[5].is_integer());
  EXPECT_FALSE(items[6].is_integer());
  EXPECT_FALSE(items[0].get_uint(4).has_value()) << "range is checked";
  // The lower bound is inclusive: -1 passes the range -1 to 0 and is refused by 0 to 10.
  EXPECT_EQ(items[3].get_int(-1, 0), -1);
  EXPECT_FALSE(items[3].get_int(0, 10).has_value());
}

TEST(ParseJson, KeepsMemberOrderAndRepeats) {
  auto v = parse_json(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.has_value());
  // Repeats are stored and not merged, so the first "b" is still there as members()[0]. Choosing
  // between equal names is left to the lookup.
  ASSERT_EQ(v->members().size(), 3u);
  EXPECT_EQ(v->members()[0].first, "b");
  EXPECT_EQ(v->members()[1].first, "a");
  EXPECT_EQ(v->find("b")->get_uint(), 3u) << "the later of two equal names";
}

using namespace std::string_literals;

TEST(ParseJson, RefusesANulByteAnywhere) {
  // The s suffix keeps the NUL inside the string. A plain literal would be cut there, and the
  // first case would become 123, which is valid.
  const std::pair<std::string, std::string> cases[] = {
      {"after a number", "123\0"s},
      {"between two objects", "{\"a\":1}\0{\"b\":2}"s},
      {"inside a string", "[\"a\0b\"]"s},
      {"inside an ignored member", "{\"ignored\":[1,\"x\0\"],\"a\":1}"s},
      {"as whitespace", "[1,\0 2]"s},
      {"alone", "\0"s},
  };
  for (const auto& [name, text] : cases) {
    auto r = parse_json(text);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), JsonError::Syntax) << name;
    // Skipping is a second way through the same text and needs its own check. The verdict comes
    // from finish, since in "123\0" the number is well formed and the fault lies after it.
    Cursor skipping(text);
    skipping.skip();
    EXPECT_FALSE(skipping.finish()) << name << ": a skipped value refuses it too";
  }
  // The escape \u0000 is six plain bytes, not a NUL byte.
  auto escaped = parse_json(R"(["a\u0000b"])");
  ASSERT_TRUE(escaped.has_value());
  // The decoded string is three bytes long with a NUL in the middle, so the expected text needs
  // the s suffix as well.
  EXPECT_EQ(escaped->items()[0].text(), "a\0b"s);
}

// Adds an expected value to the text and error. A row with neither error nor value would only have
// to parse.
struct LexCase {
  std::string name;
  std::string text;
  std::optional<JsonError> error;
  std::optional<Value> value = std::nullopt;  // the expected value when read
};

// The UTF-8 rows sit right at the limits. F4 8F BF BF is U+10FFFF and passes, while F4 90 80 80
// would be U+110000. C1 BF would spell U+007F, which fits in one byte, so it is refused as
// overlong.
TEST(ParseJson, LexesNumbersStringsAndUtf8AtTheirEdges) {
  // Floats are expected as floating(0, text): they match the parsed value through their text,
  // whatever double was given. The escaped surrogate pair joins as 0x10000 + (0x3d << 10) + 0x200
  // = U+1F600, which is F0 9F 98 80 in UTF-8.
  const LexCase cases[] = {
      {"uint64 max", "18446744073709551615", std::nullopt, Value::unsigned_integer(UINT64_MAX)},
      {"uint64 max + 1 is a float", "18446744073709551616", std::nullopt, Value::floating(0, "18446744073709551616")},
      {"int64 min", "-9223372036854775808", std::nullopt, Value::integer(INT64_MIN)},
      {"int64 min - 1 is a float", "-9223372036854775809", std::nullopt, Value::floating(0, "-9223372036854775809")},
      {"minus zero is an integer", "-0", std::nullopt, Value::unsigned_integer(0)},
      {"largest double", "1.7976931348623157e308", std::nullopt, Value::floating(0, "1.7976931348623157e308")},
      {"just past the largest double", "1.7976931348623159e308", JsonError::NumberRange},
      {"integer digits past a double", "1" + std::string(309, '0'), JsonError::NumberRange},
      {"underflow reads as zero", "1e-400", std::nullopt, Value::floating(0, "1e-400")},
      {"zero with a huge exponent", "0e999999", std::nullopt, Value::floating(0, "0e999999")},
      {"leading zero", "01", JsonError::Syntax},
      {"bare minus", "-", JsonError::Syntax},
      {"plus sign", "+1", JsonError::Syntax},
      {"fraction without digits", "1.", JsonError::Syntax},
      {"exponent without digits", "1e+", JsonError::Syntax},
      {"leading dot", ".5", JsonError::Syntax},
      {"hex", "0x10", JsonError::Syntax},
      {"surrogate pair", R"("\ud83d\ude00")", std::nullopt, Value::string("\xF0\x9F\x98\x80")},
      {"upper-case escape digits", R"("\u00E9")", std::nullopt, Value::string("\xC3\xA9")},
      {"all short escapes", R"("\"\\\/\b\f\n\r\t")", std::nullopt, Value::string("\"\\/\b\f\n\r\t")},
      {"high surrogate then a plain escape", R"("\ud800\n")", JsonError::Syntax},
      {"two high surrogates", R"("\ud800\ud800")", JsonError::Syntax},
      {"lone low surrogate", R"("\udfff")", JsonError::Syntax},
      {"short unicode escape", R"("\u12")", JsonError::Syntax},
      {"unknown escape", R"("\x41")", JsonError::Syntax},
      {"raw tab in a string", "\"a\tb\"", JsonError::Syntax},
      {"unterminated string", "\"abc", JsonError::Syntax},
      {"four-byte UTF-8", "\"\xF4\x8F\xBF\xBF\"", std::nullopt, Value::string("\xF4\x8F\xBF\xBF")},
      {"past U+10FFFF", "\"\xF4\x90\x80\x80\"", JsonError::Syntax},
      {"overlong two bytes", "\"\xC1\xBF\"", JsonError::Syntax},
      {"overlong three bytes", "\"\xE0\x9F\xBF\"", JsonError::Syntax},
      {"overlong four bytes", "\"\xF0\x8F\xBF\xBF\"", JsonError::Syntax},
      {"encoded surrogate", "\"\xED\xA0\x80\"", JsonError::Syntax},
      {"truncated sequence", "\"\xE2\x82\"", JsonError::Syntax},
      {"stray continuation byte", "\"\x80\"", JsonError::Syntax},
      {"UTF-8 outside a string", "[1]\xC3\xA9", JsonError::Syntax},
      {"long plain string", "\"" + std::string(100, 'x') + "\"", std::nullopt, Value::string(std::string(100, 'x'))},
      {"literal", "[true,false,null]", std::nullopt,
       Value::array({Value::boolean(true), Value::boolean(false), Value::null()})},
      {"cut literal", "tru", JsonError::Syntax},
      {"trailing comma in an object", R"({"a":1,})", JsonError::Syntax},
      {"missing colon", R"({"a" 1})", JsonError::Syntax},
      {"key not a string", "{1:2}", JsonError::Syntax},
      {"empty containers", "[{},[]]", std::nullopt, Value::array({Value::object(), Value::array()})},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(r.has_value()) << c.name;
      if (c.value) {
        // Equality leaves positions out: the parsed true in the "literal" row was read at byte 1,
        // while the expected one never was in a text.
        EXPECT_EQ(*r, *c.value) << c.name;
      }
    }
  }
}

TEST(ParseJson, ReadsTheNumberOfAFloatFromItsText) {
  auto v = parse_json("[2.5, -1e-400, 1e308]");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->items()[0].get_double(), 2.5);
  // The magnitude is too small for a double and becomes zero, which compares equal to 0.0 whatever
  // its sign.
  EXPECT_EQ(v->items()[1].get_double(), 0.0);
  EXPECT_EQ(v->items()[2].get_double(), 1e308);
  // A float made from a double alone gets its text by formatting that double.
  EXPECT_EQ(Value::floating(0.25).text(), "0.25");
}

TEST(ParseJson, NestingLimitHoldsExactlyAtTheEdgeForEveryWayIn) {
  auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // objects(2) is {"a":{"a":1}}. The number in the middle is not a container and adds no depth.
  auto objects = [](std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    return s + std::string(depth, '}');
  };
  // Each limit is tried exactly and one past it, for arrays and for objects. The text that is too
  // deep is both parsed and skipped.
  for (std::size_t limit : {1u, 2u, 127u, 128u}) {
    // The two lambdas have different types, so std::function gives the list a common element type.
    for (const auto& make : {std::function<std::string(std::size_t)>(arrays), std::function<std::string(std::size_t)>(objects)}) {
      EXPECT_TRUE(parse_json(make(limit), {.max_depth = limit}).has_value()) << limit;
      auto over = parse_json(make(limit + 1), {.max_depth = limit});
      ASSERT_FALSE(over.has_value()) << limit;
      EXPECT_EQ(over.error(), JsonError::TooDeep) << limit;
      const std::string deeper = make(limit + 1);
      Cursor skipping(deeper, {.max_depth = limit});
      skipping.skip();
      EXPECT_EQ(skipping.error(), JsonError::TooDeep) << limit;
    }
  }
  // Containers the caller opened count too.
  Cursor c("[[[1]]]", {.max_depth = 2});
  // The array opened here is the first level. The item [[1]] needs two more, which makes three
  // against a limit of 2.
  ASSERT_TRUE(c.begin_array());
  ASSERT_TRUE(c.next_item());
  Value inner;
  EXPECT_FALSE(c.read_value(inner));
  EXPECT_EQ(c.error(), JsonError::TooDeep);
}

TEST(ParseJson, KeepsThePositionOfEveryValue) {
  // Lines and columns count from 1, and a tab is one column. On the fourth line the tab, "b", the
  // colon and the space take columns 1 to 6, so the object starts at column 7 and its null at
  // column 13.
  const std::string text = "{\n  \"a\": [1,\n    \"\xC3\xA9\xC3\xA9\", true],\n\t\"b\": {\"c\": null}\n}";
  auto v = parse_json(text);
  ASSERT_TRUE(v.has_value());
  const auto& a = v->members()[0].second;
  const auto& b = v->members()[1].second;
  EXPECT_EQ(position_at(text, v->offset()), (Position{1, 1}));
  EXPECT_EQ(position_at(text, a.offset()), (Position{2, 8}));
  EXPECT_EQ(position_at(text, a.items()[0].offset()), (Position{2, 9}));
  EXPECT_EQ(position_at(text, a.items()[1].offset()), (Position{3, 5}));
  // The string with its two accented letters takes columns 5 to 8, and a comma and a space follow,
  // so true is at 11. Counted in bytes it would be 13.
  EXPECT_EQ(position_at(text, a.items()[2].offset()), (Position{3, 11})) << "columns count characters";
  EXPECT_EQ(position_at(text, b.offset()), (Position{4, 7}));
  EXPECT_EQ(position_at(text, b.find("c")->offset()), (Position{4, 13}));
  // A fault is found at its byte.
  Cursor broken("[1,\n 2,\n x]");
  broken.skip();
  EXPECT_FALSE(broken.ok());
  // After a failure offset() stays at the offending byte, here the x behind one space on the third
  // line.
  EXPECT_EQ(position_at(broken.text(), broken.offset()), (Position{3, 2}));
}

TEST(Cursor, SkipsIgnoredMembersForSyntaxOnly) {
  // An ignored number beyond a double's range passes; a read one does not.
  Cursor ignored(R"({"x":[1e999,{"y":-1e999}],"a":1})");
  ASSERT_TRUE(ignored.begin_object());
  ASSERT_TRUE(ignored.next_member());
  ignored.skip();
  EXPECT_TRUE(ignored.ok());
  ASSERT_TRUE(ignored.next_member());
  EXPECT_EQ(ignored.key(), "a");
  ignored.skip();
  // False means here that the object has ended. finish then confirms that nothing is left over in
  // the text.
  EXPECT_FALSE(ignored.next_member());
  EXPECT_TRUE(ignored.finish());

  Cursor checked("[1e999]");
  // With the check on, skip refuses a number out of range just as parse_json does; by default it
  // looks at the number's syntax alone.
  checked.check_ranges(true);
  checked.skip();
  EXPECT_EQ(checked.error(), JsonError::NumberRange);
  EXPECT_FALSE(parse_json("[1e999]").has_value());

  // A scope that counts its values as read checks them, and ends its check.
  Cursor scoped(R"([[1e999],1e999])");
  ASSERT_TRUE(scoped.begin_array() && scoped.next_item());
  {
    // The check is on for the lifetime of this object. When the nested one ends, it has to put
    // back the state it found, which is on, and not simply turn the check off.
    CheckRanges whole(scoped);
    EXPECT_TRUE(scoped.checks_ranges());
    ASSERT_TRUE(scoped.begin_array() && scoped.next_item());
    {
      CheckRanges nested(scoped);
    }
    EXPECT_TRUE(scoped.checks_ranges()) << "an inner scope leaves the outer one's check on";
  }
  EXPECT_FALSE(scoped.checks_ranges());
  // The cursor still stands before the inner 1e999, which passes now that the check is off. The
  // same number skipped inside a scope fails below.
  scoped.skip();
  EXPECT_TRUE(scoped.ok()) << "the value after the scope is only checked for syntax";
  Cursor in_scope(R"([1e999])");
  {
    CheckRanges whole(in_scope);
    in_scope.skip();
  }
  // The error was recorded inside the scope and remains after the scope has ended.
  EXPECT_EQ(in_scope.error(), JsonError::NumberRange);

  // Each fault lies inside the value of "x", so a skip has to check the syntax at depth and cannot
  // just look for the closing bracket.
  const std::string broken[] = {R"({"x":[1,]})", R"({"x":{"a" 1}})", R"({"x":"\q"})", R"({"x":[}})", "{\"x\":\"\xFF\"}"};
  for (const auto& text : broken) {
    Cursor c(text);
    c.skip();
    EXPECT_FALSE(c.ok()) << text;
  }
}

TEST(Cursor, ReadsRecordsStraightFromText) {
  // A name's place in this list is the index the callback receives, so "sig" is 1. In the array
  // form the item's place is used instead.
  static constexpr std::string_view fields[] = {"key_id", "sig"};
  struct Case {
    std::string text;
    Origin origin;
    std::optional<std::string> sig;  // nothing: the record fails
  };
  // The doubled "sig" is refused with Origin::Text, but with Origin::Parsed the later value "b"
  // holds. "other" is not a listed field, so its repeat does no harm.
  const Case cases[] = {
      {R"({"sig":"a","other":[1,{"x":2}],"other":3})", Origin::Text, "a"},
      {R"({"sig":"a","sig":"b"})", Origin::Text, std::nullopt},
      {R"({"sig":"a","sig":"b"})", Origin::Parsed, "b"},
      {R"(["k","s"])", Origin::Text, "s"},
      {R"(["k","s","extra"])", Origin::Text, std::nullopt},
      {R"("scalar")", Origin::Text, std::nullopt},
      {R"({"sig":1})", Origin::Text, std::nullopt},
  };
  for (const auto& c : cases) {
    // The record becomes the first item of an outer array with a 7 behind it. Reading that 7
    // afterwards shows where the cursor was left.
    const std::string text = "[" + c.text + ",7]";
    Cursor cursor(text);
    ASSERT_TRUE(cursor.begin_array());
    ASSERT_TRUE(cursor.next_item());
    std::optional<std::string> sig;
    auto shape = read_record(cursor, fields, c.origin, [&](std::size_t i) {
      auto s = cursor.read_string();
      if (!s) {
        // A value of the wrong type, such as the 1 in {"sig":1}, is still consumed before the
        // record is given up, so the cursor does not stop in front of it.
        cursor.skip();
        return false;
      }
      if (i == 1) sig = std::string(*s);
      return true;
    });
    EXPECT_EQ(shape.has_value(), c.sig.has_value()) << c.text;
    // sig counts only for an accepted record: with a doubled member, the first value may have been
    // stored before the repeat was met.
    if (shape) {
      EXPECT_EQ(sig, c.sig) << c.text;
    }
    // Whatever became of the record, the cursor goes on after it.
    ASSERT_TRUE(cursor.next_item()) << c.text;
    Value seven;
    ASSERT_TRUE(cursor.read_value(seven));
    EXPECT_EQ(seven.get_uint(), 7u);
    EXPECT_FALSE(cursor.next_item());
    EXPECT_TRUE(cursor.finish()) << c.text;
  }
}

TEST(Value, CopiesMovesAndComparesByContent) {
  auto v = parse_json(R"({"long":"a string longer than the node","n":[1,-2,2.5,"s"],"o":{}})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(sizeof(Value), 16u) << "the compact node";
  Value copy = *v;
  EXPECT_EQ(copy, *v);
  Value moved = std::move(copy);
  EXPECT_EQ(moved, *v);
  // A moved-from value is null, which is a defined state that callers can test for.
  EXPECT_TRUE(copy.is_null());
  // A value moved out of itself keeps the part.
  moved = std::move(moved.members()[1].second);
  EXPECT_EQ(moved, (Value::array({Value::integer(1), Value::integer(-2), Value::floating(2.5, "2.5"), Value::string("s")})));
  // The kind takes part in the comparison: the integer 1 differs from the float 1.0, and the
  // string "1" from a float with the text 1.
  EXPECT_NE(Value::integer(1), Value::floating(1, "1.0"));
  EXPECT_NE(Value::string("1"), Value::floating(1, "1"));
  Value built = Value::object();
  built.add_member("a", Value::integer(1));
  built.add_member("b", Value::array());
  built.members()[1].second.push_back(Value::null());
  // As with parsed repeats, the later "a" wins the lookup, and erase_members must leave neither of
  // the two behind.
  built.add_member("a", Value::integer(2));
  EXPECT_EQ(built.find("a")->get_uint(), 2u);
  built.erase_members("a");
  EXPECT_EQ(built, *parse_json(R"({"b":[null]})"));
}

// The order matters: the index in this list is the index into a Record and the item's place in the
// array form.
constexpr std::string_view kFields[] = {"key_id", "sig", "extra"};

TEST(ReadRecord, RefusesAKnownMemberTwiceOnlyWhenReadFromText) {
  auto doubled = parse_json(R"({"sig":"a","key_id":"k","sig":"a"})");
  ASSERT_TRUE(doubled.has_value());
  // The repeat is refused even though both values are the same "a".
  EXPECT_FALSE(read_record(*doubled, kFields, Origin::Text).has_value());
  auto parsed = read_record(*doubled, kFields, Origin::Parsed);
  ASSERT_TRUE(parsed.has_value());
  // A Record holds pointers into the parsed tree and not copies, so the tree has to outlive it.
  // Index 1 is "sig", whose later member is the third.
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
  // Two items for three fields are accepted. The missing last field is a null pointer, while a
  // fourth item would have no field and is refused below.
  EXPECT_EQ(r->array_length(), 2u);
  EXPECT_EQ(*(*r)[1]->get_string(), "s");
  EXPECT_EQ((*r)[2], nullptr);

  auto four = parse_json(R"(["k","s","e","too many"])");
  EXPECT_FALSE(read_record(*four, kFields, Origin::Text).has_value());
  auto scalar = parse_json("\"k\"");
  EXPECT_FALSE(read_record(*scalar, kFields, Origin::Text).has_value());
}

TEST(Writer, WritesCompactAndIndentedFormsInOrder) {
  // Both writers get the same calls, so their outputs differ in layout alone. Commas and line
  // breaks are the writer's work.
  auto build = [](Writer& w) {
    w.begin_object().key("z").value(1).key("a").begin_array().value("x").value(true).null().end_array();
    w.key("empty").begin_object().end_object().key("none").begin_array().end_array().end_object();
  };
  Writer compact;
  build(compact);
  EXPECT_EQ(compact.str(), R"({"z":1,"a":["x",true,null],"empty":{},"none":[]})");
  Writer indented(2);
  build(indented);
  // Empty containers stay on one line even when indented, and no newline follows the last brace.
  EXPECT_EQ(indented.str(), "{\n  \"z\": 1,\n  \"a\": [\n    \"x\",\n    true,\n    null\n  ],\n"
                            "  \"empty\": {},\n  \"none\": []\n}");
}

TEST(Writer, EscapesOnlyWhatJsonRequires) {
  std::string out;
  append_json_string(out, "q\"b\\/\b\t\n\f\r\x01\x1f\x7f é مرحبا");
  EXPECT_EQ(out, "\"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f é مرحبا\"");
}

TEST(Writer, WritesAParsedValueBackUnchanged) {
  // 2.50 and 1E3 return in their own spelling because a float keeps its text; written from the
  // double, the trailing zero would be lost. Both "b" members survive too.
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
