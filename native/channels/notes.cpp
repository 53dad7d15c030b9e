/*
 * Turns the channel entry chosen for each product into one stored JSON object of note texts, keyed
 * by language. A run works from one copy of the channel list: it gathers requests, splits each
 * into an English and an Arabic task, lets workers fetch them and stores all the objects together
 * at the end. A text that cannot be had is replaced by a default sentence, so each stored object
 * holds both languages.
 */
#include "native/channels/notes.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "base/json.h"
#include "base/log.h"
#include "base/worker_streams.h"
#include "native/channels/choice.h"
#include "native/channels/state.h"
#include "native/net/log_targets.h"
#include "qo-launcher-feed/channel_address.h"

namespace qo::native {
namespace {

constexpr std::uint64_t kNotesLimit = 65'536;
constexpr std::string_view kDefaultEnglish = "No release notes are available for this build.";
constexpr std::string_view kDefaultArabic = "لا تتوفر ملاحظات لهذا الإصدار.";

// Held for a whole run: otherwise two runs could both read the stored keys before either stores,
// and fetch the same notes twice.
std::mutex& catalog_build_lock() {
  static std::mutex m;
  return m;
}

struct NotesRequest {
  std::string product;
  std::string url;
  std::map<std::string, std::string> release_notes;
  std::string base_url;
};

struct NotesTask {
  std::size_t request = 0;
  std::string language;
};

// A missing language, a refused address, a failed or 404 fetch and invalid UTF-8 all give nothing,
// which the caller turns into the default text. An empty body counts as a text and is kept.
std::optional<std::string> fetch_notes(const DocumentFetcher& fetch, const NotesRequest& request,
                                       const std::string& language) {
  const auto path = request.release_notes.find(language);
  if (path == request.release_notes.end()) return std::nullopt;
  auto address = feed::join_channel_url(request.base_url, path->second);
  if (!address) return std::nullopt;
  auto body = fetch.get(*address, kNotesLimit);
  if (!body || !*body || !is_valid_utf8(**body)) return std::nullopt;
  return std::move(**body);
}

}  // namespace

std::vector<std::string> build_channel_catalog(const HttpAgents& agents) {
  return build_channel_catalog(agents_fetcher(agents));
}

std::vector<std::string> build_channel_catalog(const DocumentFetcher& fetch) {
  std::lock_guard run_lock(catalog_build_lock());
  const machine::Profile profile = cached_system_profile();
  const ChannelList channels = channel_states();
  const std::set<ReleaseNotesKey> stored = stored_release_notes_keys();

  std::vector<NotesRequest> requests;
  std::set<ReleaseNotesKey> requested;
  for (const auto& channel : channels) {
    if (channel->entries.empty()) continue;
    ProductIds products;
    for (const auto& entry : channel->entries) {
      if (channel->serves(entry.product)) products.insert(entry.product);
    }
    for (const auto& product : products) {
      // A listed product still waits for its manifests, which may put another file address in its
      // entry; the address is half of the notes key.
      if (is_catalog_listed(product)) continue;
      const auto preference = lookup_refreshed_product_value(product);
      const EntryChoice choice = select_channel_entry(*channel, product, profile, preference);
      const Chosen* chosen = std::get_if<Chosen>(&choice);
      if (chosen == nullptr || chosen->entry_index >= channel->entries.size()) continue;
      const feed::ChannelEntry& entry = channel->entries[chosen->entry_index];
      ReleaseNotesKey key{product, entry.url};
      // When two channels offer the same product at the same address, the first in list order
      // supplies the paths and the base address.
      if (stored.contains(key) || !requested.insert(key).second) continue;
      requests.push_back({product, entry.url, entry.release_notes, channel->base_url});
    }
  }
  if (requests.empty()) return {};

  std::vector<NotesTask> tasks;
  for (std::size_t r = 0; r < requests.size(); ++r) {
    // Request r owns tasks 2r and 2r + 1, so with three requests task 3 is the Arabic text of
    // request 1.
    tasks.push_back({r, "en"});
    tasks.push_back({r, "ar"});
  }
  std::vector<std::map<std::string, std::string>> results(requests.size());
  std::atomic<std::size_t> next{0};
  using Message = std::pair<std::size_t, std::optional<std::string>>;
  const std::function<void(AnswerQueue<Message>&)> body = [&](AnswerQueue<Message>& queue) {
    for (;;) {
      // The shared counter hands each task to exactly one worker; a number past the end tells the
      // worker to stop.
      const std::size_t i = next.fetch_add(1);
      if (i >= tasks.size()) return;
      queue.push({i, fetch_notes(fetch, requests[tasks[i].request], tasks[i].language)});
    }
  };
  const std::function<void(Message&&)> receive = [&](Message&& message) {
    const NotesTask& task = tasks[message.first];
    std::string text = message.second ? std::move(*message.second)
                                      : std::string(task.language == "ar" ? kDefaultArabic : kDefaultEnglish);
    results[task.request].insert_or_assign(task.language, std::move(text));
  };
  // A failed run stores nothing, not even texts already received, so its keys stay open for a
  // later run.
  if (auto run = stream_from_workers<Message>(tasks.size(), kMaxNotesWorkers, kChannelLogTarget, body, receive);
      !run) {
    log::internal_error(kChannelLogTarget, "release notes: " + run.error());
    return {};
  }

  std::vector<std::pair<ReleaseNotesKey, std::string>> notes;
  std::vector<std::string> products;
  for (std::size_t r = 0; r < requests.size(); ++r) {
    json::Writer w;
    w.begin_object();
    for (const auto& [language, text] : results[r]) w.key(language).value(text);
    w.end_object();
    notes.push_back({{requests[r].product, requests[r].url}, w.take()});
    products.push_back(requests[r].product);
  }
  store_release_notes(notes);
  return products;
}

}  // namespace qo::native
