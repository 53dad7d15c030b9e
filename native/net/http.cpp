/*
 * Builds the agents for documents, API calls and downloads, and turns exchanges on the first two
 * into text, bytes or an error message. Each request goes through send_request with two hooks: one
 * decides from the response head whether to read the body, the other collects pieces and stops at
 * a size limit. The callers then judge the result in a fixed order: no answer, a 200 with its body
 * checks, a 404 where absence is a valid result, and other statuses last.
 */
#include "native/net/http.h"

#include <charconv>

#include <fmt/format.h>

#include "base/saturating.h"
#include "base/userinfo.h"
#include "core/catalog.h"

namespace qo::native {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint32_t kRedirectsFollowed = 10;
constexpr std::size_t kDownloadBuffer = 262'144;

bool visible_ascii_or_tab(std::string_view s) {
  for (unsigned char c : s) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The token as the launcher keeps it: valid UTF-8, trimmed of Unicode white
// space, and not empty.
std::optional<std::string> token_from(const std::optional<std::string>& raw) {
  // The validity check must come first, because the loop below dereferences each decoded code
  // point without testing it.
  if (!raw || !is_valid_utf8(*raw)) return std::nullopt;
  const std::string_view s(*raw);
  std::size_t first = s.size(), last = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = *next_utf8_code_point(s, i);
    if (!is_unicode_white_space(c)) {
      if (first == s.size()) first = at;
      // `last` is the offset just past the latest character that is not white space, so white
      // space inside the token is kept and only the ends are cut.
      last = i;
    }
  }
  if (first == s.size()) return std::nullopt;
  return std::string(s.substr(first, last - first));
}

HttpAgent make_agent(const AgentLimits& limits, bool publishable, bool allow_unsigned,
                     const std::optional<Proxy>& proxy, const std::optional<std::filesystem::path>& test_ca) {
  HttpAgent agent;
  agent.limits = limits;
  // Publishable builds follow no redirects at all; others follow up to ten.
  agent.max_redirects = publishable ? 0 : kRedirectsFollowed;
  agent.allow_loopback_http = allow_unsigned;
  agent.proxy = proxy;
  agent.test_ca_file = test_ca;
  // Each agent gets a pool of its own, so the three do not share handles.
  agent.pool = new_handle_pool();
  return with_launcher_user_agent(std::move(agent));
}

std::string couldnt_reach(std::string_view url, std::string_view why) {
  return fmt::format("{}{} ({})", kCouldntReachPrefix, url_host(url), why);
}

std::string answered(std::string_view url, int status) {
  return fmt::format("{} answered HTTP {}", url_host(url), status);
}

std::string unreadable(std::string_view why) { return fmt::format("unreadable answer ({})", why); }

// A 200 answer read as UTF-8 text of at most 4 MiB.
struct TextRead {
  HttpExchange exchange;
  std::string body;
  bool over_cap = false;
};

// The hooks write into `out` by reference and must not outlive this call; the result is complete
// only when send_request has returned.
TextRead read_text(const HttpAgent& agent, HttpRequest request) {
  TextRead out;
  ExchangeHooks hooks;
  hooks.on_head = [](const ResponseHead& head) {
    return head.status == 200 ? HeadVerdict::ReadBody : HeadVerdict::SkipBody;
  };
  hooks.on_body = [&](std::string_view piece) {
    // Checked before appending, so the body never grows past the cap and an answer of exactly the
    // cap is still accepted.
    if (out.body.size() + piece.size() > kTextAnswerCap) {
      out.over_cap = true;
      return BodyVerdict::Stop;
    }
    out.body.append(piece);
    return BodyVerdict::Continue;
  };
  out.exchange = send_request(agent, request, hooks);
  return out;
}

// Why a 200 text answer is unreadable, or nothing when it is fine.
std::optional<std::string> text_failure(const TextRead& read) {
  // Tested first because the hook stopped the transfer itself, and the way the body ended would
  // otherwise hide the real reason.
  if (read.over_cap) return fmt::format("the answer is longer than {} bytes", kTextAnswerCap);
  if (read.exchange.body_end == HttpExchange::BodyEnd::Failed ||
      read.exchange.body_end == HttpExchange::BodyEnd::Unreadable) {
    return read.exchange.body_error;
  }
  // Any other ending short of completion is refused too, so a partial text is never returned as a
  // whole one.
  if (read.exchange.body_end != HttpExchange::BodyEnd::Complete) return std::string("the body was not read");
  if (!is_valid_utf8(read.body)) return std::string("the answer is not valid UTF-8");
  return std::nullopt;
}

}  // namespace


