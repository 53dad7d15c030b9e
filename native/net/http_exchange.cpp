/*
 * Sends one HTTP GET through libcurl and reports how it ended: a head together with the fate of
 * its body, or a text saying why no answer came. `send_request` leases a pooled handle, lets
 * `run_hop` make a single request, and goes round again with a new URL while a hop returns a
 * permitted redirect. Inside a hop the curl callbacks and the polling loop share one
 * `TransferState`: the callbacks parse the head, consult the hooks and end the transfer by
 * returning a short count. The code after the loop turns that state into the result, reading its
 * flags before curl's own code, because a deliberate abort looks like a write error to curl.
 */
#include "native/net/http_exchange.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/log.h"

namespace qo::native {

namespace detail {

// Idle client handles of one agent. Each multi handle keeps its connection
// cache, so a handle taken again reuses its open connections and TLS sessions.
class HandlePool {
 public:
  struct Handle {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
  };

  // Room for every idle handle up front, so that giving one back never
  // allocates and a guard may do it during unwinding.
  HandlePool() { idle_.reserve(kMaxIdle); }
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;
  ~HandlePool() {
    for (auto& h : idle_) destroy(h);
  }

  // Takes the handle given back last. If either half of a new pair cannot be made, the other is
  // freed and both come back null, so a caller need only test `easy`.
  Handle acquire() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Handle h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    // The lock is already released here, so creating a handle does not hold up other threads using
    // the pool.
    Handle h{curl_multi_init(), curl_easy_init()};
    if (h.multi == nullptr || h.easy == nullptr) {
      destroy(h);
      return {};
    }
    return h;
  }

  // The size check keeps `push_back` within the reserved capacity, which is what lets this be
  // noexcept. With 17 handles out at once and all given back, the last one returned is destroyed.
  void release(Handle h) noexcept {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(h);
      return;
    }
    destroy(h);
  }

 private:
  // The constructor's reservation and the check in `release` must both use this number, or giving
  // a handle back could allocate.
  static constexpr std::size_t kMaxIdle = 16;
  static void destroy(Handle& h) {
    // The easy handle goes before the multi handle; by now `run_hop` has already detached the one
    // from the other.
    if (h.easy) curl_easy_cleanup(h.easy);
    if (h.multi) curl_multi_cleanup(h.multi);
    h = {};
  }
  std::mutex mutex_;
  std::vector<Handle> idle_;
};

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
// The longest single wait of the loop, and so roughly how late a `should_stop` request can be
// noticed when no bytes arrive.
constexpr auto kPollSlice = std::chrono::milliseconds(100);
constexpr std::string_view kLogTarget = "kestrum_launcher_native::http";

// Takes a handle from the pool and gives it back however the exchange ends.
class HandleLease {
 public:
  // The lease keeps a reference, so the pool must outlive it. A failed `acquire` leaves `easy`
  // null, and the destructor then gives nothing back.
  explicit HandleLease(detail::HandlePool& pool) : pool_(pool), handle_(pool.acquire()) {}
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
  ~HandleLease() {
    if (handle_.easy != nullptr) pool_.release(handle_);
  }
  const detail::HandlePool::Handle& get() const { return handle_; }

