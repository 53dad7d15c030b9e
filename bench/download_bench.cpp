// Times a 256 MiB download from a loopback server against the curl command
// line fetching the same file, and sha256_file_hex against
// `openssl dgst -sha256` on the same file. Prints our time over theirs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/command_timing.h"
#include "base/sha256.h"
#include "native/net/download.h"
#include "testing/scripted_server.h"
#include "testing/temp_home.h"

namespace {

using qo::bench::Clock;
using qo::bench::median;
using qo::bench::seconds_since;
using qo::bench::time_command;
// 268,435,456 bytes, a multiple of 8. The fill loop in main relies on that, since it copies whole
// 8-byte words up to the very end of the buffer.
constexpr std::size_t kSize = 256u << 20;
constexpr int kRounds = 7;

void report(const char* what, const std::vector<double>& ours, const std::vector<double>& theirs,
            const char* peer) {
  const double a = median(ours), b = median(theirs);
  // A ratio above 1 means ours is slower: medians of 0.6 s and 0.5 s print as 1.200.
  fmt::print("{:<40} ours {:7.3f} s   {:<22} {:7.3f} s   ratio {:.3f}\n", what, a, peer, b, a / b);
}

}  // namespace

int main() {
  std::string content(kSize, '\0');
  // The fixed seed gives the same bytes, and so the same digest, on every run.
  std::mt19937_64 gen(42);
  for (std::size_t i = 0; i < kSize; i += 8) {
    const auto r = gen();
    std::memcpy(content.data() + i, &r, 8);
  }
  const std::string digest = qo::sha256_hex_of(content);

  // The handler captures content by reference, so content has to be declared before the server in
  // order to outlive it. Both clients get the same full body, whatever they request.
  qo::testing::ScriptedServer server([&](const qo::testing::RawRequest&, qo::testing::ScriptedConnection& c) {
    c.send(qo::testing::answer_head(200, {{"Content-Length", std::to_string(content.size())}}));
    c.send(content);
  });
  server.start();
  const std::string url = server.url("/app.AppImage");

  qo::native::HttpAgentOptions options;
  // Every variable reads as unset, so no proxy setting can come in through this lookup; curl gets
  // the matching treatment from --noproxy.
  options.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  const auto agents = qo::native::build_http_agents(options);
  if (!agents) return 1;

  qo::testing::TempDir dir;
  const auto ours_file = dir.path() / "ours" / "app.AppImage";
  const auto theirs_file = dir.path() / "theirs.AppImage";
  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    std::filesystem::remove(theirs_file);
    ::sync();  // each run starts without the last one's dirty pages
    theirs.push_back(time_command({"curl", "-s", "--noproxy", "*", "-o", theirs_file.string(), url}));
    std::filesystem::remove(ours_file);
    ::sync();
    qo::native::JobControl control{qo::native::JobControlState::Run};
    const auto start = Clock::now();
    // Our time covers checking the size and digest as well as the transfer, while curl only writes
    // the file.
    const auto result = qo::native::resumable_download(*agents, url, ours_file, content.size(), digest, control, {});
    ours.push_back(seconds_since(start));
    if (!result) {
      std::fprintf(stderr, "download failed: %s\n", result.error().c_str());
      return 1;
    }
  }
  report("256 MiB download, verified", ours, theirs, "curl -o");

  std::vector<double> ours_hash, theirs_hash;
  for (int round = 0; round < kRounds; ++round) {
    theirs_hash.push_back(time_command({"openssl", "dgst", "-sha256", theirs_file.string()}));
    const auto start = Clock::now();
    const auto hex = qo::native::sha256_file_hex(theirs_file);
    ours_hash.push_back(seconds_since(start));
    // The input is the file curl wrote in the last download round, so a match with digest also
    // shows that curl received the content intact.
    if (!hex || *hex != digest) return 1;
  }
  report("sha256_file_hex of 256 MiB", ours_hash, theirs_hash, "openssl dgst -sha256");
  return 0;
}
