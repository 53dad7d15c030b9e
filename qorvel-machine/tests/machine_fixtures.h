// Probe seams over the fixture trees in testdata/machine/: files from the
// tree, the tree's bin/ as the only PATH entry (its fake tools run for real),
// and fixed resources.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "qorvel-machine/probe_seams.h"

namespace qo::machine::testing {

inline std::filesystem::path fixture_root(const std::string& name) {
  return std::filesystem::path(QO_SOURCE_ROOT) / "testdata" / "machine" / name;
}

inline SystemInfoReader fixed_system_info(SystemInfo info) {
  return [info] { return info; };
}

// A system whose files are those under `root` and whose PATH is root/bin.
inline ProbeSystem fixture_system(const std::filesystem::path& root,
                                  std::map<std::string, std::string, std::less<>> env = {}) {
  env.emplace("PATH", (root / "bin").string());
  auto reader = fixed_environment(std::move(env));
  SystemInfo info;
  info.total_memory_bytes = 8ull << 30;
  info.logical_processors = 8;
  info.physical_cores = 4;
  return ProbeSystem{SystemRoot(root), reader, search_path_runner(reader), fixed_system_info(info),
                     [] { return std::optional<std::string>("/"); }, nullptr};
}

}  // namespace qo::machine::testing
