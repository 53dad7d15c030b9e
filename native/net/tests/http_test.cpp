#include "native/net/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "native/net/tests/net_test_support.h"
#include "testing/loopback_server.h"
#include "testing/scoped_env.h"
#include "testing/scripted_server.h"
#include "testing/tinyproxy.h"

namespace qo::native {
namespace {

using namespace std::chrono_literals;
using qo::testing::answer_head;
using qo::testing::RawRequest;
using qo::testing::ScriptedConnection;
using qo::testing::ScriptedServer;
using test::env_of;
using test::test_agents;

std::string host_of(const ScriptedServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }

// A server that answers every request with `head` followed by `body`.
ScriptedServer answering(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body) {
  return ScriptedServer([=](const RawRequest&, ScriptedConnection& c) {
    c.send(answer_head(status, headers) + body);
  });
}

std::string length_of(const std::string& s) { return std::to_string(s.size()); }

// "=text", "absent" or the error text, with the server's host written as HOST.
std::string describe(const Expected<std::optional<std::string>, std::string>& got, const std::string& host) {
  std::string out = !got ? got.error() : (*got ? "=" + **got : "absent");
  if (const auto at = out.find(host); !host.empty() && at != std::string::npos) out.replace(at, host.size(), "HOST");
  return out;
}

TEST(UrlHost, KeepsThePortAndQueryButNeverTheUserInfo) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"no scheme here", "no scheme here"},
      {"https://example.org", "example.org"},
      {"https://example.org:8443/channel/beta/index.json", "example.org:8443"},
      {"https://example.org?x=1", "example.org?x=1"},
      {"https://a.example/b://c/d", "a.example"},
      {"https://user:secret@example.org/x", "example.org"},
      {"https://token@example.org:9/x", "example.org:9"},
      {"https://u@example.org?mail=a@b", "example.org?mail=a@b"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(url_host(url), host) << url;
}

TEST(HeaderValues, ContentLengthIsReadOnlyAsAPlainUnsignedNumber) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"10", 10},
      {"+10", 10},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"10 0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"1\x7f", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_content_length(text), value) << text;
}

TEST(HeaderValues, RetryAfterIsASignedWholeNumberOfSeconds) {
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"120", 120},
      {" -5 ", -5},
      {"\t+7", 7},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", std::nullopt},
      {"1.5", std::nullopt},
      {"12\x01", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_retry_after(text), value) << text;
}

TEST(BuildHttpAgents, TokenIsTrimmedAndNeverReadUnderThePublishableFlag) {
  struct Case {
    std::optional<std::string> variable;
    bool publishable;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {std::nullopt, false, std::nullopt},
      {"  ghp_abc \n", false, "ghp_abc"},
      {"\u3000ghp_abc\u00a0", false, "ghp_abc"},
      {" \t ", false, std::nullopt},
      {"ghp_\xff", false, std::nullopt},
      {"ghp_abc", true, std::nullopt},
  };
  for (const auto& c : cases) {
    HttpAgentOptions options;
    options.publishable = c.publishable;
    std::map<std::string, std::string> vars;
    if (c.variable) vars["KESTRUM_LAUNCHER_GITHUB_TOKEN"] = *c.variable;
    options.env = env_of(vars);
    EXPECT_EQ(test_agents(options).token, c.token) << c.variable.value_or("(unset)");
  }
}

TEST(BuildHttpAgents, EachAgentHasItsTimeLimitsAndTheRedirectRule) {
  HttpAgentOptions options = test::no_environment();
  options.test_ca_file.reset();
  const auto agents = *build_http_agents(options);
  EXPECT_EQ(agents.documents.limits.whole, 20s);
  EXPECT_EQ(agents.documents.limits.connect, std::nullopt);
  EXPECT_EQ(agents.api.limits.whole, 10s);
  EXPECT_EQ(agents.api.limits.connect, 5s);
  EXPECT_EQ(agents.downloads.limits.whole, std::nullopt);
  EXPECT_EQ(agents.downloads.limits.connect, 20s);
  EXPECT_EQ(agents.downloads.limits.head, 60s);
  EXPECT_EQ(agents.downloads.limits.body, 300s);
  for (const auto* agent : {&agents.documents, &agents.api, &agents.downloads}) {
    EXPECT_EQ(agent->max_redirects, 0u) << "the built-in profile follows no redirect";
    EXPECT_EQ(agent->user_agent, "QorvelLauncher/0.4.1");
    EXPECT_FALSE(agent->test_ca_file) << "only tests trust another authority";
  }
  options.publishable = false;
  EXPECT_EQ(build_http_agents(options)->documents.max_redirects, 10u);
}

