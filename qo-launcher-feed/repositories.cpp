/*
 * Keeps the list of configured repositories in order, loads the documents they publish and merges
 * their products into one list. load_repository_document checks the configuration, verifies any
 * signature over the raw bytes, and only then parses and validates the document and stamps its id
 * on the products. merge_repository_products combines the products of several repositories, the
 * earlier repository winning. The validators return a byte that is kCheckPassed or a FeedError
 * code, which the loader casts back. The clock and the admission of unsigned documents come from
 * the caller.
 */
#include "qo-launcher-feed/repositories.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <openssl/bn.h>

#include <cstring>
#include <memory>
#include <span>

#include "base/encoding.h"
#include "base/json.h"
#include "base/sha256.h"
#include "core/code_points.h"
#include "core/unicode_text.h"
#include "qo-launcher-feed/index_times.h"
#include "qo-launcher-feed/product_id.h"
#include "qo-launcher-feed/read_error.h"
#include "qo-launcher-feed/signature.h"
#include "qo-launcher-feed/url.h"
#include "qo_build_config.h"

namespace qo::feed {

namespace {

struct StatusLabel {
  std::string_view en;
  std::string_view ar;
};

// Indexed by the numeric value of RepositoryStatus, so the rows must follow the order of that
// enumeration.
constexpr std::array<StatusLabel, 7> kStatusLabels = {{
    {"OK", "محدّث"},
    {"Offline (cached)", "غير متصل (نسخة محفوظة)"},
    {"Signature not valid", "التوقيع غير صالح"},
    {"Expired", "منتهي الصلاحية"},
    {"Not supported by this Qorvel Launcher version", "غير مدعوم في هذا الإصدار من Qorvel Launcher"},
    {"Offline", "غير متصل"},
    {"Disabled", "معطّل"},
}};

bool wants_arabic(std::string_view language) { return language.size() >= 2 && language.starts_with("ar"); }

// Overwrites only the members that are fixed for the official entry; its name and status stay as
// the caller left them.
void make_official(RepositoryConfig& entry) {
  entry.id = kOfficialRepositoryId;
  entry.url = kOfficialRepositoryUrl;
  entry.public_key = build::kBuiltinVerifyKey;
  entry.enabled = true;
  entry.core = true;
}

}  // namespace

bool is_valid_repository_id(std::string_view id) { return is_valid_product_id(id); }

RepositoryConfig official_repository() {
  RepositoryConfig entry;
  entry.name = {"Qorvel repository", "مستودع Qorvel"};
  make_official(entry);
  entry.status = RepositoryStatus::Offline;
  return entry;
}

namespace {

// Whether `normalize_repositories` would keep `list` as it is, found without
// allocating: the window asks every frame.
bool already_normal(std::span<const RepositoryConfig> list) {
  // The extra place is for the official entry, which must be in front. An empty list lacks it and
  // so is not normal.
  if (list.empty() || list.size() > kMaxUserRepositories + 1) return false;
  const RepositoryConfig& first = list.front();
  if (first.id != kOfficialRepositoryId || first.url != kOfficialRepositoryUrl ||
      first.public_key != build::kBuiltinVerifyKey || !first.enabled || !first.core) {
    return false;
  }
  for (std::size_t i = 1; i < list.size(); ++i) {
    const RepositoryConfig& entry = list[i];
    if (entry.core || entry.id == kOfficialRepositoryId || !is_valid_repository_id(entry.id) ||
        entry.url == kOfficialRepositoryUrl) {
      return false;
    }
    // Starts at 1 because the official id and address were ruled out above. Comparing pairs avoids
    // building sets, and the size test at the top bounds the cost.
    for (std::size_t j = 1; j < i; ++j) {
      if (list[j].id == entry.id || list[j].url == entry.url) return false;
    }
  }
  return true;
}

}  // namespace

// Puts the official entry first and keeps user entries in their old order, the first holder of an
// id or address winning. A second run changes nothing, which is why the early return is possible.
// A rule changed here must change in already_normal too, or the two would disagree about which
// lists need rebuilding.
void normalize_repositories(std::vector<RepositoryConfig>& list) {
  if (already_normal(list)) return;
  auto found = std::find_if(list.begin(), list.end(), [](const RepositoryConfig& e) {
    return e.id == kOfficialRepositoryId && e.url == kOfficialRepositoryUrl;
  });
  // Copied rather than moved, because the loop below still reads the entries of the list, this one
  // included.
  RepositoryConfig official = found != list.end() ? *found : official_repository();
  // Applied to a stored entry as well, so an edited key or a cleared enabled flag does not
  // survive.
  make_official(official);

  std::unordered_set<std::string> ids = {std::string(kOfficialRepositoryId)};
  std::unordered_set<std::string> urls = {std::string(kOfficialRepositoryUrl)};
  std::vector<RepositoryConfig> kept;
  kept.push_back(std::move(official));
  for (auto& entry : list) {
    // The official entry is already counted in kept, so this stops after kMaxUserRepositories user
    // entries.
    if (kept.size() > kMaxUserRepositories) break;
    if (entry.core || entry.id == kOfficialRepositoryId || !is_valid_repository_id(entry.id)) continue;
    // Each set takes its text as soon as that text passes, so an entry dropped
    // for its address still claims its id.
    if (!ids.insert(entry.id).second) continue;
    // The set starts with the official address, so a user entry that repeats it under another id
    // is dropped here.
    if (!urls.insert(entry.url).second) continue;
    kept.push_back(std::move(entry));
  }
  list = std::move(kept);
}

std::string_view repository_status_label(RepositoryStatus status, std::string_view language) {
  const auto index = static_cast<std::size_t>(status);
  if (index >= kStatusLabels.size()) return {};
  return wants_arabic(language) ? kStatusLabels[index].ar : kStatusLabels[index].en;
}

// The first repository to give an id keeps it. If "a" and then "b" both list "atlas", the result
// holds the product of "a", and the conflicts of "b" gain "atlas (a)". Products from the previous
// list are added last, and only for ids in keep that no repository gives now.
MergeResult merge_repository_products(std::span<const RepositoryProducts> repositories,
                                      std::span<const RepositoryProduct> previous, const ProductIdSet& keep) {
  MergeResult result;
  // Product id to the repository that gave it.
  std::unordered_map<std::string_view, std::string_view> taken;
  for (const auto& repository : repositories) {
    for (const auto& product : repository.products) {
      if (auto it = taken.find(product.id); it != taken.end()) {
        result.conflicts[std::string(repository.id)].push_back(product.id + " (" + std::string(it->second) + ")");
        continue;
      }
      // Ends this repository only. A later one can still record conflicts until it reaches its
      // first new product.
      if (result.products.size() >= kMaxMergedProducts) break;
      RepositoryProduct copy = product;
      copy.repo_id = repository.id;
      copy.no_longer_listed = false;
      result.products.push_back(std::move(copy));
      // The views must come from the input product, not from the copy, whose strings were moved
      // into a vector that may reallocate.
      taken.emplace(product.id, repository.id);
    }
  }
  for (const auto& product : previous) {
    if (taken.contains(product.id)) continue;
    // An earlier product that is no longer given survives only if the caller asks for its id and
    // there is room. Its copy keeps its old repo_id.
    if (keep.empty() || !keep.contains(product.id) || result.products.size() >= kMaxMergedProducts) continue;
    RepositoryProduct copy = product;
    copy.no_longer_listed = true;
    result.products.push_back(std::move(copy));
    taken.emplace(product.id, product.repo_id);
  }
  // Equal order values fall back to the id. Ids are unique in the result, so its order does not
  // depend on which repository came first.
  std::stable_sort(result.products.begin(), result.products.end(),
                   [](const RepositoryProduct& a, const RepositoryProduct& b) {
                     if (a.order != b.order) return a.order < b.order;
                     return a.id < b.id;
                   });
  return result;
}

std::vector<RepositoryProduct> filter_listed_products(std::span<const RepositoryProduct> products,
                                                      const ProductIdSet& ids) {
  std::vector<RepositoryProduct> out;
  for (const auto& product : products) {
    // An unlisted product still appears when its id is in the set.
    if (product.listed || ids.contains(product.id)) out.push_back(product);
  }
  return out;
}

// Trims the name, then gives it the common prefix and a capital first letter: "qoatlas" and
// "atlas" both become the prefix followed by "Atlas".
std::string product_display_name(std::string_view name) {
  static constexpr std::string_view kPrefix = "Qorvel ";
  std::string_view text = core::trim_unicode_white_space(name);
  // Must come before the two-letter test, since the full prefix also starts with "Qo" and would be
  // cut apart.
  if (text.starts_with(kPrefix)) return std::string(text);
  if (text.starts_with("Qo") || text.starts_with("qo")) text.remove_prefix(2);
  // Measured as a whole code point, so a first letter of several bytes is not split before it is
  // upper-cased.
  const std::size_t first = core::first_code_point_length(text);
  std::string out(kPrefix);
  out += core::unicode_upper(text.substr(0, first));
  out += text.substr(first);
  return out;
}

namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

std::uint8_t code(FeedError e) { return check_byte(e); }

// At most `limit` bytes, not blank, no control character.
bool is_good_text(std::string_view text, std::size_t limit) {
  // The limit counts bytes, not letters: 128 bytes hold 128 ASCII letters but only 64 Arabic
  // letters of two bytes each.
  return text.size() <= limit && !core::trim_unicode_white_space(text).empty() && core::none_of_code_points(text, core::is_control_character);
}

bool is_good_localized(const Localized& text, std::size_t limit) {
  return is_good_text(text.en, limit) && is_good_text(text.ar, limit);
}

bool is_app_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

std::uint8_t check_product_addresses(const RepositoryProduct& p, bool allow_unsigned) {
  const std::string icon = core::ascii_lower(p.icon.url);
  // The address rule refuses a query or fragment, so the end of the text is the end of the path
  // and the suffix can be tested directly. Lower-casing makes ".PNG" pass as well.
  if (!is_valid_repository_url(p.icon.url, allow_unsigned) || !(icon.ends_with(".png") || icon.ends_with(".svg"))) {
    return code(FeedError::InvalidAddress);
  }
  if (!is_valid_repository_url(p.page.en, allow_unsigned) || !is_valid_repository_url(p.page.ar, allow_unsigned)) {
    return code(FeedError::InvalidAddress);
  }
  if (const auto* channel = std::get_if<core::QorvelChannel>(&p.source)) {
    if (!is_valid_repository_url(channel->index, allow_unsigned)) return code(FeedError::InvalidAddress);
  } else if (const auto* catalogue = std::get_if<core::DoruzozCatalog>(&p.source)) {
    if (!is_valid_repository_url(catalogue->index, allow_unsigned) ||
        !is_valid_repository_url(catalogue->catalog, allow_unsigned)) {
      return code(FeedError::InvalidAddress);
    }
  }
  return kCheckPassed;
}

// Checks one product's members from cheap text rules to addresses and returns the first failure.
// Uniqueness of ids is left to validate_repository_document, which sees all products.
std::uint8_t check_product(const RepositoryProduct& p, bool allow_unsigned) {
  const auto invalid = code(FeedError::InvalidRelease);
  if (!is_good_text(p.name, 128)) return invalid;
  // An empty display name is allowed and means none was given; any other must meet the same rule
  // as the name.
  if (!p.display_name.empty() && !is_good_text(p.display_name, 128)) return invalid;
  if (!is_good_text(p.app_id, 256) || !std::all_of(p.app_id.begin(), p.app_id.end(), is_app_id_char)) return invalid;
  if (!is_good_localized(p.category, 128) || !is_good_localized(p.tagline, 1'024)) return invalid;
  if (!is_good_text(p.status, 64) || !is_good_text(p.stage, 64)) return invalid;
  if (p.icon.size < 1 || p.icon.size > kMaxRepositoryIcon) return invalid;
  if (!is_sha256_hex(p.icon.sha256)) return invalid;
  return check_product_addresses(p, allow_unsigned);
}

// The number at the cursor, read whole; nothing for any other value, which is
// consumed all the same.
std::optional<json::Value> read_integer(json::Cursor& cursor) {
  json::Value v;
  if (cursor.peek() != json::Cursor::Next::Number) {
    cursor.skip();
    return std::nullopt;
  }
  if (!cursor.read_value(v)) return std::nullopt;
  return v;
}

// Straight from the text in one pass: the products are read by their own
// record rules at the cursor, and no member becomes a tree.
Expected<RepositoryDocument, ReadError> read_repository_document(std::string_view body) {
  static constexpr std::array<std::string_view, 7> kFields = {"schema",  "id",      "name",    "publisher",
                                                              "created", "expires", "products"};
  // The body is not copied, so it must outlive the cursor.
  json::Cursor cursor(body, {.max_depth = kFeedJsonDepth});
  RepositoryDocument doc;
  std::array<bool, kFields.size()> present{};
  std::optional<ReadError> error;
  // Reads the value of member i, consuming it even when it has the wrong kind so the cursor can go
  // on. A bad member still counts as present, and its error is reported instead of a missing
  // field.
  auto read_field = [&](std::size_t i) {
    present[i] = true;
    switch (i) {
      case 0: {
        auto v = read_integer(cursor);
        auto schema = v ? v->get_uint(UINT32_MAX) : std::nullopt;
        if (!schema) error = ReadError{"`schema`: expected an integer from 0 to 2^32 - 1"};
        if (schema) doc.schema = static_cast<std::uint32_t>(*schema);
        break;
      }
      case 1:
      case 3: {
        auto s = cursor.read_string();
        if (!s) {
          cursor.skip();
          error = ReadError{"`id` and `publisher` must be strings"};
        } else {
          (i == 1 ? doc.id : doc.publisher) = *s;
        }
        break;
      }
      case 2: {
        auto name = core::read_localized(cursor, json::Origin::Text);
        if (!name) error = ReadError{"`name`: " + name.error().field};
        if (name) doc.name = std::move(*name);
        break;
      }
      case 4:
      case 5: {
        auto v = read_integer(cursor);
        auto n = v ? v->get_int() : std::nullopt;
        if (!n) error = ReadError{"`created` and `expires` must be signed 64-bit integers"};
        if (n) (i == 4 ? doc.created : doc.expires) = *n;
        break;
      }
      default: {
        // The check refuses more than kMaxRepositoryProducts before it looks
        // at any product, so one more is all it needs to see; the rest are
        // still read, as any of them may be unreadable.
        if (!cursor.begin_array()) {
          cursor.skip();
          error = ReadError{"`products`: expected an array"};
          break;
        }
        while (cursor.next_item()) {
          // After an error the remaining items are not converted, but they are still walked so the
          // cursor leaves the array properly and a fault in the text is noticed.
          if (error) {
            cursor.skip();
            continue;
          }
          auto product = core::read_repository_product(cursor, json::Origin::Text);
          if (!product) {
            error = ReadError{"`products`: " + product.error().field};
          } else if (doc.products.size() <= kMaxRepositoryProducts) {
            doc.products.push_back(std::move(*product));
          }
        }
        break;
      }
    }
    return !error;
  };
  auto shape = json::read_record(cursor, kFields, json::Origin::Text, read_field);
  // Tested before the member errors, because broken text can itself make a member look wrong.
  if (!cursor.ok()) return fail(ReadError{"not JSON within the nesting limit"});
  if (error) return fail(std::move(*error));
  if (!shape) return fail(ReadError{"not a repository document, or a member named twice"});
  if (shape->form == json::Record::Form::Array && shape->array_length != kFields.size()) {
    return fail(ReadError{"the array form takes exactly seven values"});
  }
  // Needed because a missing member leaves only its default in doc, which looks the same as a
  // given zero or empty string.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (!present[i]) return fail(ReadError{"missing field `" + std::string(kFields[i]) + "`"});
  }
  // Refuses anything but white space after the document.
  if (!cursor.finish()) return fail(ReadError{"not JSON within the nesting limit"});
  return doc;
}

// Arithmetic modulo 2^255 - 19 for the point decoding of RFC 8032, 5.1.3.
struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// Says whether 32 bytes encode a point of the curve: the low 255 bits are y, little-endian, and
// the top bit is the sign of x. Only the existence of x is tested; x itself is not computed. The
// key must hold at least 32 bytes. A failed allocation or arithmetic step also answers false.
bool decodes_to_ed25519_point(std::string_view key) {
  // d = -121665 / 121666 mod p
  static constexpr const char* kD = "52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3";
  std::unique_ptr<BN_CTX, BnDeleter> ctx(BN_CTX_new());
  Bn p(BN_new()), d(nullptr), y(nullptr), one(BN_new()), y2(BN_new()), u(BN_new()), v(BN_new()), w(BN_new()),
      e(BN_new()), t(BN_new());
  if (!ctx || !p || !one || !y2 || !u || !v || !w || !e || !t) return false;
  BIGNUM* raw_d = nullptr;
  // Called with a null pointer, BN_hex2bn allocates the number itself, so ownership is taken right
  // after.
  if (BN_hex2bn(&raw_d, kD) == 0) return false;
  d.reset(raw_d);
  // p = 2^255 - 19
  if (!BN_set_bit(p.get(), 255) || !BN_sub_word(p.get(), 19) || !BN_one(one.get())) return false;

  unsigned char le[32];
  std::memcpy(le, key.data(), 32);
  const bool x_sign = (le[31] & 0x80) != 0;
  // The sign bit must be cleared before the bytes are read as y, or it would add 2^255 to the
  // value.
  le[31] &= 0x7f;
  y.reset(BN_lebin2bn(le, 32, nullptr));
  // A y of p or more is a second spelling of a smaller number, and RFC 8032 refuses it.
  if (!y || BN_cmp(y.get(), p.get()) >= 0) return false;

  // x^2 = (y^2 - 1) / (d y^2 + 1); v is never 0 because d is not a square.
  if (!BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get())) return false;
  // Division modulo p is multiplication by the inverse, so w below becomes u / v, the candidate
  // for x^2.
  if (!BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_mul(w.get(), u.get(), t.get(), p.get(), ctx.get())) return false;
  // Happens for y = 1, where u is 0. Zero must be handled here because Euler's test below gives 0,
  // not 1, for it.
  if (BN_is_zero(w.get())) return !x_sign;  // x = 0 has no negative form
  // A root exists exactly when w is a square: w^((p-1)/2) = 1 (Euler).
  if (!BN_sub(e.get(), p.get(), one.get()) || !BN_rshift1(e.get(), e.get())) return false;
  // The halving above is exact because p is odd. The power is 1 for a square and p - 1 for a
  // non-square.
  if (!BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get())) return false;
  return BN_is_one(t.get());
}

}  // namespace

