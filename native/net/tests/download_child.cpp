// Runs one download in its own process, so that a test can kill it with
// SIGKILL in the middle of the transfer. Arguments: url destination size sha256.
#include <cstdio>
#include <string>

#include "native/net/download.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  qo::native::HttpAgentOptions options;
  options.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  auto agents = qo::native::build_http_agents(options);
  if (!agents) return 3;
  qo::native::JobControl control{qo::native::JobControlState::Run};
  const auto result = qo::native::resumable_download(*agents, argv[1], argv[2], std::stoull(argv[3]), argv[4],
                                                     control, {});
  if (!result) std::fprintf(stderr, "%s\n", result.error().c_str());
  return result ? 0 : 1;
}