TEST(ProxyFromEnvironment, TakesTheFirstUsableVariableInOrderAndLogsItsKindHostAndPort) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<std::string> logged;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"HTTPS_PROXY", "socks5://proxy.example"}},
       "HTTP proxy: SOCKS5 proxy.example:1080 (from environment variables)"},
      {{{"ALL_PROXY", "socks5h://a.example:9050"}, {"HTTPS_PROXY", "http://b.example:1"}},
       "HTTP proxy: SOCKS5h a.example:9050 (from environment variables)"},
      {{{"all_proxy", "ftp://skipped.example"}, {"http_proxy", "c.example:3128"}},
       "HTTP proxy: HTTP c.example:3128 (from environment variables)"},
      {{{"https_proxy", "https://user:pw@d.example"}},
       "HTTP proxy: HTTPS d.example:443 (from environment variables)"},
      {{{"HTTP_PROXY", "socks4a://e.example"}}, "HTTP proxy: SOCKS4a e.example:1080 (from environment variables)"},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://:80"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    test::LogCapture capture;
    const auto proxy = proxy_from_environment(env_of(c.vars));
    const auto info = capture.messages(log::Level::Info);
    EXPECT_EQ(proxy.has_value(), c.logged.has_value());
    if (c.logged) {
      ASSERT_EQ(info.size(), 1u);
      EXPECT_EQ(info[0], *c.logged);
      EXPECT_EQ(capture.lines()[0].target, "kestrum_launcher_native::proxy");
    } else {
      EXPECT_TRUE(info.empty());
    }
  }
}

TEST(GetText, JudgesEveryStatusAndReadsOnlyValidText) {
  struct Case {
    int status;
    std::string body;
    std::string expected;  // "=text", "absent" or the error text after the host
  };
  const Case cases[] = {
      {200, "hello", "=hello"},
      {200, "", "="},
      {404, "gone", "absent"},
      {204, "", "HOST answered HTTP 204"},
      {206, "x", "HOST answered HTTP 206"},
      {500, "oops", "HOST answered HTTP 500"},
      {301, "", "HOST answered HTTP 301"},
      {200, "bad \xc3\x28 text", "unreadable answer (the answer is not valid UTF-8)"},
  };
  const auto agents = test_agents();
  for (const auto& c : cases) {
    auto server = answering(c.status, {{"Content-Length", length_of(c.body)}, {"Location", "/elsewhere"}}, c.body);
    server.start();
    EXPECT_EQ(describe(get_text(agents, server.url("/doc")), host_of(server)), c.expected) << c.status;
  }
}

TEST(GetText, RefusesATextAnswerLongerThanFourMebibytes) {
  const auto agents = test_agents();
  for (const std::size_t size : {std::size_t{4'194'304}, std::size_t{4'194'305}}) {
    const std::string body(size, 'a');
    auto server = answering(200, {{"Content-Length", length_of(body)}}, body);
    server.start();
    const auto got = get_text(agents, server.url("/big"));
    if (size == 4'194'304) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ((*got)->size(), size);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "unreadable answer (the answer is longer than 4194304 bytes)");
    }
  }
}

