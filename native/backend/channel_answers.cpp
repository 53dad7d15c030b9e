/*
 * Turns the download channel's answer for a product into shared state and events. An app's verdict
 * goes into `channel_verdicts`, while the launcher's offer is kept apart in `launcher_offer` and
 * is withdrawn whenever an answer does not renew it or a check fails. State is changed before the
 * matching event is pushed, so a reader of the event finds the new state. The other functions
 * stand alone: reading the cached feed, judging a mirror address, and drawing random fractions by
 * hashing under per-thread keys.
 */
#include "native/backend/channel_answers.h"

#include <sys/random.h>

#include <cerrno>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/log.h"
#include "base/stored_file.h"
#include "base/utf8.h"
#include "core/catalog.h"
#include "core/qo_version.h"
#include "native/backend/launcher_version.h"
#include "native/backend/log_targets.h"
#include "native/backend/self_update_records.h"
#include "native/channels/authorize.h"
#include "qo-launcher-feed/channel_index.h"

namespace qo::native::backend {

namespace {

// Compares ids, not addresses, so a copied product entry is recognised too; false when the profile
// has no launcher.
bool is_launcher(const core::ProfileProduct& product) {
  const core::ProfileProduct* launcher = core::active_brand_profile().launcher_product;
  return launcher != nullptr && launcher->id == product.id;
}

// The offer is withdrawn together with every notice, so the backend never
// keeps an offer that the front end has dropped.
void withdraw_launcher_offer(BackendShared& shared, std::optional<std::string> text) {
  shared.launcher_offer.replace(std::nullopt);
  push_event(shared.event_sink, event::LauncherUpdateNotice{std::move(text)});
}

// Gives one line per reason, English then Arabic around " / ", and an empty text for no reasons.
std::string joined_reasons(const std::vector<core::Localized>& reasons) {
  std::string text;
  for (const core::Localized& reason : reasons) {
    if (!text.empty()) text += '\n';
    text += reason.en;
    text += " / ";
    text += reason.ar;
  }
  return text;
}

// Offers `release` as the launcher's self-update when it is newer than the
// launcher's own version and no self-update to it started within the day.
bool offer_launcher_release(BackendShared& shared, const std::filesystem::path& data_dir,
                            const core::Release& release) {
  if (!release.version) return false;
  if (core::compare_precedence(*release.version, effective_launcher_version()) <= 0) return false;
  const install::LauncherDirs dirs{data_dir, {}, false};
  // A recent attempt at this release suppresses the offer. The caller then sees false and
  // withdraws any kept offer, with no text.
  if (read_self_update_record(dirs, release, feed::unix_now())) return false;
  shared.launcher_offer.replace(release);
  push_event(shared.event_sink, event::LauncherUpdateAvailable{release});
  log::info(kBackendLogTarget, "self-update offered: {}", core::version_text(release));
  return true;
}

}  // namespace

void report_channel_answer(BackendShared& shared, const std::filesystem::path& data_dir,
                           const core::ProfileProduct& product, std::optional<std::string_view> error) {
  const std::string id(product.id);
  // A given `error` settles the verdict, and the channel is not asked for its own. `release` and
  // `refusal` below point into this object, so it has to outlive them.
  const ChannelVerdict verdict = error ? ChannelVerdict(Unavailable{std::string(*error)}) : authorize_product(product);
  BuildCheck check = resolve_product_release(product.id);
  const bool launcher = is_launcher(product);

  bool offered = false;
  const auto* release = std::get_if<Offered>(&verdict);
  if (!launcher) {
    // The answer replaces the product's entry in place, so a reader meanwhile
    // finds the last verdict rather than none.
    shared.channel_verdicts.with([&](auto& verdicts) {
      if (release != nullptr) {
        verdicts.insert_or_assign(id, verdict);
      } else {
        // With no entry, `offered_version` finds nothing and the app stops being an update
        // candidate.
        verdicts.erase(id);
      }
    });
  } else if (release != nullptr && !check.blocked) {
    offered = offer_launcher_release(shared, data_dir, release->release);
  }
  const auto* refusal = std::get_if<Unavailable>(&verdict);
  if (refusal != nullptr) {
    log::warn(kBackendLogTarget, "{}: no answer from the download channel: {}", id, refusal->text);
  }
  // Covers a refusal, a blocked build, a release that is not newer and one tried recently. The
  // refusal's text wins over the blocking reasons; the last two cases send no text.
  if (launcher && !offered) {
    std::optional<std::string> text;
    if (refusal != nullptr) {
      text = refusal->text;
    } else if (check.blocked) {
      text = joined_reasons(check.messages);
    }
    withdraw_launcher_offer(shared, std::move(text));
  }
  // Moves the messages out, so it has to follow `joined_reasons`, which reads them.
  push_event(shared.event_sink, event::ChannelAnswer{id, std::move(check.messages), check.blocked});
  if (!launcher) push_event(shared.event_sink, event::ReleaseState{verdict, id, false});
}

void fail_update_check(BackendShared& shared, std::string_view message) {
  log::warn(kBackendLogTarget, "Qorvel update check failed: {}", message);
  // `channel_verdicts` is left as it is, so offers from an earlier check remain usable for
  // updates.
  for (const core::ProfileProduct& product : core::active_brand_profile().products) {
    push_event(shared.event_sink,
               event::ReleaseState{Unavailable{std::string(message)}, std::string(product.id), false});
  }
  withdraw_launcher_offer(shared, std::string(message));
  // Cleared before `CheckFinished`, so whoever answers that event with a new check does not find
  // this one still marked as running.
  shared.check_running.store(false);
  push_event(shared.event_sink, event::CheckFinished{std::nullopt, feed::unix_now(), 0});
}

std::optional<core::ReleaseFeed> read_cached_release_feed(const std::filesystem::path& cache) {
  const auto text = files::read_file_limited(cache / "feed.json", kReleaseFeedLimit);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return core::convert_release_feed(*text);
}

bool is_loopback_mirror_address(std::string_view address) {
  constexpr std::string_view kScheme = "http://";
  if (address.size() <= 6 || !address.starts_with(kScheme)) return false;
  const std::string_view rest = address.substr(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last colon is taken because the IPv6 host contains colons: "[::1]:80" splits into "[::1]"
  // and "80". A bare "[::1]" gives the host "[:" and is refused.
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = authority.substr(0, colon);
  std::string_view port = authority.substr(colon + 1);
  // The exact comparison also refuses user information before the host, as in "a@localhost:80"; in
  // "localhost:80@b" the port's digit check does.
  if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") return false;
  if (!port.empty() && port.front() == '+') port.remove_prefix(1);
  if (port.empty()) return false;
  std::uint32_t value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so `value` is at most 65535 before the next step and cannot
    // overflow, however many digits follow.
    if (value > 65535) return false;
  }
  return true;
}

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view message) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
  const auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  const auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  // Little-endian words, then the last bytes with the length in the top byte.
  const auto word_at = [&](std::size_t at, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) {
      word |= std::uint64_t{static_cast<unsigned char>(message[at + i])} << (8 * i);
    }
    return word;
  };
  // For 13 bytes `whole` is 8: one full word is mixed in, and the other 5 bytes go into the last
  // word.
  const std::size_t whole = message.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    const std::uint64_t m = word_at(at, 8);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // At most 7 bytes remain, which leaves the top byte free for the length. The shift keeps only
  // its low 8 bits, so 300 is stored as 44. This word is mixed in even for an empty message.
  const std::uint64_t last = word_at(whole, message.size() - whole) | (std::uint64_t{message.size()} << 56);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