bool is_valid_public_key(std::string_view text) {
  // Base64 writes 32 bytes as 44 characters, the last one padding. Other lengths near 32 also give
  // 44, so the decoded size is checked too.
  if (text.size() != 44) return false;
  auto key = base64_decode_canonical(text);
  return key && key->size() == 32 && decodes_to_ed25519_point(*key);
}

// Requires https, or http to a loopback host when unsigned documents are admitted. A query or
// fragment is refused because callers append text such as ".sig" and test the ending of the
// address.
bool is_valid_repository_url(std::string_view text, bool allow_unsigned) {
  if (!is_plain_address(text)) return false;
  auto url = parse_url(text);
  if (!url || url->host.empty()) return false;
  const bool scheme_ok = url->scheme == "https" || (url->scheme == "http" && allow_unsigned && is_loopback_host(url->host));
  // An "@" with nothing before it still makes the text's prefix unusable as a base.
  return scheme_ok && !url->has_userinfo && !url->query && !url->fragment;
}

// Tests the schema first, since the other rules only have meaning for schema 1, then the times,
// then the document's own members, then each product in order. The first failure is returned.
std::uint8_t validate_repository_document(const RepositoryDocument& doc, bool allow_unsigned, std::int64_t now) {
  const auto invalid = code(FeedError::InvalidRelease);
  if (doc.schema != 1) return code(FeedError::UnsupportedSchema);
  if (const auto failure = index_time_failure(doc.created, doc.expires, now)) return code(*failure);
  // The time rule alone lets some reversed dates through: at now 1000, created 1200 and expires
  // 1100 is neither expired nor too far ahead.
  if (doc.created >= doc.expires || doc.created < 0) return invalid;
  if (!is_valid_repository_id(doc.id)) return invalid;
  if (!is_good_localized(doc.name, 128) || !is_good_text(doc.publisher, 256)) return invalid;
  if (doc.products.size() > kMaxRepositoryProducts) return invalid;

  std::unordered_set<std::string_view> ids;
  std::unordered_set<std::string_view> app_ids;
  for (const auto& product : doc.products) {
    if (!is_valid_repository_id(product.id)) return invalid;
    // An app_id may not repeat either, even under different product ids. The views point into doc,
    // which outlives both sets.
    if (!ids.insert(product.id).second || !app_ids.insert(product.app_id).second) return invalid;
    if (const auto c = check_product(product, allow_unsigned); c != kCheckPassed) return c;
  }
  return kCheckPassed;
}

