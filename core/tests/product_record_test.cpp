/*
 * Exercises the readers that turn JSON into product records and the writer that turns a product
 * back into text. A shared helper runs the cursor reader and the parsed-value reader on the same
 * well-formed text and demands equal results, so one case covers both paths. The Origin passed
 * along decides what a repeated known member means: an error for Text, the later value for Parsed.
 * Text with broken syntax goes to a cursor alone, as there is no parsed value to compare. Other
 * tests check that a refused record leaves the cursor usable and that a written product reads back
 * equal.
 */
#include "core/product_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace qo::core {
namespace {

using json::Origin;
using Kind = RecordError::Kind;

// Shared by the object form and the array form of a product, so the size 579 that tests expect
// comes from here in both.
constexpr std::string_view kIcon = R"({"url":"https://dl.example/i.svg","sha256":"AB12","size":579})";
constexpr std::string_view kSource = R"({"type":"qorvel-channel","index":"https://dl.example/channel/beta/index.json"})";

// A product object with every member; `extra` is spliced in before the end.
std::string product_object(std::string_view extra = {}, bool with_defaults = true) {
  std::string s = R"({"id":"qovault","name":"Vault",)";
  // Only display_name and listed depend on with_defaults, because they are the two members a
  // product may leave out. Dropping any other member here would turn every test that expects a
  // good product into a MissingField failure.
  if (with_defaults) s += R"("display_name":"Qorvel Vault",)";
  s += R"("app_id":"com.qorvel.vault","category":{"en":"Security","ar":"أمان"},)";
  s += R"("tagline":{"en":"Keeps secrets","ar":"يحفظ"},"icon":)" + std::string(kIcon) + ",";
  s += R"("page":{"en":"https://q.example/vault","ar":"https://q.example/ar/vault"},)";
  s += R"("status":"released","stage":"beta","order":3,"source":)" + std::string(kSource);
  if (with_defaults) s += R"(,"listed":false)";
  // The text so far ends in a complete member without a comma, so a non-empty `extra` has to bring
  // its own leading comma. Coming last also makes a repeated member in `extra` the later one,
  // which is what counts under Origin::Parsed.
  s += extra;
  s += "}";
  return s;
}

// Reads `text` straight from the cursor, and checks that the reader over the
// parsed value agrees.
template <class T>
RecordResult<T> read_both(std::string_view text, Origin origin,
                          RecordResult<T> (*from_text)(json::Cursor&, Origin),
                          RecordResult<T> (*from_value)(const json::Value&, Origin)) {
  json::Cursor cursor(text);
  auto direct = from_text(cursor, origin);
  // This holds for refused records too: the reader must have consumed the whole value even when it
  // returns an error. It also limits the helper to well-formed JSON, since a syntax fault would
  // fail here rather than show up as a result to compare.
  EXPECT_TRUE(cursor.finish()) << text;
  auto v = json::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  // The expectation above does not stop the function, so the guard keeps a failed parse from being
  // dereferenced. The comparison covers the error as well as the value, so both readers must
  // report the same kind and the same field.
  if (v) {
    EXPECT_EQ(from_value(*v, origin), direct) << text;
  }
  return direct;
}

RecordResult<RepositoryProduct> read_product_text(std::string_view text, Origin origin = Origin::Text) {
  // The reader's name is overloaded for a cursor and for a parsed value. The two parameter types
  // of read_both pick one overload each, which is why the same name is passed twice.
  return read_both<RepositoryProduct>(text, origin, read_repository_product, read_repository_product);
}

RecordResult<ProductSource> read_source_text(std::string_view text, Origin origin = Origin::Text) {
  return read_both<ProductSource>(text, origin, read_product_source, read_product_source);
}

TEST(RepositoryProductReader, ReadsEveryFieldOfTheObjectForm) {
  // The unknown member "future" appears twice with different kinds of value, so the read also
  // shows that repeats of unknown members are accepted under Origin::Text.
  auto p = read_product_text(product_object(R"(,"repo_id":"qorvel","future":[1,{"x":null}],"future":2)"));
  // The streamed part is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(p.has_value()) << p.error().field;
  EXPECT_EQ(p->id, "qovault");
  EXPECT_EQ(p->name, "Vault");
  EXPECT_EQ(p->display_name, "Qorvel Vault");
  EXPECT_EQ(p->app_id, "com.qorvel.vault");
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // argument at the comma inside the braces.
  EXPECT_EQ(p->category, (Localized{"Security", "أمان"}));
  EXPECT_EQ(p->tagline, (Localized{"Keeps secrets", "يحفظ"}));
  EXPECT_EQ(p->icon, (RepositoryIcon{"https://dl.example/i.svg", "AB12", 579}));
  EXPECT_EQ(p->page.ar, "https://q.example/ar/vault");
  EXPECT_EQ(p->status, "released");
  EXPECT_EQ(p->stage, "beta");
  EXPECT_EQ(p->order, 3);
  EXPECT_EQ(p->source, ProductSource(QorvelChannel{"https://dl.example/channel/beta/index.json"}));
  EXPECT_FALSE(p->listed);
  // A "repo_id" member of the input is an unknown member like any other.
  EXPECT_EQ(p->repo_id, "");
  // Nothing in the input sets these two fields, so they must keep the values of a fresh product.
  // The equality tests compare them as well, so a reader that touched them would break the round
  // trip.
  EXPECT_EQ(p->icon_file, std::nullopt);
  EXPECT_FALSE(p->no_longer_listed);
}

TEST(RepositoryProductReader, LeftOutDisplayNameAndListedTakeTheirDefaults) {
  auto p = read_product_text(product_object({}, /*with_defaults=*/false));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->display_name, "");
  EXPECT_TRUE(p->listed);
}

