#include "native/net/download_catalog.h"

#include <array>
#include <set>

#include "qo-launcher-feed/feed_error.h"

namespace qo::native {
namespace {

// 1 to 64 bytes of "a"-"z", "0"-"9" and "-".
bool is_catalog_product_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool counts_for(const json::Record& release, std::string_view channel) {
  if (const auto* name = release[0]; name && name->is_string() && name->text() == channel) return true;
  if (const auto* list = release[1]; list && list->is_array()) return channels_list_contains(list->items(), channel);
  return false;
}

}  // namespace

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
  return std::string(before == std::string_view::npos ? head : head.substr(before + 1));
}

Expected<std::vector<std::string>, std::string> read_download_catalog(const HttpAgents& agents,
                                                                      const feed::ChannelEndpoints& channel) {
  const auto address = feed::join_channel_url(channel.base_url, "catalog.json");
  if (!address) return fail(feed::fmt_feed_error(address.error()));
  auto body = get_bytes_limited(agents, *address, kDownloadCatalogLimit);
  if (!body) return fail(std::move(body.error()));
  if (!*body) return std::vector<std::string>{};

  const auto document = json::parse_json(**body);
  if (!document) return fail(std::string("Invalid download catalog JSON"));
  if (!document->is_object()) return fail(std::string("Unsupported download catalog schema"));
  static constexpr std::array<std::string_view, 2> kTop{"schema", "releases"};
  const auto top = json::read_record(*document, kTop, json::Origin::Text);
  if (!top) return fail(std::string("Invalid download catalog JSON"));  // a member named twice
  const auto* schema = (*top)[0];
  if (schema == nullptr || schema->get_uint() != std::optional<std::uint64_t>(1)) {
    return fail(std::string("Unsupported download catalog schema"));
  }
  const auto* releases = (*top)[1];
  if (releases == nullptr || !releases->is_array()) return fail(std::string("Download catalog has no release list"));
  if (releases->items().size() > kDownloadCatalogReleaseLimit) {
    return fail(std::string("Download catalog release limit exceeded"));
  }
  const auto name = channel_name_of(channel.index_url);
  if (!name) return fail(std::string("Invalid channel URL"));

  static constexpr std::array<std::string_view, 3> kRelease{"channel", "channels", "product"};
  std::set<std::string> products;
  for (const auto& item : releases->items()) {
    if (!item.is_object()) continue;
    const auto release = json::read_record(item, kRelease, json::Origin::Text);
    if (!release || !counts_for(*release, *name)) continue;
    const auto* product = (*release)[2];
    if (product == nullptr || !product->is_string() || !is_catalog_product_id(product->text())) continue;
    products.emplace(product->text());
    if (products.size() > kDownloadCatalogProductLimit) {
      return fail(std::string("Download catalog product limit exceeded"));
    }
  }
  return std::vector<std::string>(products.begin(), products.end());
}

Expected<std::optional<std::string>, std::string> fetch_url_worker(const HttpAgents& agents, std::string_view url) {
  return get_bytes_limited(agents, url, kChannelSignatureLimit);
}

}  // namespace qo::native