Expected<LoadedRepositoryDocument, FeedError> load_repository_document(std::string_view body,
                                                                       std::optional<std::string_view> signature,
                                                                       const RepositoryConfig& config,
                                                                       bool allow_unsigned, std::int64_t now) {
  if (!is_valid_repository_url(config.url, allow_unsigned)) return fail(FeedError::InvalidAddress);
  // The official repository is signed with the built-in key and nothing else.
  const bool key_ok = config.core
                          ? config.id == kOfficialRepositoryId && config.public_key == build::kBuiltinVerifyKey
                          : is_valid_public_key(config.public_key);
  if (!key_ok) return fail(FeedError::InvalidRelease);
  if (body.size() > kMaxRepositoryDocument) return fail(FeedError::TooLarge);

  SignatureTrust trust;
  // A signature that is given must verify, even when unsigned documents are admitted; a bad one
  // never falls back to the unsigned case.
  if (signature) {
    if (signature->size() > kMaxRepositorySignature) return fail(FeedError::TooLarge);
    if (!verify_detached_signature(body, *signature, key_id_for(config.public_key), config.public_key)) {
      return fail(FeedError::BadSignature);
    }
    trust = SignatureTrust::Signed;
  } else if (allow_unsigned) {
    trust = SignatureTrust::UnsignedTest;
  } else {
    return fail(FeedError::Unsigned);
  }

  // Reached only after the signature decision, so the parser sees no body that failed
  // verification.
  auto document = read_repository_document(body);
  if (!document) return fail(FeedError::Unreadable);
  if (const auto c = validate_repository_document(*document, allow_unsigned, now); c != kCheckPassed) {
    return fail(static_cast<FeedError>(c));
  }
  // An empty configured id accepts whatever id the document carries. Once an id is configured, a
  // document with another id is refused, even with a good signature.
  if (!config.id.empty() && config.id != document->id) return fail(FeedError::InvalidRelease);
  for (auto& product : document->products) product.repo_id = document->id;
  return LoadedRepositoryDocument{std::move(*document), trust};
}

