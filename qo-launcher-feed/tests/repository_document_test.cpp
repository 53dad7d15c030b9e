/*
 * Tests a repository document from signed bytes to checked products. Builders produce a valid
 * document, its JSON text and a matching configuration, and the load tests change one of them,
 * sign the text with generated keys and compare the error, which also shows the order of the
 * checks: configuration, then size, signature, form and content. Further tests call the content
 * rules, key, address, icon and endpoint functions directly. The last one reads stored documents
 * in object and array form.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/stored_file.h"
#include "core/unicode_text.h"
#include "qo-launcher-feed/repositories.h"
#include "qo_build_config.h"
#include "testing/test_signer.h"

namespace qo::feed {
namespace {

using testing::TestSigner;

constexpr std::int64_t kNow = 1'750'000'000;
constexpr auto kPass = kCheckPassed;

// Lets tables mix errors with the pass value, since both are then plain bytes.
std::uint8_t code(FeedError e) { return check_byte(e); }

RepositoryProduct valid_product(std::string id) {
  RepositoryProduct p;
  p.id = id;
  p.name = "Product " + id;
  // Built from the id because app ids must be unique within a document; two products made with
  // different ids never clash.
  p.app_id = "com.acme." + id;
  p.category = {"Tools", "أدوات"};
  p.tagline = {"Does things", "يفعل أشياء"};
  // A well-formed record only. The digest belongs to no real file, and loading a document does not
  // fetch icons.
  p.icon = {"https://cdn.acme.example/" + id + ".svg", std::string(64, 'a'), 100};
  p.page = {"https://acme.example/" + id, "https://acme.example/ar/" + id};
  p.status = "released";
  p.stage = "beta";
  p.order = 1;
  p.source = core::QorvelChannel{"https://dl.acme.example/channel/beta/index.json"};
  return p;
}

RepositoryDocument valid_document() {
  RepositoryDocument d;
  d.schema = 1;
  d.id = "acme";
  d.name = {"Acme apps", "تطبيقات أكمي"};
  d.publisher = "Acme Ltd";
  // Inside both time limits: created a minute before the test clock and expiring a day after it.
  d.created = kNow - 60;
  d.expires = kNow + 86'400;
  d.products = {valid_product("alpha"), valid_product("beta")};
  return d;
}

// The document as its publisher writes it; `pad` adds an ignored member.
std::string document_json(const RepositoryDocument& d, std::string_view pad = {}) {
  // The text has no spaces between tokens, and later tests rely on that: they cut and replace
  // exact pieces such as the schema member.
  json::Writer w;
  w.begin_object();
  w.key("schema").value(static_cast<std::uint64_t>(d.schema));
  w.key("id").value(d.id);
  w.key("name").begin_object().key("en").value(d.name.en).key("ar").value(d.name.ar).end_object();
  w.key("publisher").value(d.publisher);
  w.key("created").value(d.created);
  w.key("expires").value(d.expires);
  w.key("products").begin_array();
  for (const auto& p : d.products) core::write_repository_product(w, p);
  w.end_array();
  // Adds an unknown member whose length the caller picks, to bring a document to an exact size
  // without changing its meaning.
  if (!pad.empty()) w.key("padding").value(pad);
  w.end_object();
  return w.take();
}

// The default id equals the document's. With another id the loader refuses the document, and with
// an empty one it takes the document's id.
RepositoryConfig config_for(const TestSigner& signer, std::string id = "acme") {
  RepositoryConfig c;
  c.id = std::move(id);
  c.name = {"Acme", "أكمي"};
  c.url = "https://repo.acme.example/acme.json";
  c.public_key = signer.public_key_base64();
  c.enabled = true;
  return c;
}

class RepositoryDocumentLoad : public ::testing::Test {
 protected:
  // The key the configurations trust. The second signer stands for a stranger's key. Both are
  // generated anew for each test, as GoogleTest builds a new fixture object every time.
  TestSigner signer_ = TestSigner::generate(TestSigner::Algorithm::Ed25519);
  TestSigner other_ = TestSigner::generate(TestSigner::Algorithm::Ed25519);
};

TEST_F(RepositoryDocumentLoad, SignedDocumentLoadsWithItsRepositoryIds) {
  const std::string body = document_json(valid_document());
  auto loaded = load_repository_document(body, signer_.sign_document(body), config_for(signer_), false, kNow);
  ASSERT_TRUE(loaded.has_value()) << int(check_byte(loaded.error()));
  EXPECT_EQ(loaded->trust, SignatureTrust::Signed);
  RepositoryDocument expected = valid_document();
  // The text carries no repository id in its products; the loader fills it in. The expected
  // document therefore needs it added before the comparison.
  for (auto& p : expected.products) p.repo_id = "acme";
  EXPECT_EQ(loaded->document, expected);

  // A configuration without an id takes the document's.
  auto any_id = load_repository_document(body, signer_.sign_document(body), config_for(signer_, ""), false, kNow);
  ASSERT_TRUE(any_id.has_value());
  EXPECT_EQ(any_id->document.products[1].repo_id, "acme");
}

TEST_F(RepositoryDocumentLoad, RefusesEverySignatureProblem) {
  const std::string body = document_json(valid_document());
  const std::string sig = signer_.sign_document(body);
  std::string tampered = body;
  // Changes one letter inside a string, so the text keeps its length and stays valid JSON. Only
  // the signature check can notice.
  tampered[tampered.find("Acme Ltd")] = 'a';
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> sig;
    // Admits a document without a signature. It does not excuse a bad one: tampered and garbage
    // rows still expect BadSignature with this set.
    bool admit;
    Expected<SignatureTrust, FeedError> expected;
  };
  // Spaces after the signature are harmless up to the limit, and one byte more is TooLarge. The
  // row with the right key under another key id shows that the id is checked as well, not just the
  // mathematics. A good signature counts as Signed even where unsigned ones are admitted.
  const Case cases[] = {
      {"signed", body, sig, false, SignatureTrust::Signed},
      {"signed and admitted", body, sig, true, SignatureTrust::Signed},
      {"tampered body", tampered, sig, false, fail(FeedError::BadSignature)},
      {"tampered body, admitted", tampered, sig, true, fail(FeedError::BadSignature)},
      {"another key", body, other_.sign_document(body), false, fail(FeedError::BadSignature)},
      {"right key under another key id", body, signer_.sign_document_as(body, other_.key_id()), false,
       fail(FeedError::BadSignature)},
      {"garbage signature", body, std::string("{}"), true, fail(FeedError::BadSignature)},
      {"unsigned", body, std::nullopt, false, fail(FeedError::Unsigned)},
      {"unsigned and admitted", body, std::nullopt, true, SignatureTrust::UnsignedTest},
      {"signature over its limit", body, sig + std::string(kMaxRepositorySignature + 1 - sig.size(), ' '), false,
       fail(FeedError::TooLarge)},
      {"signature at its limit", body, sig + std::string(kMaxRepositorySignature - sig.size(), ' '), false,
       SignatureTrust::Signed},
  };
  for (const auto& c : cases) {
    // A view into the case's own string, which outlives the call. A missing signature stays
    // missing and does not become an empty one.
    auto sig_view = c.sig ? std::optional<std::string_view>(*c.sig) : std::nullopt;
    auto loaded = load_repository_document(c.body, sig_view, config_for(signer_), c.admit, kNow);
    // Compares success first, so that each branch below reads a value or an error that both sides
    // have.
    ASSERT_EQ(loaded.has_value(), c.expected.has_value()) << c.name;
    if (loaded) {
      EXPECT_EQ(loaded->trust, *c.expected) << c.name;
    } else {
      EXPECT_EQ(loaded.error(), c.expected.error()) << c.name;
    }
  }
}

TEST_F(RepositoryDocumentLoad, BodyLimitIsCheckedBeforeAnythingElseOfTheBody) {
  const std::string overhead = document_json(valid_document(), "x");
  // The measured text already holds one padding character, hence the extra one: the total is
  // overhead - 1 + pad, which is exactly the limit. The assertion below confirms it.
  const std::size_t pad = kMaxRepositoryDocument - overhead.size() + 1;
  const std::string exact = document_json(valid_document(), std::string(pad, 'x'));
  ASSERT_EQ(exact.size(), kMaxRepositoryDocument);
  auto at_limit = load_repository_document(exact, signer_.sign_document(exact), config_for(signer_), false, kNow);
  EXPECT_TRUE(at_limit.has_value());

  // Signed correctly, so neither signature nor form can be blamed before size: TooLarge must come
  // first.
  const std::string over(kMaxRepositoryDocument + 1, '!');  // not even JSON
  auto too_large = load_repository_document(over, signer_.sign_document(over), config_for(signer_), false, kNow);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error(), FeedError::TooLarge);
}

TEST_F(RepositoryDocumentLoad, ChecksTheConfigurationBeforeTheBody) {
  // Unreadable on purpose. Any other error proves that the loader stopped at the configuration,
  // and Unreadable proves that the configuration was accepted.
  const std::string junk = "not a document";
  std::string builtin = std::string(build::kBuiltinVerifyKey);
  std::string one_off = builtin;
  // Picks a letter that differs from the one there, so the key keeps its length and alphabet and
  // only an exact comparison can tell it apart.
  one_off[10] = one_off[10] == 'A' ? 'B' : 'A';

  auto core_config = [&](std::string id, std::string key) {
    // Starts from the official entry so that the address and core mark are right, leaving id and
    // key as the only things under test.
    RepositoryConfig c = official_repository();
    c.id = std::move(id);
    c.public_key = std::move(key);
    return c;
  };
  RepositoryConfig bad_url = config_for(signer_);
  bad_url.url = "http://repo.acme.example/acme.json";
  RepositoryConfig p256_key = config_for(signer_);
  // A valid key of the wrong kind: user repositories must use Ed25519.
  p256_key.public_key = TestSigner::generate(TestSigner::Algorithm::P256).public_key_base64();

  struct Case {
    std::string name;
    RepositoryConfig config;
    FeedError error;
  };
  const Case cases[] = {
      {"plain-http address", bad_url, FeedError::InvalidAddress},
      {"core key differs by one character", core_config("qorvel", one_off), FeedError::InvalidRelease},
      {"core entry under another id", core_config("acme", builtin), FeedError::InvalidRelease},
      {"user entry with a P-256 key", p256_key, FeedError::InvalidRelease},
      // Everything about the configuration is right: now the body speaks.
      {"good core configuration", core_config("qorvel", builtin), FeedError::Unreadable},
      {"good user configuration", config_for(signer_), FeedError::Unreadable},
  };
  for (const auto& c : cases) {
    // No signature, but admitted, so a missing signature cannot hide the error being looked for.
    auto loaded = load_repository_document(junk, std::nullopt, c.config, true, kNow);
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_EQ(loaded.error(), c.error) << c.name;
  }
}

TEST_F(RepositoryDocumentLoad, OfficialDocumentVerifiesWithTheBuiltInKey) {
  auto builtin = TestSigner::builtin();
  // Only builds that hold the matching private key can sign as the official repository. Others
  // skip, since there is nothing to verify with.
  if (!builtin) GTEST_SKIP() << "this build trusts a key whose private half it does not have";
  RepositoryDocument doc = valid_document();
  // The document must carry the official id too, or the id check would refuse it after a good
  // signature.
  doc.id = "qorvel";
  const std::string body = document_json(doc);
  auto loaded = load_repository_document(body, builtin->sign_document(body), official_repository(), false, kNow);
  ASSERT_TRUE(loaded.has_value()) << int(check_byte(loaded.error()));
  EXPECT_EQ(loaded->trust, SignatureTrust::Signed);
  EXPECT_EQ(loaded->document.products[0].repo_id, "qorvel");
  // The user's Ed25519 signature is no good for the official repository.
  auto foreign = load_repository_document(body, signer_.sign_document(body), official_repository(), false, kNow);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error(), FeedError::BadSignature);
}

TEST_F(RepositoryDocumentLoad, DocumentIdMustMatchTheConfiguration) {
  const std::string body = document_json(valid_document());
  auto loaded = load_repository_document(body, signer_.sign_document(body), config_for(signer_, "other"), false, kNow);
  ASSERT_FALSE(loaded.has_value());
  // Signature and content are good; only the configured id "other" disagrees with "acme".
  // Otherwise one publisher's document could be taken for another repository.
  EXPECT_EQ(loaded.error(), FeedError::InvalidRelease);
}

TEST_F(RepositoryDocumentLoad, UnreadableDocumentsAreError5) {
  const std::string good = document_json(valid_document());
  // The first "[{" opens the product list and the last bracket closes it. The added one keeps that
  // closing bracket in the piece.
  const std::string products = good.substr(good.find("[{"), good.rfind(']') - good.find("[{") + 1);
  // The array form is seven values in a fixed order: schema, id, name, publisher, created,
  // expires, products. The rows with six and eight values are cut from this text.
  const std::string array7 = R"([1,"acme",{"en":"A","ar":"ب"},"Acme",)" + std::to_string(kNow - 1) + "," +
                             std::to_string(kNow + 100) + "," + products + "]";
  struct Case {
    std::string name;
    std::string body;
    bool readable;
  };
  auto replace = [&](std::string from, std::string to) {
    std::string s = good;
    // Replaces the first match only. If the text is not found, the standard library throws, so a
    // pattern that no longer fits the writer's output fails instead of testing an unchanged
    // document.
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // To give a member a bad value, a row writes the bad one and hands the old value to an unknown
  // name such as old_created, which is ignored. The number rows sit just past their types:
  // 4294967296 is one more than 32 unsigned bits hold, and 9223372036854775808 one more than a
  // signed 64-bit integer. Known names may appear once, unknown ones repeatedly.
  const Case cases[] = {
      {"the object form", good, true},
      {"the array form", array7, true},
      {"surrounding white space", " \n" + good + "\t ", true},
      {"unknown members, even repeated", replace(R"("schema":1)", R"("x":[1,{}],"x":null,"schema":1)"), true},
      {"array of six", array7.substr(0, array7.rfind(",[{")) + "]", false},
      {"array of eight", array7.substr(0, array7.size() - 1) + ",1]", false},
      {"id named twice", replace(R"("schema":1)", R"("id":"acme","schema":1)"), false},
      {"schema missing", replace(R"("schema":1,)", ""), false},
      {"negative schema", replace(R"("schema":1)", R"("schema":-1)"), false},
      {"schema of 2^32", replace(R"("schema":1)", R"("schema":4294967296)"), false},
      {"schema as a fraction", replace(R"("schema":1)", R"("schema":1.0)"), false},
      {"created as a string", replace(R"("created":)", R"("created":"1","old_created":)"), false},
      {"created beyond int64", replace(R"("created":)", R"("created":9223372036854775808,"old_created":)"), false},
      {"publisher as null", replace(R"("publisher":"Acme Ltd")", R"("publisher":null)"), false},
      {"name without arabic", replace(R"(,"ar":"تطبيقات أكمي")", ""), false},
      {"a product missing its app_id", replace(R"("app_id":"com.acme.alpha",)", ""), false},
      {"products not a list", replace(R"("products":[)", R"("products":"none","old_products":[)"), false},
      // Ignored members are only checked for syntax; the members of a source
      // all count as read, as they are kept until its kind is known.
      {"a number beyond a double in an unknown member", replace(R"("schema":1)", R"("x":[-1e999],"schema":1)"),
       true},
      {"a number beyond a double in a product's unknown member",
       replace(R"("app_id":"com.acme.alpha")", R"("x":{"y":1e999},"app_id":"com.acme.alpha")"), true},
      {"a number beyond a double in a source's unknown member",
       replace(R"("type":"qorvel-channel")", R"("x":1e999,"type":"qorvel-channel")"), false},
      {"an order beyond a double", replace(R"("order":1)", R"("order":1e999)"), false},
      {"a product with a syntax fault", replace(R"("stage":"beta")", R"("stage":"beta",)"), false},
      {"trailing text", good + " x", false},
      {"byte order mark", "\xEF\xBB\xBF" + good, false},
  };
  for (const auto& c : cases) {
    auto loaded = load_repository_document(c.body, std::nullopt, config_for(signer_), true, kNow);
    if (c.readable) {
      EXPECT_TRUE(loaded.has_value()) << c.name << ": " << (loaded ? 0 : int(check_byte(loaded.error())));
    } else {
      ASSERT_FALSE(loaded.has_value()) << c.name;
      EXPECT_EQ(loaded.error(), FeedError::Unreadable) << c.name;
    }
  }

  // Nesting: 127 levels inside an ignored member read, 128 do not.
  auto nested = [&](int depth) {
    // The document's own object is the first level, so the brackets number one less: depth 127 is
    // 126 arrays inside the object.
    return replace(R"("schema":1)", R"("deep":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
                                        R"(,"schema":1)");
  };
  EXPECT_TRUE(load_repository_document(nested(127), std::nullopt, config_for(signer_), true, kNow).has_value());
  auto deep = load_repository_document(nested(128), std::nullopt, config_for(signer_), true, kNow);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), FeedError::Unreadable);
}

TEST_F(RepositoryDocumentLoad, EveryProductIsReadEvenPastTheProductLimit) {
  RepositoryDocument many = valid_document();
  many.products.clear();
  // 600 is over the limit of 512, yet each product is well formed, so the error comes from the
  // content rules and not from reading.
  for (int i = 0; i < 600; ++i) many.products.push_back(valid_product("p" + std::to_string(i)));
  std::string body = document_json(many);
  auto over = load_repository_document(body, std::nullopt, config_for(signer_), true, kNow);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), FeedError::InvalidRelease);

  // An unreadable product after the limit still makes the document unreadable.
  const std::string last = R"("app_id":"com.acme.p599",)";
  // Breaks the very last product, far past the limit. Unreadable instead of InvalidRelease shows
  // that the whole list is read before its length is judged.
  body.replace(body.find(last), last.size(), "");
  auto unreadable = load_repository_document(body, std::nullopt, config_for(signer_), true, kNow);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error(), FeedError::Unreadable);

  // Cuts the list to exactly the limit, which must load with no product dropped.
  many.products.resize(kMaxRepositoryProducts);
  body = document_json(many);
  auto exactly = load_repository_document(body, std::nullopt, config_for(signer_), true, kNow);
  ASSERT_TRUE(exactly.has_value()) << int(check_byte(exactly.error()));
  EXPECT_EQ(exactly->document.products.size(), kMaxRepositoryProducts);
}

TEST(ValidateRepositoryDocument, AppliesTheRulesInOrder) {
  struct Case {
    std::string name;
    std::function<void(RepositoryDocument&)> edit;
    // An error's byte or the pass value, since the validator returns a byte and not an optional
    // error.
    std::uint8_t expected;
    // Last and with a default, so only the loopback row has to state it.
    bool admit = false;
  };
  auto product = [](std::size_t i, std::function<void(RepositoryProduct&)> f) {
    // Turns an edit of one product into an edit of the document. The index must be 0 or 1, as the
    // valid document has two products.
    return [i, f](RepositoryDocument& d) { f(d.products[i]); };
  };
  // Limits come in pairs, the last accepted value and the first refused: created 300 and 301
  // seconds ahead, names of 128 and 129 bytes, publishers of 256 and 257, taglines of 1024 and
  // 1025. Expiry counts from the very second it names. An address fault gives InvalidAddress,
  // other content faults InvalidRelease. An empty display name means none was given, but one of
  // blanks is refused.
  const Case cases[] = {
      {"valid", [](auto&) {}, kPass},
      {"schema 2", [](auto& d) { d.schema = 2; }, code(FeedError::UnsupportedSchema)},
      {"expires exactly now", [](auto& d) { d.expires = kNow; }, code(FeedError::Expired)},
      {"created 300 s ahead", [](auto& d) { d.created = kNow + 300; }, kPass},
      {"created 301 s ahead", [](auto& d) { d.created = kNow + 301; }, code(FeedError::FutureDated)},
      {"expired and created after expiry",
       [](auto& d) {
         // Breaks two rules at once: expired, and created after expiry. Expired must win, because
         // expiry is judged first.
         d.expires = kNow - 10;
         d.created = kNow;
       },
       code(FeedError::Expired)},
      {"created at expiry",
       [](auto& d) {
         // Both times are 100 seconds ahead, which is within the 300 allowed and not expired. What
         // remains is that created must lie before expiry, and being equal is not enough.
         d.created = kNow + 100;
         d.expires = kNow + 100;
       },
       code(FeedError::InvalidRelease)},
      {"negative created", [](auto& d) { d.created = -1; }, code(FeedError::InvalidRelease)},
      {"now + 300 saturates at the end of time",
       [](auto& d) {
         // With the clock at INT64_MAX - 100, adding 300 would overflow. The sum stops at
         // INT64_MAX instead, so a creation time of INT64_MAX - 1 still passes.
         d.created = INT64_MAX - 1;
         d.expires = INT64_MAX;
       },
       kPass},
      {"bad id", [](auto& d) { d.id = "Acme"; }, code(FeedError::InvalidRelease)},
      {"id of 65 bytes", [](auto& d) { d.id = std::string(65, 'a'); }, code(FeedError::InvalidRelease)},
      {"blank english name", [](auto& d) { d.name.en = " \u3000"; }, code(FeedError::InvalidRelease)},
      {"arabic name of 129 bytes", [](auto& d) { d.name.ar = std::string(129, 'a'); }, code(FeedError::InvalidRelease)},
      {"arabic name of 128 bytes", [](auto& d) { d.name.ar = std::string(128, 'a'); }, kPass},
      {"name with a C1 control", [](auto& d) { d.name.en = "Acme\u0085"; }, code(FeedError::InvalidRelease)},
      {"publisher of 256 bytes", [](auto& d) { d.publisher = std::string(256, 'p'); }, kPass},
      {"publisher of 257 bytes", [](auto& d) { d.publisher = std::string(257, 'p'); }, code(FeedError::InvalidRelease)},
      {"no products", [](auto& d) { d.products.clear(); }, kPass},
      {"513 products",
       [](auto& d) {
         d.products.clear();
         // Distinct ids and app ids, so the count alone can be at fault.
         for (int i = 0; i < 513; ++i) d.products.push_back(valid_product("p" + std::to_string(i)));
       },
       code(FeedError::InvalidRelease)},
      {"512 products",
       [](auto& d) {
         d.products.clear();
         for (int i = 0; i < 512; ++i) d.products.push_back(valid_product("p" + std::to_string(i)));
       },
       kPass},
      {"product id with a capital", product(1, [](auto& p) { p.id = "Beta"; }), code(FeedError::InvalidRelease)},
      {"repeated product id", product(1, [](auto& p) { p.id = "alpha"; }), code(FeedError::InvalidRelease)},
      {"repeated app id", product(1, [](auto& p) { p.app_id = "com.acme.alpha"; }), code(FeedError::InvalidRelease)},
      {"empty app id", product(0, [](auto& p) { p.app_id = ""; }), code(FeedError::InvalidRelease)},
      {"app id with a slash", product(0, [](auto& p) { p.app_id = "com/acme"; }), code(FeedError::InvalidRelease)},
      {"empty display name", product(0, [](auto& p) { p.display_name = ""; }), kPass},
      {"blank display name", product(0, [](auto& p) { p.display_name = "  "; }), code(FeedError::InvalidRelease)},
      {"tagline of 1024 bytes", product(0, [](auto& p) { p.tagline.ar = std::string(1024, 't'); }), kPass},
      {"tagline of 1025 bytes", product(0, [](auto& p) { p.tagline.ar = std::string(1025, 't'); }),
       code(FeedError::InvalidRelease)},
      {"blank status", product(0, [](auto& p) { p.status = ""; }), code(FeedError::InvalidRelease)},
      {"stage of 65 bytes", product(0, [](auto& p) { p.stage = std::string(65, 's'); }),
       code(FeedError::InvalidRelease)},
      {"icon of size 0", product(0, [](auto& p) { p.icon.size = 0; }), code(FeedError::InvalidRelease)},
      {"icon at its limit", product(0, [](auto& p) { p.icon.size = kMaxRepositoryIcon; }), kPass},
      {"icon over its limit", product(0, [](auto& p) { p.icon.size = kMaxRepositoryIcon + 1; }),
       code(FeedError::InvalidRelease)},
      {"upper-case icon digest", product(0, [](auto& p) { p.icon.sha256 = std::string(64, 'F'); }), kPass},
      {"icon digest of 63 digits", product(0, [](auto& p) { p.icon.sha256 = std::string(63, 'a'); }),
       code(FeedError::InvalidRelease)},
      {"icon ending in upper-case .SVG", product(0, [](auto& p) { p.icon.url = "https://cdn.acme.example/I.SVG"; }),
       kPass},
      {"icon ending in .png", product(0, [](auto& p) { p.icon.url = "https://cdn.acme.example/i.png"; }), kPass},
      {"icon ending in .jpg", product(0, [](auto& p) { p.icon.url = "https://cdn.acme.example/i.jpg"; }),
       code(FeedError::InvalidAddress)},
      {"arabic page over http", product(0, [](auto& p) { p.page.ar = "http://acme.example/ar"; }),
       code(FeedError::InvalidAddress)},
      {"loopback page over http, admitted", product(0, [](auto& p) { p.page.en = "http://localhost:8080/p"; }),
       kPass, true},
      {"loopback page over http", product(0, [](auto& p) { p.page.en = "http://localhost:8080/p"; }),
       code(FeedError::InvalidAddress)},
      {"catalogue with a bad catalog address",
       product(0, [](auto& p) { p.source = core::DoruzozCatalog{"https://dl.example/i.json", "https://u@dl.example/c"}; }),
       code(FeedError::InvalidAddress)},
      {"unsupported source has no address", product(0, [](auto& p) { p.source = core::Unsupported{}; }), kPass},
      {"bad channel index address",
       product(0, [](auto& p) { p.source = core::QorvelChannel{"https://dl.example/i.json?x"}; }),
       code(FeedError::InvalidAddress)},
      // Each product is checked whole before the next: the first one's bad
      // address wins over the second one's bad id.
      {"first product's fault comes first",
       [](auto& d) {
         // Both products are bad. The address error of the first shows that a product is checked
         // completely before the next one is begun.
         d.products[0].page.en = "ftp://acme.example/";
         d.products[1].id = "BAD";
       },
       code(FeedError::InvalidAddress)},
  };
  for (const auto& c : cases) {
    RepositoryDocument d = valid_document();
    c.edit(d);
    // Chosen by the case's name, so renaming that row puts it back on the ordinary clock, where
    // its creation time would lie far in the future.
    const std::int64_t now = c.name == "now + 300 saturates at the end of time" ? INT64_MAX - 100 : kNow;
    // Converted to int because GoogleTest would otherwise print the bytes as characters.
    EXPECT_EQ(int(validate_repository_document(d, c.admit, now)), int(c.expected)) << c.name;
  }
}

TEST(IsValidPublicKey, DecodesTheKeyAsAnEd25519Point) {
  auto b64 = [](std::string bytes) { return base64_encode(bytes); };
  // An Ed25519 key is the y coordinate in 32 bytes, lowest byte first. The top bit of the last
  // byte holds the sign of x, so 0x80 there sets the sign and leaves y alone.
  auto le_y = [](unsigned char low, unsigned char top) {
    std::string k(32, '\0');
    k[0] = static_cast<char>(low);
    k[31] = static_cast<char>(top);
    return k;
  };
  // The field prime itself. As a coordinate it equals 0, which is on the curve, so it is refused
  // only because y must be written in its reduced form.
  std::string p_bytes(32, '\xff');  // 2^255 - 19, little-endian
  p_bytes[0] = '\xed';
  p_bytes[31] = '\x7f';
  const std::string good = TestSigner::generate(TestSigner::Algorithm::Ed25519).public_key_base64();
  struct Case {
    std::string name;
    std::string text;
    bool valid;
  };
  // A 32-byte key is 44 Base64 characters with one "=" at the end. With y = 1, x is 0 and has no
  // negative, so the sign bit makes the encoding invalid. With y = 0 the curve needs x squared to
  // be -1, which has a root for this prime. Small order is no reason for refusal here; the
  // function asks only whether the bytes decode to a point.
  const Case cases[] = {
      {"generated key", good, true},
      {"y = 3 is on the curve", b64(le_y(3, 0)), true},
      {"y = 2 is not", b64(le_y(2, 0)), false},
      {"identity point (small order, still a point)", b64(le_y(1, 0)), true},
      {"x = 0 with the sign bit set", b64(le_y(1, 0x80)), false},
      {"y = 0 is on the curve", b64(le_y(0, 0)), true},
      {"y = p is not canonical", b64(p_bytes), false},
      {"P-256 key", TestSigner::generate(TestSigner::Algorithm::P256).public_key_base64(), false},
      {"43 characters", good.substr(0, 43), false},
      {"45 characters", good + "=", false},
      {"no padding", good.substr(0, 43) + "A", false},
      {"31 bytes", b64(std::string(31, '\x03')) + "A", false},
      {"not Base64", std::string(43, '*') + "=", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_public_key(c.text), c.valid) << c.name;
}

TEST(IsValidRepositoryUrl, AdmitsOnlyCleanHttpsAddresses) {
  struct Case {
    std::string url;
    // The two columns are the results without and with unsigned test content admitted. They differ
    // only for plain http to a loopback host.
    bool plain;
    bool admitted;
  };
  const Case cases[] = {
      {"https://repo.example/r.json", true, true},
      {"https://repo.example:8443/r.json", true, true},
      {"https://REPO.example/r.json", true, true},
      {"http://repo.example/r.json", false, false},
      {"http://localhost:8080/r.json", false, true},
      {"http://127.0.0.1/r.json", false, true},
      {"http://[::1]:9/r.json", false, true},
      {"http://127.0.0.2/r.json", false, false},
      {"ftp://repo.example/r.json", false, false},
      {"https://user@repo.example/r.json", false, false},
      {"https://:pw@repo.example/r.json", false, false},
      {"https://@repo.example/r.json", false, false},
      {"https://:@repo.example/r.json", false, false},
      {"http://@localhost/r.json", false, false},
      {"https://repo.example/r.json?x=1", false, false},
      {"https://repo.example/r.json?", false, false},
      {"https://repo.example/r.json#top", false, false},
      {"https://repo.example/a b", false, false},
      {"https://repo.example/a\tb", false, false},
      {" https://repo.example/r.json", false, false},
      {"https://repo.example/\\r.json", false, false},
      {"http://localhost\\@evil.example/", false, false},
      {"https://repo.example/\u00a0", false, false},
      {"https://repo.example/\u0085", false, false},
      {"https://repo.example/\x7f", false, false},
      {"https://repo.example/\xff", false, false},
      {"https://repo.example/" + std::string(2048 - 21, 'a'), true, true},
      {"https://repo.example/" + std::string(2049 - 21, 'a'), false, false},
      {"repo.example/r.json", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_repository_url(c.url, false), c.plain) << c.url;
    EXPECT_EQ(is_valid_repository_url(c.url, true), c.admitted) << c.url;
  }
}

TEST(IsValidRepositoryUrl, SharesItsCharacterRuleWithChannelBases) {
  std::vector<char32_t> code_points;
  // Every code point from 1 to U+00A0, which takes in both blocks of control characters, the space
  // and the no-break space.
  for (char32_t c = 1; c < 0xA1; ++c) code_points.push_back(c);
  // Beyond that range, Unicode spaces and line separators that must be refused, next to neighbours
  // that must pass, such as U+200B just after the run ending at U+200A.
  for (char32_t c : {0x1680, 0x2000, 0x2007, 0x200A, 0x200B, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF,
                     0x00E9, 0x0661}) {
    code_points.push_back(c);
  }
  // Encodes one code point in up to three bytes, enough for those listed. U+00A0 becomes C2 A0 and
  // U+3000 becomes E3 80 80.
  const auto utf8 = [](char32_t c) {
    std::string out;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
  };
  for (char32_t c : code_points) {
    // The character stands between two letters, so trimming at the ends could not hide it.
    const std::string text = "https://repo.example/a" + utf8(c) + "b";
    const bool plain = has_plain_address_characters(text);
    SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c));
    // States the rule a second time, independently of the tested function: controls, spaces, the
    // backslash, DEL and the C1 range are refused, and anything else in the list passes.
    EXPECT_EQ(plain, c > 0x20 && (c < 0x7F || c > 0x9F) && c != '\\' && c != 0xA0 && c != 0x1680 &&
                         !(c >= 0x2000 && c <= 0x200A) && c != 0x2028 && c != 0x2029 && c != 0x202F &&
                         c != 0x205F && c != 0x3000);
    // "#" and "?" start a fragment or a query, which both refuse for that reason.
    const bool query_or_fragment = c == '#' || c == '?';
    EXPECT_EQ(is_valid_repository_url(text, false), plain && !query_or_fragment);
    // The channel base check must agree with the repository check for each character, so a change
    // to only one of them fails here.
    EXPECT_EQ(check_channel_base_url(text).has_value(), plain && !query_or_fragment);
  }
}

TEST(VerifyDownloadBytes, ChecksLimitSizeDigestAndPngSignature) {
  const std::string png_magic = "\x89PNG\r\n\x1a\n";
  // Takes size and digest from the bytes themselves, so an icon record fits its data unless a case
  // spoils it afterwards.
  auto icon_for = [](const std::string& bytes, std::string url) {
    return RepositoryIcon{std::move(url), sha256_hex_of(bytes), bytes.size()};
  };
  const std::string full_png = png_magic + std::string(kMaxRepositoryIcon - png_magic.size(), 'x');
  // One byte too long, but with a record that matches. Only the limit can refuse it.
  const std::string over_png = full_png + "x";
  const std::string svg = "<svg/>";
  RepositoryIcon upper = icon_for(svg, "https://c.example/i.svg");
  // The cast matters: std::toupper is undefined for negative values, which a plain char can hold.
  for (char& ch : upper.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  RepositoryIcon wrong_size = icon_for(svg, "https://c.example/i.svg");
  // The digest still fits, so the error must come from the size comparison.
  wrong_size.size += 1;
  struct Case {
    std::string name;
    RepositoryIcon icon;
    std::string bytes;
    std::uint8_t expected;
  };
  // The two texts in the digest row are both 12 bytes, so the size agrees and only the digest can
  // fail. An address ending in .png, in either case, also needs the eight PNG signature bytes at
  // the start: seven are too few, and the eight alone are enough. For .svg the content is not
  // examined beyond size and digest.
  const Case cases[] = {
      {"png at the limit", icon_for(full_png, "https://c.example/i.png"), full_png, kPass},
      {"png one byte over", icon_for(over_png, "https://c.example/i.png"), over_png, code(FeedError::TooLarge)},
      {"svg", icon_for(svg, "https://c.example/i.svg"), svg, kPass},
      {"upper-case digest", upper, svg, kPass},
      {"size differs", wrong_size, svg, code(FeedError::SizeMismatch)},
      {"digest differs", icon_for("<svg>a</svg>", "https://c.example/i.svg"), "<svg>b</svg>",
       code(FeedError::DigestMismatch)},
      {"PNG address with other bytes", icon_for(svg, "https://c.example/I.PNG"), svg, code(FeedError::InvalidRelease)},
      {"PNG address with 7 bytes", icon_for(png_magic.substr(0, 7), "https://c.example/i.png"), png_magic.substr(0, 7),
       code(FeedError::InvalidRelease)},
      {"bare PNG signature", icon_for(png_magic, "https://c.example/i.png"), png_magic, kPass},
  };
  for (const auto& c : cases) EXPECT_EQ(int(verify_download_bytes(c.icon, c.bytes)), int(c.expected)) << c.name;
}

}  // namespace
}  // namespace qo::feed

namespace qo::feed {
namespace {

// The base is what stands before the last "/channel/" in the address. Without such a part it is
// the origin, with the host in lower case and the default port left out.
TEST(RepositoryEndpoints, BaseIsBeforeTheLastChannelSegmentOrTheOrigin) {
  struct Case {
    std::string url;
    bool admit;
    std::optional<std::string> base;  // none: error 8
  };
  // With two channel parts the later one is the cut, so the first stays in the base. An index
  // address can pass for usable and still give a base that is none, which is why the result is
  // checked too. In the last row the host itself is called channel, and the match begins inside
  // the double slash.
  const Case cases[] = {
      {"https://dl.acme.example/apps/channel/beta/index.json", false, "https://dl.acme.example/apps"},
      {"https://dl.acme.example/channel/a/channel/beta/index.json", false, "https://dl.acme.example/channel/a"},
      {"https://DL.acme.example:8443/index.json", false, "https://dl.acme.example:8443"},
      {"https://dl.acme.example:443/feeds/index.json", false, "https://dl.acme.example"},
      {"https://dl.acme.example", false, "https://dl.acme.example"},
      {"http://127.0.0.1:8080/channel/beta/index.json", true, "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/channel/beta/index.json", false, std::nullopt},
      {"https://dl.acme.example/index.json?x", false, std::nullopt},
      // A base that is no address: the empty user-info is refused, and a cut
      // inside the "//" leaves "https:/".
      {"https://@dl.acme.example/channel/beta/index.json", false, std::nullopt},
      {"https://@dl.acme.example/index.json", false, std::nullopt},
      {"https://channel/beta/index.json", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = repository_endpoints(c.url, c.admit);
    if (!c.base) {
      ASSERT_FALSE(e.has_value()) << c.url;
      EXPECT_EQ(e.error(), FeedError::InvalidAddress) << c.url;
      // A refused address has no endpoints to look at.
      continue;
    }
    ASSERT_TRUE(e.has_value()) << c.url;
    EXPECT_EQ(e->base_url, *c.base) << c.url;
    // The index address is kept exactly as given, even where the base has its host lowered or its
    // port dropped. The signature is always that address with .sig added.
    EXPECT_EQ(e->index_url, c.url) << c.url;
    EXPECT_EQ(e->signature_url, c.url + ".sig") << c.url;
  }
}

}  // namespace
}  // namespace qo::feed

namespace qo::feed {
namespace {

std::string repository_fixture(std::string_view name) {
  auto bytes = files::read_file_limited(std::string(QO_SOURCE_ROOT "/testdata/feed/") + std::string(name), 1 << 20);
  // A missing file turns into empty text, which the loader then reports, so the printed error byte
  // is the thing to look at.
  return bytes ? std::move(*bytes) : std::string();
}

TEST(RepositoryDocumentFixtures, ReadInBothForms) {
  // Its own fixed clock, 20,000,000 seconds later than the one above, for the times stored in the
  // files.
  constexpr std::int64_t kFixtureNow = 1'770'000'000;
  // No id is set, so the loader takes the one in each document and both files can share this
  // configuration.
  RepositoryConfig config;
  config.url = "https://repo.acme.example/acme.json";
  // Signs nothing. It is needed because the loader checks the key before the body, even for an
  // unsigned document that is admitted.
  config.public_key = TestSigner::generate(TestSigner::Algorithm::Ed25519).public_key_base64();

  auto object = load_repository_document(repository_fixture("repository.json"), std::nullopt, config, true,
                                         kFixtureNow);
  ASSERT_TRUE(object.has_value()) << int(check_byte(object.error()));
  // Refers into the loaded result, which must stay alive until the last comparison below.
  const auto& products = object->document.products;
  ASSERT_EQ(products.size(), 3u);
  EXPECT_EQ(products[0].source, core::ProductSource(core::QorvelChannel{"https://dl.acme.example/channel/beta/index.json"}));
  EXPECT_EQ(products[1].source, core::ProductSource(core::DoruzozCatalog{
                                    "https://dl2.acme.example/channel/stable/index.json",
                                    "https://dl2.acme.example/catalog.json"}));
  EXPECT_FALSE(products[1].listed);
  // A source of an unsupported kind does not make the document unreadable; the product is kept
  // with a source that has no address.
  EXPECT_EQ(products[2].source, core::ProductSource(core::Unsupported{}));

  auto array = load_repository_document(repository_fixture("repository-array-form.json"), std::nullopt, config, true,
                                        kFixtureNow);
  ASSERT_TRUE(array.has_value()) << int(check_byte(array.error()));
  ASSERT_EQ(array->document.products.size(), 1u);
  // The array file holds one product, the same as the first here except for two points: it has no
  // display name and its icon digest is in lower case. Adjusting a copy lets all the other fields
  // be compared at once.
  RepositoryProduct draw = products[0];
  draw.display_name = "";
  draw.icon.sha256 = core::ascii_lower(draw.icon.sha256);
  EXPECT_EQ(array->document.products[0], draw);
}

}  // namespace
}  // namespace qo::feed
