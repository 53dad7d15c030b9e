#include "native/channels/refresh.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/log.h"
#include "base/worker_streams.h"
#include "native/channels/choice.h"
#include "native/net/log_targets.h"
#include "qo-launcher-feed/channel_address.h"
#include "qo-launcher-feed/manifest.h"

namespace qo::native {
namespace {

using feed::ChannelEntry;
using feed::FeedPlatform;

constexpr std::uint64_t kManifestLimit = 1'048'576;
constexpr std::string_view kManifestUnavailable = "Release manifest unavailable / بيانات الإصدار غير متاحة";

struct ManifestTask {
  std::size_t channel = 0;  // position in the refresh's copy of the channel list
  ChannelEntry entry;
};

using GroupKey = std::pair<std::size_t, std::string>;

// Positions of each product's refreshed entries in one channel record, in
// index order, so a group finds its entries without walking the channel.
using EntryPositions = std::map<std::string, std::vector<std::size_t>, std::less<>>;

// The record this refresh made for one channel, changed in place by later
// groups, and the positions of its entries while they still hold.
struct WorkingRecord {
  std::shared_ptr<ChannelState> state;
  std::optional<EntryPositions> positions;
};

// The first product of the request under each id, by position.
using ProductPositions = std::unordered_map<std::string_view, std::size_t>;

bool in_platforms(std::span<const FeedPlatform> platforms, FeedPlatform p) {
  return std::find(platforms.begin(), platforms.end(), p) != platforms.end();
}

// A manifest that this refresh checks: the channel serves the product, the
// entry runs here and names a manifest.
bool is_refreshed(const ChannelState& channel, const ChannelEntry& entry, std::span<const FeedPlatform> platforms) {
  return entry.manifest_url && in_platforms(platforms, entry.platform) && channel.serves(entry.product);
}

ManifestAnswer check_manifest(const DocumentFetcher& fetch, const ChannelState& channel, const ChannelEntry& entry) {
  ManifestAnswer answer{entry.url, std::string()};
  auto path = feed::check_manifest_url(*entry.manifest_url);
  if (!path) {
    answer.outcome = feed_error_text(path.error());
    return answer;
  }
  auto address = feed::join_channel_url(channel.base_url, *path);
  if (!address) {
    answer.outcome = feed_error_text(address.error());
    return answer;
  }
  auto body = fetch.get(*address, kManifestLimit);
  if (!body) {
    answer.outcome = body.error();
  } else if (!*body) {
    answer.outcome = std::string(kManifestUnavailable);
  } else if (auto derived = feed::load_platform_manifest(entry, **body); !derived) {
    answer.outcome = feed_error_text(derived.error());
  } else {
    answer.outcome = std::move(*derived);
  }
  return answer;
}

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(std::string_view)>& settle_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}
void run_settle_hook(std::string_view product_id) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = settle_hook();
  }
  if (hook) hook(product_id);
}

// `collect_channel_results` with the record this refresh made for the
// group's channel (`working`, updated when it makes one; null: always copy).
bool apply_channel_group(std::uint64_t generation, const ChannelState& channel, std::string_view product_id,
                         std::span<const FeedPlatform> platforms, std::vector<ManifestAnswer> answers,
                         WorkingRecord* working);

ProductPositions product_positions(std::span<const core::ProfileProduct> products) {
  ProductPositions positions;
  for (std::size_t i = 0; i < products.size(); ++i) positions.try_emplace(products[i].id, i);
  return positions;
}

void answer_product(RefreshRequest& request, const ProductPositions& positions, std::string_view id) {
  const auto found = positions.find(id);
  if (found == positions.end()) return;
  const auto& product = request.products[found->second];
  if (request.answered.insert(std::string(product.id)).second && request.report) request.report(product);
}

}  // namespace

void set_group_settle_hook(std::function<void(std::string_view product_id)> hook) {
  std::lock_guard lock(hook_mutex());
  settle_hook() = std::move(hook);
}

Expected<void, std::string> refresh_download_channels(const HttpAgents& agents, RefreshRequest& request) {
  return refresh_download_channels(agents_fetcher(agents), request);
}