struct ProductCase {
  std::string name;
  std::string extra;  // spliced into the full object, after every member
  // None means that the product must read without an error.
  std::optional<RecordError> error;
};

TEST(RepositoryProductReader, ChecksTheKindOfEveryValue) {
  // The full object already holds every known member, so each of these is a
  // repeat; read from an already parsed value the later one counts, which lets
  // one table check the value rules.
  const ProductCase cases[] = {
      {"null display name", R"(,"display_name":null)", RecordError{Kind::InvalidType, "display_name"}},
      {"null listed", R"(,"listed":null)", RecordError{Kind::InvalidType, "listed"}},
      {"listed as a string", R"(,"listed":"true")", RecordError{Kind::InvalidType, "listed"}},
      {"order as a string", R"(,"order":"3")", RecordError{Kind::InvalidType, "order"}},
      {"order with a fraction", R"(,"order":3.0)", RecordError{Kind::InvalidType, "order"}},
      {"order with an exponent", R"(,"order":3e0)", RecordError{Kind::InvalidType, "order"}},
      {"order above int32", R"(,"order":2147483648)", RecordError{Kind::InvalidValue, "order"}},
      {"order below int32", R"(,"order":-2147483649)", RecordError{Kind::InvalidValue, "order"}},
      {"largest order", R"(,"order":2147483647)", std::nullopt},
      {"smallest order", R"(,"order":-2147483648)", std::nullopt},
      {"negative order", R"(,"order":-7)", std::nullopt},
      {"icon size zero", R"(,"icon":{"url":"u","sha256":"s","size":0})", std::nullopt},
      {"largest icon size", R"(,"icon":{"url":"u","sha256":"s","size":18446744073709551615})", std::nullopt},
      {"negative icon size", R"(,"icon":{"url":"u","sha256":"s","size":-1})", RecordError{Kind::InvalidValue, "size"}},
      {"icon size with a fraction", R"(,"icon":{"url":"u","sha256":"s","size":1.5})",
       RecordError{Kind::InvalidType, "size"}},
      {"icon without a digest", R"(,"icon":{"url":"u","size":1})", RecordError{Kind::MissingField, "sha256"}},
      {"icon as an array", R"(,"icon":["u","s",4])", std::nullopt},
      {"icon as a string", R"(,"icon":"u")", RecordError{Kind::InvalidType, ""}},
      {"category without arabic", R"(,"category":{"en":"x"})", RecordError{Kind::MissingField, "ar"}},
      {"category as an array", R"(,"category":["x","y"])", std::nullopt},
      {"category array too long", R"(,"category":["x","y","z"])", RecordError{Kind::InvalidLength, ""}},
      {"name as a number", R"(,"name":5)", RecordError{Kind::InvalidType, "name"}},
      {"id as null", R"(,"id":null)", RecordError{Kind::InvalidType, "id"}},
  };
  for (const auto& c : cases) {
    // Origin::Parsed lets the appended value replace the good one. With "order":2147483648 the
    // earlier 3 is passed over and the value, one above the int32 range, gives InvalidValue, while
    // 3.0 gives InvalidType because its spelling is not that of an integer. Under Origin::Text
    // these rows would stop at DuplicateField instead.
    auto p = read_product_text(product_object(c.extra), Origin::Parsed);
    if (c.error) {
      ASSERT_FALSE(p.has_value()) << c.name;
      // The field is the innermost member name and not a path: an icon size of -1 reports "size"
      // without naming the icon. When the nested value as a whole has the wrong kind or length, as
      // with an icon given as a string, the field is empty.
      EXPECT_EQ(p.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(p.has_value()) << c.name << ": " << p.error().field;
    }
  }
}

TEST(RepositoryProductReader, RefusesAKnownMemberNamedTwiceInText) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<RecordError> error;
  };
  const Case cases[] = {
      {"id twice with equal values", product_object(R"(,"id":"qovault")"), RecordError{Kind::DuplicateField, "id"}},
      {"listed twice", product_object(R"(,"listed":false)"), RecordError{Kind::DuplicateField, "listed"}},
      {"unknown member twice", product_object(R"(,"x":1,"x":2)"), std::nullopt},
      {"id in other letter case is unknown", product_object(R"(,"ID":"x")"), std::nullopt},
      {"en twice inside a name", R"({"en":"a","ar":"b","en":"c"})", RecordError{Kind::DuplicateField, "en"}},
  };
  for (const auto& c : cases) {
    // One row is a localized name rather than a product, so the table goes through the parsed
    // value directly instead of through the product helper. The parsed value has to keep repeated
    // members, or the reader could not report them under Origin::Text.
    auto v = json::parse_json(c.text);
    ASSERT_TRUE(v.has_value()) << c.name;
    // The first member tells the two record types apart, since product_object begins with "id".
    // Both transforms map success to an int so that the two branches of the conditional have one
    // result type, and the error passes through unchanged.
    auto r = c.text.starts_with(R"({"en")") ? read_localized(*v, Origin::Text).transform([](auto&&) { return 0; })
                                           : read_repository_product(*v, Origin::Text).transform([](auto&&) { return 0; });
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(r.has_value()) << c.name;
    }
  }
  // The same repeat in an already parsed value: the later one counts.
  auto parsed = read_product_text(product_object(R"(,"name":"Later")"), Origin::Parsed);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->name, "Later");
}