 private:
  detail::HandlePool& pool_;
  detail::HandlePool::Handle handle_;
};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Owns one string that curl hands out through `&p`. Use each object for a single call, since a
// second write to `p` would lose the first string; null is fine for both `curl_free` and `str`.
struct CurlString {
  char* p = nullptr;
  CurlString() = default;
  CurlString(const CurlString&) = delete;
  CurlString& operator=(const CurlString&) = delete;
  ~CurlString() { curl_free(p); }
  std::string str() const { return p ? std::string(p) : std::string(); }
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The result is a view into the caller's buffer; a text of blanks only becomes empty.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// `scheme` is lower-cased for direct comparison; `host` is as curl gives it, with the square
// brackets still around an IPv6 address.
struct ParsedUrl {
  std::string url, scheme, host;
};

std::optional<ParsedUrl> resolve_url(std::string_view base, std::string_view reference) {
  UrlHandle u(curl_url());
  if (!u) return std::nullopt;
  const std::string base_text(base), reference_text(reference);
  // With no flags curl refuses a base without a scheme and schemes it does not support, so both
  // end as nothing.
  if (curl_url_set(u.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (!reference.empty() && curl_url_set(u.get(), CURLUPART_URL, reference_text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  CurlString full, scheme, host;
  if (curl_url_get(u.get(), CURLUPART_URL, &full.p, 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return ParsedUrl{full.str(), ascii_lower(scheme.str()), host.str()};
}

// Other 3xx answers, such as 304, are never followed and reach the caller as ordinary answers.
bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_private_v4(std::uint32_t a) {
  return (a >> 24) == 0 || (a >> 24) == 10 || (a >> 24) == 127 || (a >> 16) == 0xa9fe ||  // 169.254/16
         (a >> 20) == 0xac1 ||                                                              // 172.16/12
         (a >> 16) == 0xc0a8;                                                               // 192.168/16
}

// A host on this machine or a private network: loopback and "localhost"
// names, unspecified, link-local, RFC 1918 and unique-local addresses, IPv4
// in any form the resolver accepts ("127.1", "0x7f000001") and IPv4-mapped.
bool is_local_or_private_host(std::string_view host) {
  std::string text = ascii_lower(host);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // `inet_pton` does not accept a zone, so "fe80::1%eth0" is cut to "fe80::1". Trailing dots go
  // next, so that "localhost." is recognised as well.
  if (const auto zone = text.find('%'); zone != std::string::npos) text.resize(zone);
  while (!text.empty() && text.back() == '.') text.pop_back();
  if (text == "localhost" || text.ends_with(".localhost")) return true;
  in_addr v4{};
  if (inet_aton(text.c_str(), &v4) != 0) return is_private_v4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_V4MAPPED(&v6) || IN6_IS_ADDR_V4COMPAT(&v6)) {
    std::uint32_t a = 0;
    std::memcpy(&a, v6.s6_addr + 12, 4);
    return is_private_v4(ntohl(a));
  }
  return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6) ||
         (v6.s6_addr[0] & 0xfe) == 0xfc;  // fc00::/7
}

// Where a redirect answer may take us: https, but never from a host elsewhere
// to this machine or a private network; plain http only between loopback
// addresses and only when the agent admits unsigned test sources. So no answer
// downgrades a secure exchange or sends us from the network to local services.
std::optional<std::string> allowed_redirect(std::string_view current, std::string_view location,
                                            bool allow_loopback_http) {
  // The empty reference only splits the current URL, so that its scheme and host can be compared
  // with the target's.
  const auto from = resolve_url(current, "");
  const auto to = resolve_url(current, location);
  if (!from || !to) return std::nullopt;
  const bool from_loopback = is_loopback_host(from->host);
  if (to->scheme == "https") {
    // A loopback origin is exempt, so a server on this machine may redirect to other local https
    // hosts.
    if (!from_loopback && is_local_or_private_host(to->host)) return std::nullopt;
    return to->url;
  }
  // Both ends must be http as well as loopback, so even a local https exchange cannot drop to
  // http.
  if (allow_loopback_http && to->scheme == "http" && from->scheme == "http" && from_loopback &&
      is_loopback_host(to->host)) {
    return to->url;
  }
  return std::nullopt;
}

// Lives in the frame of `run_hop`, and curl holds a raw pointer to it for the length of one
// transfer. `url` is a view of that function's argument. `redirect_to` and `unreadable` are each
// set together with `skipped_body`, so the result code must look at those two first.
struct TransferState {
  const ExchangeHooks* hooks = nullptr;
  bool may_redirect = false;
  bool allow_loopback_http = false;
  std::string_view url;
  ResponseHead head;
  bool in_head = false;
  bool head_done = false;
  Clock::time_point head_done_at;
  std::optional<std::string> redirect_to;
  bool skipped_body = false;
  bool stopped = false;
  // Why the head cannot frame a body.
  std::optional<std::string> unreadable;
  // A hook or our own bookkeeping threw; the transfer was abandoned.
  bool faulted = false;
  std::string fault;
};

// Ends the transfer for an exception that must not cross the client's C
// frames: logged as an internal error and kept for the exchange's result.
void note_fault(TransferState& s, std::string_view where) noexcept {
  // Set before anything that can throw, so the callbacks refuse further data even if building the
  // text below fails.
  s.faulted = true;
  try {
    std::string what = "unknown exception";
    try {
      // Rethrows the exception being handled to learn its text, so this function may be called
      // only from inside a catch block.
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    s.fault = fmt::format("the transfer was abandoned ({})", what);
    log::internal_error(kLogTarget, fmt::format("exception in {}: {}", where, what));
  } catch (...) {
    if (s.fault.empty()) s.fault = "the transfer was abandoned";
  }
}

// The body's length is ours to read, never the client's guess: every
// "content-length" of the answer must read as the same number.
std::optional<std::string> unreadable_length(const ResponseHead& head) {
  // Names were lower-cased when stored, so a plain comparison finds them all. Two lengths of 10
  // pass, 10 and 12 do not, and a head without the field is fine.
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : head.headers) {
    if (name != "content-length") continue;
    const auto n = parse_content_length(value);
    if (!n || (length && *length != *n)) return fmt::format("the content-length \"{}\" cannot be read", value);
    length = n;
  }
  return std::nullopt;
}

// Gives 0 for a line it cannot read. The number must be exactly three characters long: "200 OK"
// stops after three and passes, "2000" stops after four and gives 0.
int parse_status(std::string_view line) {
  // "HTTP/1.1 200 OK" or "HTTP/2 200"
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  auto rest = line.substr(space + 1);
  int status = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
  if (ec != std::errc() || end - rest.data() != 3) return 0;
  return status;
}

// Curl calls this once for each header line. Returning `length` lets the transfer go on; returning
// 0 for a line that is not empty aborts it.
std::size_t read_header_line(TransferState& s, char* data, std::size_t length) {
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Trailers come through the same callback after the body and must not alter a head the hooks
  // have already seen.
  if (s.head_done) return length;  // trailers
  if (line.starts_with("HTTP/")) {
    // Each status line starts afresh, so the fields of an interim 103 answer do not end up in the
    // head of the 200 that follows.
    s.head = ResponseHead{};
    s.head.status = parse_status(line);
    s.in_head = true;
    return length;
  }
  if (line.empty()) {
    if (!s.in_head) return length;
    if (s.head.status >= 100 && s.head.status < 200) {
      s.in_head = false;  // an interim answer; the real one follows
      return length;
    }
    // Set before the checks below, so an abort from any of them still counts as an answer whose
    // head arrived. The time recorded here starts the body limit.
    s.head_done = true;
    s.head_done_at = Clock::now();
    // Redirects are settled first, so `on_head` never sees an answer that is being followed. If
    // the location is missing or not allowed, the code falls through and the 3xx answer is handled
    // like any other.
    if (s.may_redirect && is_redirect_status(s.head.status)) {
      if (const auto* location = s.head.header("location")) {
        if (auto target = allowed_redirect(s.url, *location, s.allow_loopback_http)) {
          s.redirect_to = std::move(*target);
          s.skipped_body = true;
          return 0;
        }
      }
    }
    // Checked before the hook, so `on_head` never has to decide on contradictory lengths.
    if (auto why = unreadable_length(s.head)) {
      s.unreadable = std::move(why);
      s.skipped_body = true;
      return 0;
    }
    if (s.hooks->on_head && s.hooks->on_head(s.head) == HeadVerdict::SkipBody) {
      s.skipped_body = true;
      return 0;
    }
    return length;
  }
  if (!s.in_head) return length;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  // Repeated fields are all kept in order of arrival. A line "ETag:  x " is stored as "etag" and
  // "x"; only the name changes case.
  s.head.headers.emplace_back(ascii_lower(trim_ows(line.substr(0, colon))),
                              std::string(trim_ows(line.substr(colon + 1))));
  return length;
}

std::size_t take_body(TransferState& s, char* data, std::size_t length) {
  if (s.skipped_body || s.stopped) return 0;
  // Here 0 equals the length offered, so curl does not take it for an abort.
  if (length == 0) return 0;
  // The view points into curl's buffer and is good only during the call. The hook has already been
  // given the piece on which it says stop.
  if (s.hooks->on_body && s.hooks->on_body(std::string_view(data, length)) == BodyVerdict::Stop) {
    s.stopped = true;
    return 0;
  }
  return length;
}

// The client's callbacks: nothing may unwind through its frames, so any
// exception ends the transfer (a short count makes the client abort it).
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& s = *static_cast<TransferState*>(user);
  if (s.faulted) return 0;
  try {
    return read_header_line(s, data, size * count);
  } catch (...) {
    note_fault(s, "the response head");
    return 0;
  }
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& s = *static_cast<TransferState*>(user);
  if (s.faulted) return 0;
  try {
    return take_body(s, data, size * count);
  } catch (...) {
    note_fault(s, "the response body");
    return 0;
  }
}

// Curl reads a timeout of 0 as no limit or as its own default, so anything below 1 ms becomes 1.
// The upper bound, about 11.6 days, fits a 32-bit `long`.
long clamp_ms(std::chrono::milliseconds ms) {
  return static_cast<long>(std::clamp<std::int64_t>(ms.count(), 1, 1'000'000'000));
}

// Either `redirect_to` is set and `exchange` means nothing, or `exchange` is the final result.
struct Hop {
  HttpExchange exchange;
  std::optional<std::string> redirect_to;
};

// Makes one request and follows nothing itself. `h` must hold two live handles that no other
// thread is using; `whole_deadline` is a point in time shared by all hops, not an allowance for
// this one.
Hop run_hop(detail::HandlePool::Handle h, const HttpAgent& agent, const std::string& url, const HttpRequest& request,
            const ExchangeHooks& hooks, std::optional<Clock::time_point> whole_deadline, bool may_redirect) {
  Hop hop;
  TransferState s;
  s.hooks = &hooks;
  s.may_redirect = may_redirect;
  s.allow_loopback_http = agent.allow_loopback_http;
  s.url = url;
  char errors[CURL_ERROR_SIZE] = {};

  CURL* easy = h.easy;
  // Clears the options of the previous request but leaves open connections and TLS sessions
  // usable.
  curl_easy_reset(easy);
  // The handle goes back to the pool: nothing of it may point into this frame.
  struct Unhook {
    CURL* easy;
    ~Unhook() {
      // Curl keeps these four as bare pointers instead of copying what they point to, so they
      // would dangle once this function returns.
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    }
  } unhook{easy};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Without this curl may use signals for its timeouts, which does not suit a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Curl must not follow redirects on its own, or `allowed_redirect` would be bypassed.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.user_agent.c_str());
  // The proxy is ours to choose (the same for every agent); an empty text
  // keeps the client from reading the environment in its own way.
  curl_easy_setopt(easy, CURLOPT_PROXY, agent.proxy ? agent.proxy->address.c_str() : "");
  // Otherwise a proxy's own "200" to the CONNECT request would reach `on_header` and be taken for
  // the server's head.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Hooks get the body bytes as they were sent, even when the answer declares a content encoding,
  // so their counts agree with the declared length.
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (agent.test_ca_file) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, agent.test_ca_file->c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, agent.test_ca_file->c_str());
  }
  if (agent.buffer_size > 0) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(agent.buffer_size));
  if (agent.limits.connect) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(*agent.limits.connect));
  if (whole_deadline) {
    // With 20 s for the whole exchange and 3 s spent on a redirect, this hop gets 17 s. Time
    // already used up has to return here, because `clamp_ms` would turn it into 1 ms and still
    // send the request.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*whole_deadline - Clock::now());
    if (left.count() <= 0) {
      hop.exchange.no_answer = "the time allowed for the exchange ran out";
      return hop;
    }
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, clamp_ms(left));
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors);

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    // A failed append leaves the old list intact, and `header_list` still frees it.
    if (next == nullptr) {
      hop.exchange.no_answer = "out of memory";
      return hop;
    }
    (void)header_list.release();
    // After the first append `next` is the same head as before. The release above is therefore
    // needed: a bare `reset` would free the list just extended.
    header_list.reset(next);
  }
  if (header_list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());

  const auto started = Clock::now();
  // On failure the handle was never added, so this returns before `Detach` exists.
  if (curl_multi_add_handle(h.multi, easy) != CURLM_OK) {
    hop.exchange.no_answer = "the HTTP client could not start the request";
    return hop;
  }
  // However the loop ends, the transfer leaves the multi handle before the
  // handle goes back to the pool and before `s` goes away.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  };
  CURLcode result = CURLE_OK;
  bool done = false;
  std::optional<std::string> limit_struck;
  {
    Detach detach{h.multi, easy};
    try {
      // Each turn lets curl do what it can without blocking, looks for the end of the transfer,
      // checks the limits, then waits for network activity.
      for (;;) {
        int running = 0;
        // The header and write callbacks run inside this call on the same thread, so `s` needs no
        // lock.
        const CURLMcode mc = curl_multi_perform(h.multi, &running);
        if (mc != CURLM_OK) {
          limit_struck = curl_multi_strerror(mc);
          break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(h.multi, &queued)) {
          if (msg->msg == CURLMSG_DONE) {
            // Copied out at once, because the message does not survive removal of the handle.
            result = msg->data.result;
            done = true;
          }
        }
        // Leaves before the limits are looked at, so a transfer that finished just at its deadline
        // counts as finished.
        if (done) break;

        const auto now = Clock::now();
        auto next_check = now + kPollSlice;
        if (!s.head_done) {
          if (agent.limits.head) {
            curl_off_t sent_us = 0;
            curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &sent_us);
            // Zero means the request has not gone out yet, and connecting is bounded by its own
            // limit. If sending began after 2 s and the head limit is 60 s, the deadline is 62 s
            // after `started`.
            if (sent_us > 0) {
              const auto deadline = started + std::chrono::microseconds(sent_us) + *agent.limits.head;
              if (now >= deadline) {
                limit_struck = fmt::format("no answer within {} ms of sending the request", agent.limits.head->count());
                break;
              }
              next_check = std::min(next_check, deadline);
            }
          }
        } else {
          if (agent.limits.body) {
            // Counts from the end of the head and covers the entire body; arriving bytes do not
            // extend it.
            const auto deadline = s.head_done_at + *agent.limits.body;
            if (now >= deadline) {
              limit_struck = fmt::format("the body took longer than {} ms", agent.limits.body->count());
              break;
            }
            next_check = std::min(next_check, deadline);
          }
          if (s.faulted) break;
          // The hook is asked only once the head is complete; before that, the limits and curl
          // itself end the wait.
          if (hooks.should_stop && hooks.should_stop()) {
            s.stopped = true;
            break;
          }
        }
        if (whole_deadline) {
          if (now >= *whole_deadline) {
            limit_struck = "the time allowed for the exchange ran out";
            break;
          }
          next_check = std::min(next_check, *whole_deadline);
        }
        // Waits until the nearest deadline but at most 100 ms: 40 ms left waits 40, while 0.4 ms
        // rounds down to 0 and is raised to 1 so the loop does not spin.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_check - now).count();
        curl_multi_poll(h.multi, nullptr, 0, static_cast<int>(std::clamp<std::int64_t>(wait, 1, 100)), nullptr);
      }
    } catch (...) {
      note_fault(s, "the exchange");
    }
  }

  auto& ex = hop.exchange;
  // The order from here on matters: a fault, an unreadable length and a redirect each abort the
  // transfer, so `result` would show only curl's write error for them.
  if (s.faulted) {
    if (s.head_done) {
      ex.head = std::move(s.head);
      ex.body_end = HttpExchange::BodyEnd::Failed;
      ex.body_error = std::move(s.fault);
    } else {
      ex.no_answer = std::move(s.fault);
    }
    return hop;
  }
  if (s.unreadable) {
    ex.head = std::move(s.head);
    ex.body_end = HttpExchange::BodyEnd::Unreadable;
    ex.body_error = std::move(*s.unreadable);
    return hop;
  }
  if (s.redirect_to) {
    hop.redirect_to = std::move(s.redirect_to);
    return hop;
  }
  // Curl's error buffer is usually more specific than the general text for the code, and stays
  // empty when curl wrote nothing.
  const std::string client_text =
      scrub_userinfo(errors[0] != '\0' ? std::string(errors) : curl_easy_strerror(result), url);
  if (!s.head_done && s.in_head && s.head.status != 0 && result == CURLE_WEIRD_SERVER_REPLY) {
    // The server answered, but the client refused the head (a negative
    // content-length, for one): an unreadable answer, not a missing one.
    ex.head = std::move(s.head);
    ex.body_end = HttpExchange::BodyEnd::Unreadable;
    ex.body_error = client_text;
    return hop;
  }
  if (!s.head_done) {
    // A limit of ours is named in preference to curl's text, since breaking out of the loop leaves
    // `result` at its initial `CURLE_OK`.
    ex.no_answer = limit_struck ? *limit_struck : (done ? client_text : "the request was abandoned");
    return hop;
  }
  ex.head = std::move(s.head);
  // Skipped and stopped bodies come before `result` because they were ended on purpose. A struck
  // limit must also come before the `CURLE_OK` test, or a body cut off by it would be reported as
  // complete.
  if (s.skipped_body) {
    ex.body_end = HttpExchange::BodyEnd::NotRead;
  } else if (s.stopped) {
    ex.body_end = HttpExchange::BodyEnd::Stopped;
  } else if (limit_struck) {
    ex.body_end = HttpExchange::BodyEnd::Failed;
    ex.body_error = *limit_struck;
  } else if (result == CURLE_OK) {
    ex.body_end = HttpExchange::BodyEnd::Complete;
  } else {
    // The transfer broke after the head; `on_body` may already have received part of the body.
    ex.body_end = HttpExchange::BodyEnd::Failed;
    ex.body_error = client_text;
  }
  return hop;
}

}  // namespace