// Accepts whole seconds with an optional sign and surrounding blanks: " +120 " gives 120. The date
// form of the header gives nothing, as does a number beyond 64 bits. Negative values are returned
// as they are; the throttle's own range check rejects them.
std::optional<std::int64_t> parse_retry_after(std::string_view value) {
  if (!visible_ascii_or_tab(value)) return std::nullopt;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  // This also refuses a lone sign and a second one, since from_chars is reached with nothing but
  // digits.
  if (!all_digits(value)) return std::nullopt;
  // Read the magnitude unsigned so that INT64_MIN is representable.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), magnitude);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // The magnitude 2^63 has no positive signed counterpart, so it is mapped directly instead of
    // being cast and negated.
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

AgentLimits documents_agent_limits() { return AgentLimits{seconds(20), std::nullopt, std::nullopt, std::nullopt}; }
AgentLimits api_agent_limits() { return AgentLimits{seconds(10), seconds(5), std::nullopt, std::nullopt}; }
AgentLimits downloads_agent_limits() { return AgentLimits{std::nullopt, seconds(20), seconds(60), seconds(300)}; }

HttpAgent with_launcher_user_agent(HttpAgent agent) {
  agent.user_agent = std::string(kLauncherUserAgent);
  return agent;
}

Expected<HttpAgents, std::string> build_http_agents(const HttpAgentOptions& options) {
  // Nothing is built when the library can't start, so a caller that receives agents knows
  // initialisation succeeded.
  if (!ensure_curl_initialised()) return fail(std::string("the HTTP client could not be initialised"));
  // The flag is read once, here.
  const bool publishable = options.publishable.value_or(core::active_brand_profile().publishable);
  // The argument of value_or is evaluated even when the option is set, so `options.env` must be
  // callable in every case. Only the exact value "1" turns the flag on.
  const bool allow_unsigned =
      options.allow_unsigned.value_or(options.env(std::string(kAllowUnsignedVariable).c_str()) == "1");
  const auto proxy = proxy_from_environment(options.env);
  HttpAgents agents;
  agents.documents = make_agent(options.documents_limits.value_or(documents_agent_limits()), publishable,
                                allow_unsigned, proxy, options.test_ca_file);
  agents.api = make_agent(options.api_limits.value_or(api_agent_limits()), publishable, allow_unsigned, proxy,
                          options.test_ca_file);
  agents.downloads = make_agent(options.downloads_limits.value_or(downloads_agent_limits()), publishable,
                                allow_unsigned, proxy, options.test_ca_file);
  // Downloads alone get this larger buffer; the other two agents keep their default.
  agents.downloads.buffer_size = kDownloadBuffer;
  // A publishable build never looks the token up and leaves it empty.
  if (!publishable) agents.token = token_from(options.env("KESTRUM_LAUNCHER_GITHUB_TOKEN"));
  return agents;
}

// Gives the part of an address shown in messages, with any port kept. Text without a scheme is
// returned whole.
std::string url_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  auto rest = url.substr(scheme_end + 3);
  if (const auto next = rest.find("://"); next != std::string_view::npos) rest = rest.substr(0, next);
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  // Drop "user:password@" from the authority; what follows the authority (a
  // query stuck to the host) stays.
  rest.remove_prefix(userinfo_prefix_length(rest));
  return std::string(rest);
}