TEST(RepositoryProductReader, KeyThatDiffersInLetterCaseLeavesTheFieldMissing) {
  std::string text = product_object();
  // The length 4 covers the two letters and both quotes. The first match is the key of the product
  // itself, so only that key changes; "Id" then counts as an unknown member and is ignored.
  text.replace(text.find(R"("id")"), 4, R"("Id")");
  auto p = read_product_text(text);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error(), (RecordError{Kind::MissingField, "id"}));
}

TEST(RepositoryProductReader, ArrayFormTakesTheFieldsInDeclarationOrder) {
  // Holds the first twelve fields, from id to source, without brackets. Only listed is left, so
  // the rows vary the length around the point where that last default applies. The tagline is
  // itself an array inside the array form, so both forms are mixed at different levels.
  const std::string head = R"("qovault","Vault","Qorvel Vault","com.qorvel.vault",{"en":"c","ar":"ك"},)"
                           R"(["t","ت"],)" + std::string(kIcon) + R"(,{"en":"p","ar":"ص"},"released","beta",-4,)" +
                           std::string(kSource);
  struct Case {
    std::string name;
    std::string text;
    std::optional<bool> listed;  // none: the read fails with invalid length
  };
  const Case cases[] = {
      {"12 elements", "[" + head + "]", true},
      {"13 elements", "[" + head + ",false]", false},
      {"14 elements", "[" + head + ",false,1]", std::nullopt},
      {"11 elements", R"(["qovault","Vault","Qorvel Vault","com.qorvel.vault",{"en":"c","ar":"ك"},)"
                      R"(["t","ت"],)" + std::string(kIcon) + R"(,{"en":"p","ar":"ص"},"released","beta",-4])",
       std::nullopt},
      // display_name has a default, so the read fails at app_id.
      {"ends after name", R"(["qovault","Vault"])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = read_product_text(c.text);
    if (!c.listed) {
      ASSERT_FALSE(p.has_value()) << c.name;
      // Only the kind is compared, because the field differs between rows: a short array names the
      // field at which it ran out, while an array that is too long has an empty field.
      EXPECT_EQ(p.error().kind, Kind::InvalidLength) << c.name;
      continue;
    }
    ASSERT_TRUE(p.has_value()) << c.name << ": " << p.error().field;
    EXPECT_EQ(p->listed, *c.listed) << c.name;
    // These values sit at different positions in the array, so a reader that shifted by one
    // element would be caught here even if the length was accepted.
    EXPECT_EQ(p->order, -4) << c.name;
    EXPECT_EQ(p->tagline.ar, "ت") << c.name;
    EXPECT_EQ(p->icon.size, 579u) << c.name;
  }
  // Two elements fill id and name. The third field, display_name, may be absent and takes its
  // default, so app_id is the first field that cannot be filled and is the one reported.
  auto short_read = read_product_text(R"(["qovault","Vault"])");
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error().field, "app_id");
}