// Compares exactly, so `name` must be given in lower case. Of repeated fields the first is
// returned; the pointer lasts only as long as `headers` is unchanged.
const std::string* ResponseHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return &v;
  }
  return nullptr;
}

// Threads arriving together wait for the first call to finish. A failure is remembered and not
// tried again.
bool ensure_curl_initialised() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// One leading plus is tolerated, so "+42" is 42, while "", "-1", "++42" and "4 2" give nothing.
// 18446744073709551615 is the largest value accepted; one more overflows and gives nothing.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

std::shared_ptr<detail::HandlePool> new_handle_pool() { return std::make_shared<detail::HandlePool>(); }

bool is_loopback_host(std::string_view host) {
  if (ascii_lower(host) == "localhost") return true;
  std::string text(host);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Failures, exceptions included, come back as an `HttpExchange`, so callers have one result to
// inspect.
HttpExchange send_request(const HttpAgent& agent, const HttpRequest& request, const ExchangeHooks& hooks) {
  try {
    if (!ensure_curl_initialised()) {
      HttpExchange ex;
      ex.no_answer = "the HTTP client could not be initialised";
      return ex;
    }
    if (!agent.pool) {
      HttpExchange ex;
      ex.no_answer = "the HTTP agent was not built";
      return ex;
    }
    std::optional<Clock::time_point> whole_deadline;
    // Fixed once before the loop, so redirects use up the same allowance and do not renew it.
    if (agent.limits.whole) whole_deadline = Clock::now() + *agent.limits.whole;
    std::string url = request.url;
    std::uint32_t followed = 0;
    for (;;) {
      // The lease ends with each turn of the loop, so the next hop can take the same handle again
      // and reuse its connection.
      HandleLease handle(*agent.pool);
      if (handle.get().easy == nullptr) {
        HttpExchange ex;
        ex.no_answer = "the HTTP client could not be initialised";
        return ex;
      }
      // With `max_redirects` at 2 the first two requests may redirect, and a redirect answer to
      // the third is delivered as it is. At 0 none is followed.
      Hop hop = run_hop(handle.get(), agent, url, request, hooks, whole_deadline, followed < agent.max_redirects);
      if (!hop.redirect_to) return std::move(hop.exchange);
      ++followed;
      url = std::move(*hop.redirect_to);
    }
  } catch (...) {
    // Serves only to carry the text that `note_fault` writes.
    TransferState s;
    note_fault(s, "an exchange");
    HttpExchange ex;
    ex.no_answer = std::move(s.fault);
    return ex;
  }
}

}  // namespace qo::native