// Derives the base, index and signature addresses from the index address alone.
Expected<ChannelEndpoints, FeedError> repository_endpoints(std::string_view index_url, bool allow_unsigned) {
  if (!is_valid_repository_url(index_url, allow_unsigned)) return fail(FeedError::InvalidAddress);
  ChannelEndpoints endpoints;
  if (const std::size_t at = index_url.rfind("/channel/"); at != std::string_view::npos) {
    endpoints.base_url = index_url.substr(0, at);
  } else {
    // A valid address always parses; its port is kept only when not the default.
    const Url url = *parse_url(index_url);
    endpoints.base_url = url.scheme + "://" + url.host;
    if (url.port) endpoints.base_url += ":" + std::to_string(*url.port);
  }
  // The base is cut from the text, so it can be no address at all ("https:/"
  // of "https://channel/x"); the channel layer joins paths to it.
  if (!is_valid_repository_url(endpoints.base_url, allow_unsigned)) return fail(FeedError::InvalidAddress);
  endpoints.index_url = index_url;
  endpoints.signature_url = std::string(index_url) + ".sig";
  return endpoints;
}

// Compares sizes before hashing, so bytes of the wrong length cost no digest. The upper limit
// holds even if the icon record states a larger size.
std::uint8_t verify_download_bytes(const RepositoryIcon& icon, std::string_view bytes) {
  if (bytes.size() > kMaxRepositoryIcon) return code(FeedError::TooLarge);
  if (bytes.size() != icon.size) return code(FeedError::SizeMismatch);
  if (sha256_hex(bytes) != core::ascii_lower(icon.sha256)) return code(FeedError::DigestMismatch);
  // A matching digest proves only that these are the announced bytes; this also requires a file
  // named as PNG to start like one.
  if (core::ascii_lower(icon.url).ends_with(".png") && !bytes.starts_with(kPngSignature)) {
    return code(FeedError::InvalidRelease);
  }
  return kCheckPassed;
}

}  // namespace qo::feed