TEST(ProductSourceReader, ReadsEveryFormAndKind) {
  struct Case {
    std::string name;
    std::string text;
    // Holds the whole result, value or error, so a single comparison serves rows that succeed and
    // rows that fail.
    RecordResult<ProductSource> expected;
  };
  auto err = [](Kind k, std::string f) { return RecordResult<ProductSource>(fail(RecordError{k, std::move(f)})); };
  // The tag selects which members matter, wherever it stands in the object. A channel reads index
  // and skips catalog, a catalogue needs both and reports index first when neither is there, and
  // any other tag gives Unsupported without looking at the kinds or repeats of the remaining
  // members. In array form the tag also fixes the exact length: three for a catalogue, two for a
  // channel, one for an unknown tag.
  const Case cases[] = {
      {"channel", R"({"type":"qorvel-channel","index":"i"})", QorvelChannel{"i"}},
      {"tag after the fields", R"({"index":"i","type":"qorvel-channel"})", QorvelChannel{"i"}},
      {"channel ignores a catalog member", R"({"type":"qorvel-channel","index":"i","catalog":7})", QorvelChannel{"i"}},
      {"catalogue", R"({"catalog":"c","type":"doruzoz-catalog","index":"i"})", DoruzozCatalog{"i", "c"}},
      {"catalogue without catalog", R"({"type":"doruzoz-catalog","index":"i"})", err(Kind::MissingField, "catalog")},
      {"catalogue without either", R"({"type":"doruzoz-catalog"})", err(Kind::MissingField, "index")},
      {"channel index not a string", R"({"type":"qorvel-channel","index":1})", err(Kind::InvalidType, "index")},
      {"channel index twice", R"({"type":"qorvel-channel","index":"a","index":"b"})",
       err(Kind::DuplicateField, "index")},
      {"tag in other letter case", R"({"type":"Qorvel-Channel","index":"i"})", Unsupported{}},
      {"unknown tag with odd members", R"({"type":"ftp","index":5,"index":6})", Unsupported{}},
      {"empty tag", R"({"type":""})", Unsupported{}},
      {"the written unsupported tag", R"({"type":"Unsupported"})", Unsupported{}},
      {"no tag", R"({"index":"i"})", err(Kind::MissingField, "type")},
      {"tag is a number", R"({"type":1,"index":"i"})", err(Kind::InvalidType, "type")},
      {"tag twice", R"({"type":"ftp","type":"ftp"})", err(Kind::DuplicateField, "type")},
      {"not a record", R"("qorvel-channel")", err(Kind::InvalidType, "")},
      {"array catalogue", R"(["doruzoz-catalog","i","c"])", DoruzozCatalog{"i", "c"}},
      {"array channel", R"(["qorvel-channel","i"])", QorvelChannel{"i"}},
      {"array channel without index", R"(["qorvel-channel"])", err(Kind::InvalidLength, "")},
      {"array channel too long", R"(["qorvel-channel","i","c"])", err(Kind::InvalidLength, "")},
      {"array unsupported", R"(["ftp"])", Unsupported{}},
      {"array unsupported with more", R"(["ftp","i"])", err(Kind::InvalidLength, "")},
      {"empty array", R"([])", err(Kind::MissingField, "type")},
      {"array tag not a string", R"([null])", err(Kind::InvalidType, "type")},
      {"array index not a string", R"(["qorvel-channel",false])", err(Kind::InvalidType, "index")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_source_text(c.text), c.expected) << c.name;
  }
  // From an already parsed value, the later tag and the later index count.
  EXPECT_EQ(read_source_text(R"({"type":"ftp","index":"a","type":"qorvel-channel","index":"b"})", Origin::Parsed),
            RecordResult<ProductSource>(QorvelChannel{"b"}));
}

