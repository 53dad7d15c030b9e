// The catalogue product record: one product of a repository document or of
// the built-in catalogue, with its bilingual texts, icon and release source.
//
// The readers work straight on the JSON text at a cursor of the strict reader
// (base/json.h), in one pass and without a document tree; a record is an
// object or an array of its members in declaration order. Only the members of
// a source object wait for its end, because the tag that says which of them
// count may come last. The readers check the JSON shape only; lengths,
// address forms and unique ids are the document readers' and the merge's
// business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "base/json.h"

namespace qo::core {

// Why a record could not be read; only tests look at it, no user sees it.
struct RecordError {
  enum class Kind : std::uint8_t {
    MissingField,
    DuplicateField,
    InvalidLength,
    InvalidType,
    InvalidValue,
    Syntax,  // the JSON text itself is at fault and the cursor has stopped
  };
  Kind kind;
  // The member concerned, when there is one.
  std::string field;
  friend bool operator==(const RecordError&, const RecordError&) = default;
};

template <class T>
using RecordResult = Expected<T, RecordError>;

// One text in English and Arabic.
struct Localized {
  std::string en;
  std::string ar;
  friend bool operator==(const Localized&, const Localized&) = default;
};

struct RepositoryIcon {
  std::string url;
  // As written in the document (either case).
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const RepositoryIcon&, const RepositoryIcon&) = default;
};

// Releases listed by a signed channel index.
struct QorvelChannel {
  std::string index;
  friend bool operator==(const QorvelChannel&, const QorvelChannel&) = default;
};
// Releases published through a channel index and a download catalogue.
struct DoruzozCatalog {
  std::string index;
  std::string catalog;
  friend bool operator==(const DoruzozCatalog&, const DoruzozCatalog&) = default;
};
// A source kind this launcher version does not know; not an error.
struct Unsupported {
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};

using ProductSource = std::variant<QorvelChannel, DoruzozCatalog, Unsupported>;

struct RepositoryProduct {
  std::string id;
  std::string name;
  // Shown instead of `name` unless it is blank.
  std::string display_name;
  std::string app_id;
  Localized category;
  Localized tagline;
  RepositoryIcon icon;
  Localized page;
  std::string status;
  std::string stage;
  // Catalogue position: ascending, equal ones by id.
  std::int32_t order = 0;
  ProductSource source;
  // False: known, but not offered for new installs.
  bool listed = true;

  // Kept in memory only; JSON never carries these.
  std::string repo_id;                   // the repository that gave the product
  std::optional<std::string> icon_file;  // the cached, checked icon
  bool no_longer_listed = false;         // its repository dropped it

  friend bool operator==(const RepositoryProduct&, const RepositoryProduct&) = default;
};

// Readers of the value at `cursor`, straight from its text. Each consumes the
// whole value, also when the record fails, so the cursor stays usable; a fault
// of the text stops the cursor and gives a Syntax error. Unknown members are
// only checked for syntax. `origin` Text refuses a known member named twice
// (at its second occurrence); Parsed lets the later one count, as a value
// that was already parsed would. Errors come in declaration order after the
// shape's own: not a record, a known member twice, too many elements.
RecordResult<Localized> read_localized(json::Cursor& cursor, json::Origin origin = json::Origin::Text);
RecordResult<RepositoryIcon> read_repository_icon(json::Cursor& cursor, json::Origin origin = json::Origin::Text);
// The "type" member names the kind and may come after the other members.
// Every value inside the source counts as read, so a number beyond a double's
// range in it is a Syntax error even in a member that the kind ignores.
RecordResult<ProductSource> read_product_source(json::Cursor& cursor, json::Origin origin = json::Origin::Text);
// The in-memory fields come back empty, none and false.
RecordResult<RepositoryProduct> read_repository_product(json::Cursor& cursor,
                                                        json::Origin origin = json::Origin::Text);
// A JSON array of products; one product that fails fails the list (the rest
// is then only checked for syntax).
RecordResult<std::vector<RepositoryProduct>> read_repository_products(json::Cursor& cursor,
                                                                      json::Origin origin = json::Origin::Text);

// The same rules over an already built value (tests, round trips): it is read
// through its compact written text, nesting at most 128 levels deep.
RecordResult<Localized> read_localized(const json::Value& value, json::Origin origin);
RecordResult<RepositoryIcon> read_repository_icon(const json::Value& value, json::Origin origin);
RecordResult<ProductSource> read_product_source(const json::Value& value, json::Origin origin);
RecordResult<RepositoryProduct> read_repository_product(const json::Value& value, json::Origin origin);
RecordResult<std::vector<RepositoryProduct>> read_repository_products(const json::Value& value,
                                                                      json::Origin origin);

// Appends the compact JSON form of `product` (the in-memory fields left out).
void write_repository_product(json::Writer& writer, const RepositoryProduct& product);
std::string repository_product_json(const RepositoryProduct& product);

}  // namespace qo::core