Expected<void, std::string> refresh_download_channels(const DocumentFetcher& fetch, RefreshRequest& request) {
  const auto platforms = profile_platforms(cached_system_profile());
  // The generation and the list of one discovery, so no group of another is applied to them.
  const auto [generation, channels] = channel_states_with_generation();

  std::vector<ManifestTask> tasks;
  std::map<GroupKey, std::size_t> expected;
  ProductIds refreshed_products;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    for (const auto& entry : channels[c]->entries) {
      if (!is_refreshed(*channels[c], entry, platforms)) continue;
      ++expected[{c, entry.product}];
      refreshed_products.insert(entry.product);
      tasks.push_back({c, entry});
    }
  }

  // Products of the channels that have no manifest to check are answered now.
  ProductIds settled_now;
  for (const auto& channel : channels) {
    for (const auto& entry : channel->entries) {
      if (channel->serves(entry.product) && !refreshed_products.contains(entry.product)) {
        settled_now.insert(entry.product);
      }
    }
  }
  const ProductPositions positions = product_positions(request.products);
  for (const auto& id : settled_now) answer_product(request, positions, id);
  if (tasks.empty()) return {};

  std::map<GroupKey, std::vector<ManifestAnswer>> received;
  // Per channel position, the record this refresh made.
  std::vector<WorkingRecord> working(channels.size());
  std::atomic<std::size_t> next{0};
  using Message = std::pair<std::size_t, ManifestAnswer>;
  const std::function<void(AnswerQueue<Message>&)> body = [&](AnswerQueue<Message>& queue) {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= tasks.size()) return;
      const ManifestTask& task = tasks[i];
      queue.push({i, check_manifest(fetch, *channels[task.channel], task.entry)});
    }
  };
  const std::function<void(Message&&)> receive = [&](Message&& message) {
    const ManifestTask& task = tasks[message.first];
    GroupKey key{task.channel, task.entry.product};
    received[key].push_back(std::move(message.second));
    auto count = expected.find(key);
    if (count == expected.end() || --count->second != 0) return;
    std::vector<ManifestAnswer> answers;
    if (auto it = received.find(key); it != received.end()) {
      answers = std::move(it->second);
      received.erase(it);
    }
    if (apply_channel_group(generation, *channels[task.channel], task.entry.product, platforms, std::move(answers),
                            &working[task.channel])) {
      answer_product(request, positions, task.entry.product);
    }
  };
  return stream_from_workers<Message>(tasks.size(), kMaxManifestWorkers, kChannelLogTarget, body, receive);
}