TEST(RepositoryProductReader, OneBadProductFailsTheWholeList) {
  auto good = product_object();
  // The same product twice is accepted, so the list reader does not demand unique ids.
  auto list = json::parse_json("[" + good + "," + good + "]");
  ASSERT_TRUE(list.has_value());
  auto ok = read_repository_products(*list, Origin::Text);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), 2u);

  // The second entry has only an id, so it fails on its own. The good first entry must not come
  // back as a partial list.
  auto bad = json::parse_json("[" + good + R"(,{"id":"x"}])");
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(read_repository_products(*bad, Origin::Text).has_value());
  auto not_a_list = json::parse_json(good);
  // A single product that reads well alone is still refused here, because it is an object and not
  // an array.
  EXPECT_FALSE(read_repository_products(*not_a_list, Origin::Text).has_value());
}

TEST(RecordReadersOnText, ConsumeTheirWholeValueEvenWhenTheyFail) {
  struct Case {
    std::string name;
    std::string value;
    // The outcome is dropped in the loop, since the table mixes good and bad records and checks
    // only where the cursor ends up.
    std::function<bool(json::Cursor&)> read;  // true when the record reads
  };
  // These wrappers reduce different result types to bool so that one table can hold all the
  // readers.
  auto product = [](json::Cursor& c) { return read_repository_product(c).has_value(); };
  auto source = [](json::Cursor& c) { return read_product_source(c).has_value(); };
  auto localized = [](json::Cursor& c) { return read_localized(c).has_value(); };
  auto icon = [](json::Cursor& c) { return read_repository_icon(c).has_value(); };
  auto list = [](json::Cursor& c) { return read_repository_products(c).has_value(); };
  const Case cases[] = {
      {"a product of the wrong kinds", R"({"id":5,"x":[1,{"y":[]}],"icon":{"url":[[]]}})", product},
      {"a product named twice", product_object(R"(,"id":"x","more":[1,2])"), product},
      {"a product array too long", R"(["a","b","c","d",1,2,3,4,5,6,7,8,9,10,[11]])", product},
      {"a product that is a string", R"("qovault")", product},
      {"a good product", product_object(), product},
      {"a source of an unknown kind", R"({"type":"ftp","index":[[],{}],"catalog":{"a":[1]}})", source},
      {"a source array too long", R"(["qorvel-channel","i",["c"],{"d":4}])", source},
      {"a source without a tag", R"({"index":"i","x":[[[]]]})", source},
      {"a name that is an array of three", R"(["a","b",["c"]])", localized},
      {"an icon with a negative size", R"({"url":"u","sha256":"s","size":-5,"x":{}})", icon},
      {"a list with one bad product", "[" + product_object() + R"(,{"id":"x"},)" + product_object() + "]", list},
  };
  for (const auto& c : cases) {
    // The value becomes the first item of an array and "after" the second, which acts as a marker.
    // A reader that stops early, or runs past its value, cannot leave the cursor where the marker
    // is the next item.
    const std::string text = "[" + c.value + R"(,"after"])";
    json::Cursor cursor(text);
    // Both calls are needed before the reader starts: they enter the array and place the cursor on
    // the value.
    ASSERT_TRUE(cursor.begin_array() && cursor.next_item()) << c.name;
    (void)c.read(cursor);
    // A record of the wrong shape is an error of the record only. The cursor must stay good,
    // otherwise a caller could not go on to the next item.
    ASSERT_TRUE(cursor.ok()) << c.name;
    ASSERT_TRUE(cursor.next_item()) << c.name;
    // For the array of sixteen elements, this shows that the nested [11] at its end was skipped
    // too, although the length was already wrong at the fourteenth element.
    EXPECT_EQ(cursor.read_string(), std::optional<std::string_view>("after")) << c.name;
    EXPECT_FALSE(cursor.next_item()) << c.name;
    EXPECT_TRUE(cursor.finish()) << c.name;
  }
}