double random_fraction(RandomKeys& keys) {
  // The message is empty, so the hash depends on the keys alone, and advancing `k0` is what makes
  // the next result differ.
  const std::uint64_t hash = siphash13(keys.k0, keys.k1, {});
  ++keys.k0;  // wraps, as the keys are only a source of distinct hashes
  // A double holds 53 significant bits, so the top 53 bits convert exactly and the largest result
  // stays below 1. Converting all 64 bits could round up to 1.0.
  return static_cast<double>(hash >> 11) * 0x1p-53;
}

double random_fraction() {
  // Each thread draws its keys once, at its first call, and advances them alone, so no lock is
  // needed.
  thread_local std::optional<RandomKeys> keys;
  if (!keys) {
    std::uint64_t drawn[2] = {0, 0};
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(drawn);
    while (got < sizeof drawn) {
      // The call may deliver fewer bytes than asked for, so each round continues behind those
      // already received.
      const ssize_t n = ::getrandom(bytes + got, sizeof drawn - got, 0);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        break;  // only an interrupted call is tried again
      }
    }
    // After a shortfall both keys are drawn anew, including any part already filled.
    if (got < sizeof drawn) {
      std::random_device device;
      drawn[0] = (std::uint64_t{device()} << 32) | device();
      drawn[1] = (std::uint64_t{device()} << 32) | device();
    }
    keys = RandomKeys{drawn[0], drawn[1]};
  }
  return random_fraction(*keys);
}

}  // namespace qo::native::backend