Expected<std::optional<std::string>, std::string> get_text(const HttpAgents& agents, std::string_view url) {
  const TextRead read = read_text(agents.documents, HttpRequest{std::string(url), {}});
  const auto& ex = read.exchange;
  // Comes before any look at the status, which means something only when an answer arrived.
  if (ex.no_answer) return fail(couldnt_reach(url, *ex.no_answer));
  if (ex.head.status == 200) {
    if (auto why = text_failure(read)) return fail(unreadable(*why));
    return std::optional<std::string>(read.body);
  }
  if (ex.head.status == 404) return std::optional<std::string>();
  return fail(answered(url, ex.head.status));
}

Expected<std::optional<std::string>, std::string> get_bytes_limited(const HttpAgents& agents, std::string_view url,
                                                                    std::uint64_t limit) {
  std::string body;
  bool over_limit = false;
  ExchangeHooks hooks;
  hooks.on_head = [&](const ResponseHead& head) {
    if (head.status != 200) return HeadVerdict::SkipBody;
    if (const auto* declared = head.header("content-length")) {
      // A declared length above the limit saves reading the body. A missing or unreadable length
      // is no error here, because the body hook counts the bytes anyway.
      if (const auto n = parse_content_length(*declared); n && *n > limit) {
        over_limit = true;
        return HeadVerdict::SkipBody;
      }
    }
    return HeadVerdict::ReadBody;
  };
  hooks.on_body = [&](std::string_view piece) {
    // Read at most limit + 1 bytes: one more than allowed proves the excess.
    const std::uint64_t room = sat_add(limit, 1) - body.size();
    if (piece.size() < room) {
      body.append(piece);
      return BodyVerdict::Continue;
    }
    body.append(piece.substr(0, static_cast<std::size_t>(room)));
    over_limit = true;
    return BodyVerdict::Stop;
  };
  const auto ex = send_request(agents.documents, HttpRequest{std::string(url), {}}, hooks);
  if (ex.no_answer) return fail(couldnt_reach(url, *ex.no_answer));
  if (ex.head.status == 200) {
    // Must precede the checks on the body's end: after an early refusal or stop the body is
    // incomplete, and the message would name the wrong cause.
    if (over_limit) return fail(fmt::format("{} sent more than {} bytes", url_host(url), limit));
    if (ex.body_end == HttpExchange::BodyEnd::Failed || ex.body_end == HttpExchange::BodyEnd::Unreadable) {
      return fail(unreadable(ex.body_error));
    }
    if (ex.body_end != HttpExchange::BodyEnd::Complete) return fail(unreadable("the body was not read"));
    return std::optional<std::string>(std::move(body));
  }
  if (ex.head.status == 404) return std::optional<std::string>();
  return fail(answered(url, ex.head.status));
}

// Returns the text without parsing it as JSON; only size, completeness and UTF-8 are checked.
// Unlike the document readers, it treats a 404 as an error.
Expected<std::string, ApiError> get_json(const HttpAgents& agents, std::string_view url) {
  const TextRead read = read_text(agents.api, HttpRequest{std::string(url), {{"Accept", "application/json"}}});
  const auto& ex = read.exchange;
  if (ex.no_answer) return fail(ApiError{std::nullopt, couldnt_reach(url, *ex.no_answer), false});
  std::optional<std::int64_t> retry_after;
  if (const auto* header = ex.head.header("retry-after")) retry_after = parse_retry_after(*header);
  if (ex.head.status == 200) {
    if (auto why = text_failure(read)) return fail(ApiError{std::nullopt, unreadable(*why), false});
    return read.body;
  }
  // Retry-After is passed on for every status other than 200, but only a 429 sets the flag that
  // marks the answer as rate limited.
  return fail(ApiError{retry_after, answered(url, ex.head.status), ex.head.status == 429});
}

}  // namespace qo::native