TEST(RecordReadersOnText, AFaultOfTheTextIsASyntaxError) {
  // A syntax error carries an empty field, even when the fault lies inside a named member.
  const RecordError syntax{Kind::Syntax, ""};
  // A bare cursor is used because read_both expects text that parses. There is no finish check
  // either, so only the returned error is compared.
  auto product = [](std::string_view text) {
    json::Cursor cursor(text);
    return read_repository_product(cursor);
  };
  auto source = [](std::string_view text) {
    json::Cursor cursor(text);
    return read_product_source(cursor);
  };
  EXPECT_EQ(product(R"({"id":"qovault","name":)"), RecordResult<RepositoryProduct>(fail(syntax)));
  // In a raw string the backslash stays in the JSON, so the reader meets the escape itself and not
  // a character.
  EXPECT_EQ(product(R"({"id":"\ud800"})"), RecordResult<RepositoryProduct>(fail(syntax))) << "a lone surrogate";
  // An ordinary literal is used here because \xff has to become one real byte, which a raw string
  // would leave as four characters.
  EXPECT_EQ(product("{\"id\":\"\xff\"}"), RecordResult<RepositoryProduct>(fail(syntax))) << "invalid UTF-8";
  EXPECT_EQ(product(R"({"id":"a",})"), RecordResult<RepositoryProduct>(fail(syntax)));
  EXPECT_EQ(product(R"(})"), RecordResult<RepositoryProduct>(fail(syntax)));
  // Even after a fault of the record's shape the rest is still checked.
  EXPECT_EQ(product(R"({"id":"a","id":"b","x":[1,}])"), RecordResult<RepositoryProduct>(fail(syntax)));
  // The number is well formed but too large for a double. Because order is a member the product
  // reads, this is reported as a syntax error and not as InvalidType or InvalidValue.
  EXPECT_EQ(product(R"({"id":"a","order":1e999})"), RecordResult<RepositoryProduct>(fail(syntax)));

  // An ignored member of a product is only checked for syntax; every member of
  // a source counts as read, also one that its kind ignores.
  EXPECT_TRUE(product(product_object(R"(,"x":[1e999,{"y":-1e999}])")).has_value());
  // The tag is unknown and x is ignored, yet the number nested in it still fails the source. The
  // same number in an ignored member of a product passes.
  EXPECT_EQ(source(R"({"type":"ftp","x":[1e999]})"), RecordResult<ProductSource>(fail(syntax)));
  EXPECT_EQ(source(R"(["qorvel-channel","i",1e999])"), RecordResult<ProductSource>(fail(syntax)));
  EXPECT_EQ(source(R"({"type":"qorvel-channel","index":"i","catalog":1e400})"),
            RecordResult<ProductSource>(fail(syntax)));
  // A number that fits a double passes the range check, and the channel then ignores catalog
  // although it is not a string.
  EXPECT_EQ(source(R"({"type":"qorvel-channel","index":"i","catalog":1e300})"),
            RecordResult<ProductSource>(QorvelChannel{"i"}));
  // The range check ends with the source.
  std::string later = product_object(R"(,"x":1e999)");
  // The source member comes before x in this text, so a stricter range check left switched on
  // after the source would reject the product here.
  EXPECT_TRUE(product(later).has_value());

  // The nesting limit is the cursor's.
  json::Cursor shallow(R"({"en":"a","ar":"b","x":[[[]]]})", {.max_depth = 3});
  // The object is level 1 and the three nested arrays in x are levels 2 to 4. A limit of 3
  // therefore fails, although x is an unknown member whose content is not used.
  EXPECT_EQ(read_localized(shallow), RecordResult<Localized>(fail(syntax)));
  json::Cursor enough(R"({"en":"a","ar":"b","x":[[[]]]})", {.max_depth = 4});
  EXPECT_EQ(read_localized(enough), RecordResult<Localized>(Localized{"a", "b"}));
}