namespace {

EntryPositions refreshed_positions(const ChannelState& state, std::span<const FeedPlatform> platforms) {
  EntryPositions positions;
  for (std::size_t i = 0; i < state.entries.size(); ++i) {
    const ChannelEntry& entry = state.entries[i];
    if (is_refreshed(state, entry, platforms)) positions[entry.product].push_back(i);
  }
  return positions;
}

// Puts the group's manifest entries in place of the product's refreshed
// entries of `state`, or drops those entries when the group failed. `index`,
// when given, holds the positions of `state`'s entries or none: it is filled
// when empty, and emptied when the entries move.
void rewrite_entries(ChannelState& state, std::string_view product_id, std::span<const FeedPlatform> platforms,
                     bool failed, std::map<std::string, std::vector<ChannelEntry>>& manifests,
                     std::optional<EntryPositions>* index) {
  std::vector<std::size_t> positions;
  if (index != nullptr) {
    if (!*index) *index = refreshed_positions(state, platforms);
    if (const auto found = (*index)->find(product_id); found != (*index)->end()) positions = found->second;
  } else {
    for (std::size_t i = 0; i < state.entries.size(); ++i) {
      const ChannelEntry& entry = state.entries[i];
      if (entry.product == product_id && is_refreshed(state, entry, platforms)) positions.push_back(i);
    }
  }
  if (positions.empty()) return;
  // Most manifests name one file: then each entry is replaced where it
  // stands, and the rest of the channel is not touched.
  bool one_for_one = !failed;
  std::set<std::string_view> urls;
  for (std::size_t i : positions) {
    const std::string& url = state.entries[i].url;
    const auto found = manifests.find(url);
    if (!one_for_one || found == manifests.end() || found->second.size() != 1 || !urls.insert(url).second) {
      one_for_one = false;
      break;
    }
  }
  if (one_for_one) {
    // Each entry keeps its place, so the positions still hold; the derived
    // entries are copies of the entry with another file, still refreshed.
    for (std::size_t i : positions) {
      auto found = manifests.find(state.entries[i].url);
      state.entries[i] = std::move(found->second.front());
      manifests.erase(found);
    }
    return;
  }
  if (index != nullptr) index->reset();
  std::vector<ChannelEntry> rebuilt;
  rebuilt.reserve(state.entries.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < state.entries.size(); ++i) {
    ChannelEntry& entry = state.entries[i];
    if (next == positions.size() || positions[next] != i) {
      rebuilt.push_back(std::move(entry));
      continue;
    }
    ++next;
    if (failed) continue;
    auto found = manifests.find(entry.url);
    if (found == manifests.end()) continue;
    for (auto& derived : found->second) rebuilt.push_back(std::move(derived));
    manifests.erase(found);
  }
  state.entries = std::move(rebuilt);
}

bool apply_channel_group(std::uint64_t generation, const ChannelState& channel, std::string_view product_id,
                         std::span<const FeedPlatform> platforms, std::vector<ManifestAnswer> answers,
                         WorkingRecord* working) {
  std::optional<std::string> failure;
  for (const auto& answer : answers) {
    if (const auto* text = std::get_if<std::string>(&answer.outcome)) {
      failure = *text;
      break;
    }
  }
  // One answer per artifact address; of two, the later arrival wins.
  std::map<std::string, std::vector<ChannelEntry>> manifests;
  for (auto& answer : answers) {
    if (auto* derived = std::get_if<std::vector<ChannelEntry>>(&answer.outcome)) {
      manifests.insert_or_assign(answer.url, std::move(*derived));
    }
  }
  const ChannelState* own = working != nullptr ? working->state.get() : nullptr;
  const auto rewrite = [&](ChannelList& list) {
    // The discovery's record and the one this refresh made from it serve
    // the same products, so their product sets need no comparison.
    auto record = std::find_if(list.begin(), list.end(), [&](const ChannelSnapshot& s) {
      return s->index_url == channel.index_url &&
             (s.get() == &channel || (own != nullptr && s.get() == own) || s->product_ids == channel.product_ids);
    });
    if (record == list.end()) return;
    // Readers hold snapshots, which never change. The record this refresh
    // made is changed in place while only the list and the refresh hold it
    // (no reader can take it meanwhile: that needs the lock held here);
    // any other record is copied once and the copy takes its place.
    std::shared_ptr<ChannelState> target;
    if (working != nullptr && working->state && record->get() == own && working->state.use_count() == 2) {
      // Pairs with the release of the last reader's reference.
      std::atomic_thread_fence(std::memory_order_acquire);
      target = working->state;
    } else {
      target = std::make_shared<ChannelState>(**record);
      if (working != nullptr) {
        // A copy of the refresh's own record keeps its positions; any other
        // record is indexed afresh.
        if (record->get() != own) working->positions.reset();
        working->state = target;
      }
      *record = target;
    }
    rewrite_entries(*target, product_id, platforms, failure.has_value(), manifests,
                    working != nullptr ? &working->positions : nullptr);
  };
  // The whole group is applied inside the checked section: a discovery
  // published meanwhile waits for it, and then replaces all of it.
  const bool current = change_channel_states_if_current(generation, [&](ChannelList& list) {
    run_settle_hook(product_id);
    rewrite(list);
    if (failure) set_product_refusal(product_id, *failure);
    remove_catalog_listed(product_id);
  });
  if (!current) return false;
  if (failure) log::warn(kChannelLogTarget, "{}: release manifest refused or unavailable: {}", product_id, *failure);
  return true;
}

}  // namespace

bool collect_channel_results(std::uint64_t generation, const ChannelState& channel, std::string_view product_id,
                             std::span<const FeedPlatform> platforms, std::vector<ManifestAnswer> answers) {
  return apply_channel_group(generation, channel, product_id, platforms, std::move(answers), nullptr);
}

}  // namespace qo::native
