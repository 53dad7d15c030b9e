/*
 * Turns the catalogue text into the sorted product ids listed for one channel. The channel's name
 * comes from the index address, and a single cursor pass collects ids while noting faults in flags
 * and counters. The verdict is given only after the pass, so the order of the final checks decides
 * which error is reported, not the position of the fault in the text.
 */
#include "native/net/download_catalog_document.h"

#include <array>
#include <set>

#include "qo-launcher-feed/product_id.h"

namespace qo::native {

bool channels_list_contains(std::span<const json::Value> channels, std::string_view channel) {
  for (const auto& item : channels) {
    if (item.is_string() && item.text() == channel) return true;
  }
  return false;
}

std::optional<std::string> channel_name_of(std::string_view index_url) {
  const auto last = index_url.rfind('/');
  if (last == std::string_view::npos) return std::nullopt;
  const auto head = index_url.substr(0, last);
  const auto before = head.rfind('/');
  // Without a second slash the whole head is the name, so "beta/index.json" still gives "beta".
  return std::string(before == std::string_view::npos ? head : head.substr(before + 1));
}

Expected<std::vector<std::string>, std::string> parse_download_catalog(std::string_view body,
                                                                       std::string_view index_url) {
  // One pass over the text; the checks then run in their order, so a fault
  // late in the document still wins over a wrong schema early in it.
  const auto name = channel_name_of(index_url);
  json::Cursor cursor(body);
  bool is_object = false;
  bool named_twice = false;
  std::optional<std::uint64_t> schema;
  bool has_releases = false;
  std::size_t release_count = 0;
  std::set<std::string> products;
  if (cursor.begin_object()) {
    is_object = true;
    bool seen[2] = {};
    while (cursor.next_member()) {
      const std::string_view key = cursor.key();
      const int field = key == "schema" ? 0 : key == "releases" ? 1 : -1;
      if (field < 0) {
        cursor.skip();
        continue;
      }
      // A repeated field is only noted here, because a syntax error further on has to be reported
      // first.
      if (seen[field]) named_twice = true;
      seen[field] = true;
      if (field == 0) {
        json::Value v;
        if (cursor.peek() == json::Cursor::Next::Number) {
          cursor.read_value(v);
        } else {
          // A schema that is no number is skipped and leaves the value at its default; the cursor
          // must still move past it.
          cursor.skip();
        }
        schema = v.get_uint();
        continue;
      }
      has_releases = cursor.begin_array();
      if (!has_releases) {
        cursor.skip();
        continue;
      }
      release_count = 0;
      products.clear();
      while (cursor.next_item()) {
        ++release_count;
        // Past a limit the answer is an error: only the syntax is still checked.
        if (release_count > kDownloadCatalogReleaseLimit || products.size() > kDownloadCatalogProductLimit ||
            !name || cursor.peek() != json::Cursor::Next::Object) {
          cursor.skip();
          continue;
        }
        static constexpr std::array<std::string_view, 3> kRelease{"channel", "channels", "product"};
        bool counts = false;
        std::optional<std::string> product;
        const auto read = json::read_record(cursor, kRelease, json::Origin::Text, [&](std::size_t i) {
          if (i == 2) {
            if (auto s = cursor.read_string()) {
              product = std::string(*s);
            } else {
              cursor.skip();
            }
            // A product that is not a string doesn't fail the record; the empty optional drops
            // this release below.
            return true;
          }
          json::Value v;
          if (!cursor.read_value(v)) return false;
          if (i == 0 && v.is_string() && v.text() == *name) counts = true;
          if (i == 1 && v.is_array() && channels_list_contains(v.items(), *name)) counts = true;
          return true;
        });
        // An unusable release is left out without failing the catalogue. Several releases of one
        // product collapse into one id in the set.
        if (!read || !counts || !product || !feed::is_valid_product_id(*product)) continue;
        products.insert(std::move(*product));
      }
    }
  } else {
    cursor.skip();
  }
  // Syntax faults, including any found after skipped values, take precedence over all later
  // checks.
  if (!cursor.finish()) return fail(std::string("Invalid download catalog JSON"));
  if (!is_object) return fail(std::string("Unsupported download catalog schema"));
  if (named_twice) return fail(std::string("Invalid download catalog JSON"));
  if (schema != std::optional<std::uint64_t>(1)) return fail(std::string("Unsupported download catalog schema"));
  if (!has_releases) return fail(std::string("Download catalog has no release list"));
  if (release_count > kDownloadCatalogReleaseLimit) return fail(std::string("Download catalog release limit exceeded"));
  if (!name) return fail(std::string("Invalid channel URL"));
  if (products.size() > kDownloadCatalogProductLimit) {
    return fail(std::string("Download catalog product limit exceeded"));
  }
  return std::vector<std::string>(products.begin(), products.end());
}

}  // namespace qo::native