TEST(RecordReadersOnText, TheShapeOfARecordIsCheckedBeforeItsFields) {
  // A known member named twice in text wins over the kinds of the values.
  EXPECT_EQ(read_product_text(R"({"id":5,"name":[],"id":"x"})"),
            RecordResult<RepositoryProduct>(fail(RecordError{Kind::DuplicateField, "id"})));
  // Read as parsed, the later id counts and the next field is reported.
  EXPECT_EQ(read_product_text(R"({"id":5,"name":[],"id":"x"})", Origin::Parsed),
            RecordResult<RepositoryProduct>(fail(RecordError{Kind::InvalidType, "name"})));
  // An array past the last field wins over a wrong first element.
  EXPECT_EQ(read_product_text(R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14])"),
            RecordResult<RepositoryProduct>(fail(RecordError{Kind::InvalidLength, ""})));
  // Among a kind's members, the one whose repeat comes first.
  EXPECT_EQ(read_source_text(R"({"type":"doruzoz-catalog","catalog":"a","index":"b","catalog":"c","index":"d"})"),
            RecordResult<ProductSource>(fail(RecordError{Kind::DuplicateField, "catalog"})));
  // Here index repeats before catalog does, so the answer follows the text and not a fixed field
  // order. The tag comes only after that repeat, so the reader has to remember repeats until it
  // knows which members the kind reads.
  EXPECT_EQ(read_source_text(R"({"index":"b","catalog":"a","index":"d","type":"doruzoz-catalog","catalog":"c"})"),
            RecordResult<ProductSource>(fail(RecordError{Kind::DuplicateField, "index"})));
  // The repeated tag is reported ahead of the wrong kinds of catalog and index, although both of
  // those stand earlier in the text. The two tags differ, and neither is used to pick a kind.
  EXPECT_EQ(read_source_text(R"({"type":"doruzoz-catalog","catalog":1,"index":2,"type":"x"})"),
            RecordResult<ProductSource>(fail(RecordError{Kind::DuplicateField, "type"})));
  // A repeat that the kind does not read is no fault.
  EXPECT_EQ(read_source_text(R"({"type":"qorvel-channel","catalog":1,"index":"i","catalog":2})"),
            RecordResult<ProductSource>(QorvelChannel{"i"}));
}

// Fills every written field with a value that differs from a fresh product, and leaves repo_id,
// icon_file and no_longer_listed alone. The round trip depends on that: those three are not
// written, so setting them here would make the product read back unequal.
RepositoryProduct sample_product() {
  RepositoryProduct p;
  p.id = "qo-notes";
  // The quote and the backslash must be escaped in JSON, while the slash may stand as it is; the
  // writer test expects it unescaped.
  p.name = "Notes \"quoted\" \\ back/slash";
  p.display_name = "tab\there\nline\x01\x1f\x7f é";
  p.app_id = "com.qorvel.notes";
  p.category = {"Office", "مكتب"};
  p.tagline = {"\b\f\r", "ملاحظات"};
  // The largest unsigned 64-bit value. A reader or writer that went through a double would round
  // it, so the exact digits would not survive.
  p.icon = {"https://dl.example/n.png", "ff00", 18446744073709551615ull};
  p.page = {"https://q.example/notes", "https://q.example/ar/notes"};
  p.status = "planned";
  p.stage = "alpha";
  p.order = -12;
  p.source = DoruzozCatalog{"https://dl.example/channel/beta/index.json", "https://dl.example/catalog.json"};
  p.listed = false;
  return p;
}