TEST(GetText, ADroppedBodyIsUnreadableAndNoAnswerIsUnreachable) {
  const auto agents = test_agents();
  auto dropping = ScriptedServer([](const RawRequest&, ScriptedConnection& c) {
    c.send(answer_head(200, {{"Content-Length", "100"}}) + "only part");
    c.close();
  });
  dropping.start();
  const auto dropped = get_text(agents, dropping.url("/x"));
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().starts_with("unreadable answer (")) << dropped.error();

  auto closed = answering(200, {}, "");
  closed.start();
  const std::string url = closed.url("/x");
  const std::string host = host_of(closed);
  closed.stop();
  const auto unreachable = get_text(agents, url);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("couldn't reach " + host + " (")) << unreachable.error();
}

TEST(GetBytesLimited, AcceptsExactlyTheLimitAndRefusesOneByteMore) {
  const auto agents = test_agents();
  struct Case {
    std::size_t size;
    bool declared;  // with a content-length, or chunked without one
  };
  for (const Case c : {Case{9, true}, Case{10, true}, Case{9, false}, Case{10, false}}) {
    const std::string body(c.size, 'b');
    auto server = ScriptedServer([&](const RawRequest&, ScriptedConnection& conn) {
      if (c.declared) {
        conn.send(answer_head(200, {{"Content-Length", length_of(body)}}) + body);
      } else {
        conn.send(answer_head(200, {{"Transfer-Encoding", "chunked"}}));
        conn.send(fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", body.size(), body));
      }
    });
    server.start();
    const auto got = get_bytes_limited(agents, server.url("/sig"), 9);
    if (c.size <= 9) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(**got, body);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), host_of(server) + " sent more than 9 bytes");
    }
  }
}

TEST(GetBytesLimited, RefusesADeclaredLengthOverTheLimitBeforeTheBodyArrives) {
  const auto agents = test_agents();
  std::atomic<bool> peer_left{false}, handled{false};
  auto server = ScriptedServer([&](const RawRequest&, ScriptedConnection& c) {
    c.send(answer_head(200, {{"Content-Length", "+10"}}));
    // The body never comes unless the client waits for it.
    peer_left = c.wait(5s);
    handled = true;
    c.close();
  });
  server.start();
  const auto started = std::chrono::steady_clock::now();
  const auto got = get_bytes_limited(agents, server.url("/sig"), 9);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), host_of(server) + " sent more than 9 bytes");
  EXPECT_LT(took, 2s);
  while (!handled) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(peer_left) << "the client hung up instead of waiting for the body";
}

TEST(GetBytesLimited, NotFoundIsAbsentAndOtherStatusesAreErrors) {
  const auto agents = test_agents();
  auto missing = answering(404, {{"Content-Length", "0"}}, "");
  missing.start();
  const auto absent = get_bytes_limited(agents, missing.url("/x"), 100);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  auto failing = answering(503, {{"Content-Length", "0"}}, "");
  failing.start();
  EXPECT_EQ(get_bytes_limited(agents, failing.url("/x"), 100).error(), host_of(failing) + " answered HTTP 503");
}

TEST(GetBytesLimited, AContentLengthWeCannotReadMakesTheAnswerUnreadable) {
  struct Case {
    std::vector<std::string> lengths;
    std::string expected;  // "=body", or the start of the error text
  };
  const Case cases[] = {
      {{"1e3"}, "unreadable answer (the content-length \"1e3\" cannot be read)"},
      {{"10 0"}, "unreadable answer (the content-length \"10 0\" cannot be read)"},
      {{"0x10"}, "unreadable answer (the content-length \"0x10\" cannot be read)"},
      {{"10", "11"}, "unreadable answer (the content-length \"11\" cannot be read)"},
      {{"-1"}, "unreadable answer ("},
      {{"+10"}, "=0123456789"},
      {{"10", "10"}, "=0123456789"},
  };
  const auto agents = test_agents();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lengths.front());
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& l : c.lengths) headers.emplace_back("Content-Length", l);
    ScriptedServer server([&](const RawRequest&, ScriptedConnection& conn) {
      conn.send(answer_head(200, headers) + "0123456789");
      conn.close();
    });
    server.start();
    const std::string bytes = describe(get_bytes_limited(agents, server.url("/doc"), 100), "");
    const std::string text = describe(get_text(agents, server.url("/doc")), "");
    EXPECT_TRUE(bytes.starts_with(c.expected)) << bytes;
    EXPECT_TRUE(text.starts_with(c.expected)) << text;
    if (c.expected.starts_with("=")) {
      EXPECT_EQ(bytes, c.expected);
    }
  }
}