TEST(RepositoryProductWriter, WritesTheExactCompactForm) {
  RepositoryProduct p = sample_product();
  // These three fields get values that would be easy to spot in the output, so the exact
  // comparison also proves that none of them is written.
  p.repo_id = "never-written";
  p.icon_file = "/cache/icon";
  p.no_longer_listed = true;
  EXPECT_EQ(repository_product_json(p),
            R"({"id":"qo-notes","name":"Notes \"quoted\" \\ back/slash",)"
            R"("display_name":"tab\there\nline\u0001\u001f)" "\x7f" R"( é","app_id":"com.qorvel.notes",)"
            R"("category":{"en":"Office","ar":"مكتب"},"tagline":{"en":"\b\f\r","ar":"ملاحظات"},)"
            R"("icon":{"url":"https://dl.example/n.png","sha256":"ff00","size":18446744073709551615},)"
            R"("page":{"en":"https://q.example/notes","ar":"https://q.example/ar/notes"},)"
            R"("status":"planned","stage":"alpha","order":-12,)"
            R"("source":{"type":"doruzoz-catalog","index":"https://dl.example/channel/beta/index.json",)"
            R"("catalog":"https://dl.example/catalog.json"},"listed":false})");

  p.source = QorvelChannel{"i"};
  // The searched text runs on into "listed", so it also proves that a channel is written with no
  // catalog member after its index.
  EXPECT_NE(repository_product_json(p).find(R"("source":{"type":"qorvel-channel","index":"i"},"listed")"),
            std::string::npos);
  p.source = Unsupported{};
  // An unsupported source is written with its tag alone. The reader has no special case to rely on
  // for that word: as an unknown tag it gives Unsupported again. The tag first read, such as
  // "ftp", is therefore not kept across a write.
  EXPECT_NE(repository_product_json(p).find(R"("source":{"type":"Unsupported"},"listed")"), std::string::npos);
}

TEST(RepositoryProductWriter, WrittenProductReadsBackEqual) {
  // Goes through each kind of source, since each writes a different set of members.
  for (const ProductSource& source : {ProductSource(QorvelChannel{"i"}), ProductSource(DoruzozCatalog{"i", "c"}),
                                      ProductSource(Unsupported{})}) {
    RepositoryProduct p = sample_product();
    p.source = source;
    // Reads with the default Origin::Text, so a writer that repeated a known member would fail
    // here, and both readers are checked against the written text.
    auto back = read_product_text(repository_product_json(p));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, p);
  }
}

TEST(RepositoryProductEquality, ComparesEveryFieldIncludingTheInMemoryOnes) {
  const RepositoryProduct base = sample_product();
  // Each call edits a new copy of the base, so a comparison sees one edit only and changes do not
  // add up from line to line.
  auto changed = [&](auto edit) {
    RepositoryProduct p = base;
    edit(p);
    return p;
  };
  // Without this check, an equality that always answered false would pass all the comparisons
  // below.
  EXPECT_EQ(base, RepositoryProduct(base));
  EXPECT_NE(base, changed([](auto& p) { p.repo_id = "qorvel"; }));
  EXPECT_NE(base, changed([](auto& p) { p.icon_file = ""; })) << "an empty file name is not none";
  EXPECT_NE(base, changed([](auto& p) { p.no_longer_listed = true; }));
  EXPECT_NE(base, changed([](auto& p) { p.listed = true; }));
  EXPECT_NE(base, changed([](auto& p) { p.icon.size = 1; }));
  // Only the Arabic half of a nested name changes, so equality has to look inside the nested
  // records and not just at their English text.
  EXPECT_NE(base, changed([](auto& p) { p.page.ar = "x"; }));
  EXPECT_NE(base, changed([](auto& p) { p.source = DoruzozCatalog{"i", "other"}; }));
  EXPECT_NE(base, changed([](auto& p) { p.source = Unsupported{}; }));
  EXPECT_NE(base, changed([](auto& p) { p.order = 0; }));
}

}  // namespace
}  // namespace qo::core