TEST(GetJson, SendsItsHeadersAndCarriesRetryAfterOfEveryFailedAnswer) {
  struct Case {
    int status;
    std::optional<std::string> retry_after;
    std::optional<std::int64_t> read;
  };
  const Case cases[] = {
      {429, "120", 120},
      {429, "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {503, "-5", -5},
      {404, std::nullopt, std::nullopt},
  };
  const auto agents = test_agents();
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Length", "0"}};
    if (c.retry_after) headers.emplace_back("Retry-After", *c.retry_after);
    auto server = answering(c.status, headers, "");
    server.start();
    const auto got = get_json(agents, server.url("/release_info.json"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              (ApiError{c.read, fmt::format("{} answered HTTP {}", host_of(server), c.status), c.status == 429}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    EXPECT_EQ(requests[0].header("user-agent"), "QorvelLauncher/0.4.1");
  }
  const std::string doc = R"({"apps":[]})";
  auto ok = answering(200, {{"Content-Length", length_of(doc)}, {"Retry-After", "5"}}, doc);
  ok.start();
  EXPECT_EQ(get_json(agents, ok.url("/release_info.json")), doc);
}

TEST(TransferHooks, AnExceptionInAHookAbandonsTheTransferAndGivesTheHandleBack) {
  struct Case {
    std::string name;
    ExchangeHooks hooks;
  };
  std::vector<Case> cases(3);
  cases[0].name = "head";
  cases[0].hooks.on_head = [](const ResponseHead&) -> HeadVerdict { throw std::runtime_error("head hook"); };
  cases[1].name = "body";
  cases[1].hooks.on_body = [](std::string_view) -> BodyVerdict { throw std::bad_alloc(); };
  cases[2].name = "stop poll";
  cases[2].hooks.should_stop = []() -> bool { throw std::runtime_error("stop hook"); };

  ScriptedServer server([](const RawRequest&, ScriptedConnection& c) {
    c.send(answer_head(200, {{"Content-Length", "6"}}));
    c.send_slowly("abcdef", 1, 30ms);
  });
  server.start();
  const auto agents = test_agents();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture capture;
    const std::size_t before = test::open_descriptors();
    int escaped = 0;
    for (int i = 0; i < 20; ++i) {
      try {
        const auto ex = send_request(agents.documents, HttpRequest{server.url("/x"), {}}, c.hooks);
        EXPECT_FALSE(ex.no_answer);
        EXPECT_EQ(ex.head.status, 200);
        EXPECT_EQ(ex.body_end, HttpExchange::BodyEnd::Failed);
        EXPECT_TRUE(ex.body_error.starts_with("the transfer was abandoned (")) << ex.body_error;
      } catch (...) {
        ++escaped;
      }
    }
    EXPECT_EQ(escaped, 0) << "an exception crossed the client's frames";
    EXPECT_LE(test::descriptors_settle_to(before + 2), before + 2) << "handles or connections leaked";
    const auto errors = capture.messages(log::Level::Error);
    ASSERT_EQ(errors.size(), 20u);
    EXPECT_TRUE(errors[0].starts_with("internal error: exception in ")) << errors[0];
    // The agent still works.
    EXPECT_EQ(describe(get_text(agents, server.url("/x")), ""), "=abcdef");
  }
}

TEST(Redirects, AreFollowedOnlyWhenAllowedAndOnlyToSafeAddresses) {
  HttpAgentOptions options = test::no_environment();
  options.publishable = false;
  const auto following = test_agents(options);
  options.env = env_of({{"QOLAUNCHER_ALLOW_UNSIGNED", "1"}});
  const auto gated = test_agents(options);
  const auto publishable = test_agents();

  ScriptedServer server([](const RawRequest& r, ScriptedConnection& c) {
    const std::string& t = r.target;
    if (t.starts_with("/hop/")) {
      const int n = std::stoi(t.substr(5));
      const std::string next = n == 0 ? "/final" : "/hop/" + std::to_string(n - 1);
      c.send(answer_head(302, {{"Location", next}, {"Content-Length", "0"}}));
    } else if (t == "/final") {
      c.send(answer_head(200, {{"Content-Length", "4"}}) + "done");
    } else if (t == "/to-remote-http") {
      c.send(answer_head(301, {{"Location", "http://example.invalid/x"}, {"Content-Length", "0"}}));
    } else {
      c.send(answer_head(404, {{"Content-Length", "0"}}));
    }
  });
  server.start();
  struct Case {
    const HttpAgents* agents;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {&gated, "/hop/0", "=done"},
      {&gated, "/hop/9", "=done"},  // ten redirects
      {&gated, "/hop/10", "HOST answered HTTP 302"},
      {&gated, "/to-remote-http", "HOST answered HTTP 301"},
      {&following, "/hop/0", "HOST answered HTTP 302"},  // loopback http only behind the unsigned gate
      {&publishable, "/hop/0", "HOST answered HTTP 302"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(get_text(*c.agents, server.url(c.path)), host_of(server)), c.expected) << c.path;
  }
}

TEST(Redirects, NeverTakeARequestFromElsewhereToThisMachineOrAPrivateNetwork) {
  // The proxy plays a host out on the network: it answers the plain request
  // with a redirect to the address asked for and refuses every tunnel, so a
  // followed redirect shows as a CONNECT it saw.
  ScriptedServer proxy([](const RawRequest& r, ScriptedConnection& c) {
    if (r.method == "CONNECT") {
      c.send(answer_head(403, {{"Content-Length", "0"}}));
      c.close();
      return;
    }
    const auto to = r.target.substr(r.target.find("?to=") + 4);
    c.send(answer_head(302, {{"Location", to}, {"Content-Length", "0"}}));
  });
  proxy.start();
  HttpAgentOptions options;
  options.publishable = false;
  options.env = env_of({{"HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())},
                        {"QOLAUNCHER_ALLOW_UNSIGNED", "1"}});
  const auto agents = test_agents(options);
  const std::string refused[] = {
      "https://127.0.0.1:8443/x", "https://127.1/x",          "https://0x7f000001/x",  "https://localhost/x",
      "https://app.localhost./x", "https://[::1]/x",          "https://[::ffff:127.0.0.1]/x",
      "https://0.0.0.0/x",        "https://10.1.2.3/x",       "https://172.16.5.5/x",  "https://172.31.0.1/x",
      "https://192.168.0.1/x",    "https://169.254.169.254/x", "https://[fd00::1]/x",  "https://[fe80::1]/x",
      "http://127.0.0.1/x",       "http://public.example/y",
  };
  for (const auto& to : refused) {
    EXPECT_EQ(describe(get_text(agents, "http://public.example/r?to=" + to), ""), "public.example answered HTTP 302")
        << to;
  }
  for (const std::string to : {"https://other.example/x", "https://172.32.0.1/x", "https://[2001:db8::1]/x"}) {
    const auto got = get_text(agents, "http://public.example/r?to=" + to);
    ASSERT_FALSE(got) << to;
    EXPECT_TRUE(got.error().starts_with("couldn't reach public.example (")) << got.error();
  }
  std::vector<std::string> tunnels;
  for (const auto& r : proxy.requests()) {
    if (r.method == "CONNECT") tunnels.push_back(r.target);
  }
  EXPECT_EQ(tunnels, (std::vector<std::string>{"other.example:443", "172.32.0.1:443", "[2001:db8::1]:443"}));
}

TEST(Https, TrustsTheSystemStoreAndTheTestAuthorityOnlyWhenATestAsks) {
  qo::testing::LoopbackServer server;
  server.server().Get("/index.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  EXPECT_EQ(describe(get_text(test_agents(), server.url("/index.json")), ""), "={}");

  const auto production = *build_http_agents(test::no_environment());
  const auto refused = get_text(production, server.url("/index.json"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("couldn't reach 127.0.0.1:" + std::to_string(server.port()) + " ("))
      << refused.error();
}

TEST(TimeLimits, HeadBodyAndWholeExchangeLimitsEndTheRequest) {
  auto stalling = ScriptedServer([](const RawRequest& r, ScriptedConnection& c) {
    if (r.target == "/slow-head") {
      c.wait(3s);
      c.send(answer_head(200, {{"Content-Length", "2"}}) + "ok");
    } else {
      c.send(answer_head(200, {{"Content-Length", "40"}}));
      c.send_slowly(std::string(40, 'x'), 1, 100ms);
    }
  });
  stalling.start();
  const std::string host = host_of(stalling);

  HttpAgentOptions head_limited = test::no_environment();
  head_limited.documents_limits = AgentLimits{std::nullopt, std::nullopt, 300ms, std::nullopt};
  HttpAgentOptions body_limited = test::no_environment();
  body_limited.documents_limits = AgentLimits{std::nullopt, std::nullopt, std::nullopt, 300ms};
  HttpAgentOptions whole_limited = test::no_environment();
  whole_limited.documents_limits = AgentLimits{400ms, std::nullopt, std::nullopt, std::nullopt};

  struct Case {
    HttpAgentOptions* options;
    std::string path;
    std::string prefix;
  };
  const Case cases[] = {
      {&head_limited, "/slow-head", "couldn't reach " + host + " (no answer within 300 ms"},
      {&body_limited, "/slow-body", "unreadable answer (the body took longer than 300 ms"},
      {&whole_limited, "/slow-head", "couldn't reach " + host + " ("},
      {&whole_limited, "/slow-body", "unreadable answer ("},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const auto got = get_text(test_agents(*c.options), stalling.url(c.path));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got) << c.path;
    EXPECT_TRUE(got.error().starts_with(c.prefix)) << got.error();
    EXPECT_LT(took, 2s) << c.path;
  }
}

TEST(Proxy, RequestsGoThroughTheProxyTheEnvironmentNames) {
  // The test suite runs with loopback excluded from proxies; this test needs
  // the proxy for loopback addresses.
  qo::testing::ScopedEnv env;
  env.unset("NO_PROXY").unset("no_proxy");
  qo::testing::TinyProxy proxy;

  auto plain = ScriptedServer([](const RawRequest& r, ScriptedConnection& c) {
    const std::string via = r.header("via").value_or("none");
    c.send(answer_head(200, {{"Content-Length", length_of(via)}}) + via);
  });
  plain.start();
  qo::testing::LoopbackServer secure;
  secure.server().Get("/index.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  secure.start();

  HttpAgentOptions options;
  options.env = env_of({{"HTTP_PROXY", proxy.url()}});
  const auto agents = test_agents(options);
  ASSERT_TRUE(agents.documents.proxy);

  const auto via = get_text(agents, plain.url("/doc"));
  ASSERT_TRUE(via) << via.error();
  EXPECT_NE((*via)->find("tinyproxy"), std::string::npos) << **via;
  const auto tunnelled = get_text(agents, secure.url("/index.json"));
  ASSERT_TRUE(tunnelled) << tunnelled.error();
  EXPECT_EQ(**tunnelled, "secure");
  EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:" + std::to_string(secure.port())), std::string::npos)
      << proxy.log();

  // A proxy that is not there: nothing is reached, loopback included.
  options.env = env_of({{"ALL_PROXY", "http://127.0.0.1:9"}});
  const auto dead = get_text(test_agents(options), plain.url("/doc"));
  ASSERT_FALSE(dead);
  EXPECT_TRUE(dead.error().starts_with("couldn't reach " + host_of(plain) + " (")) << dead.error();
}

}  // namespace
}  // namespace qo::native
