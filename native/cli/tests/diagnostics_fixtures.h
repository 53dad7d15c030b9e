// What the diagnostics tests share: a run of `run_diagnostic` with its printed
// output caught, a fixed computer and clock, and a channel index with its
// release manifests written to a folder.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/sha256.h"
#include "native/cli/diagnostics.h"
#include "qo-launcher-feed/tests/feed_fixtures.h"
#include "testing/channel_fixtures.h"
#include "testing/temp_home.h"

namespace qo::cli::test {

inline constexpr std::int64_t kNow = 1'770'000'000;

struct DiagnosticRun {
  std::string out;  // everything printed
  Expected<void, std::string> result;
};

inline DiagnosticRun run_caught(std::vector<std::string> arguments, bool allow_unsigned,
                                DiagnosticOptions options = {}) {
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* out = ::open_memstream(&buffer, &length);
  if (out == nullptr) throw std::runtime_error("open_memstream failed");
  options.out = out;
  DiagnosticRun run{{}, run_diagnostic(arguments, allow_unsigned, options)};
  std::fclose(out);
  run.out.assign(buffer, length);
  std::free(buffer);
  return run;
}

// The fixed Linux computer, with one note in Arabic so raw UTF-8 shows.
inline machine::Profile test_profile() {
  machine::Profile p = native::test::linux_x64_profile();
  p.notes = {"تعذّر قياس الذاكرة"};
  return p;
}

// One release of a product on one platform: its manifest lists `files`
// (relative path, size), the first being the entry's own artifact.
struct LocalRelease {
  std::string product;
  std::string platform;
  std::vector<std::pair<std::string, std::uint64_t>> files;
};

// An unsigned channel index whose entries name release manifests written
// under `root`, with the digests the index gives them.
class LocalChannel {
 public:
  explicit LocalChannel(std::filesystem::path root) : root_(std::move(root)) {}

  // Returns the manifest's relative path.
  std::string add(const LocalRelease& r) {
    using feed::fixtures::num;
    using feed::fixtures::str;
    using json::Value;
    const std::string manifest_path = "releases/" + r.product + "/" + r.platform + ".json";
    std::vector<Value> files;
    for (const auto& [path, size] : r.files) {
      files.push_back(Value::object({{"name", str(path.substr(path.rfind('/') + 1))},
                                     {"url", str(path)},
                                     {"sha256", str(std::string(64, 'c'))},
                                     {"size", num(static_cast<std::int64_t>(size))}}));
    }
    Value entry = feed::fixtures::entry(r.product, r.platform);
    const Value* requirements = entry.find("requirements");
    const std::string manifest = feed::fixtures::write(Value::object({
        {"schema", num(1)},
        {"product", str(r.product)},
        {"platform", str(r.platform)},
        {"version", str("1.2.307")},
        {"upstream_version", str("1.2.3")},
        {"revision", num(7)},
        {"machine_version", str("1.2.307")},
        {"files", Value::array(std::move(files))},
        {"requirements", *requirements},
    }));
    qo::testing::write_file(root_ / manifest_path, manifest);
    feed::fixtures::set(entry, "url", str(r.files.front().first));
    feed::fixtures::set(entry, "artifact_sha256", str(std::string(64, 'c')));
    feed::fixtures::set(entry, "size", num(static_cast<std::int64_t>(r.files.front().second)));
    feed::fixtures::set(entry, "sha256", str(sha256_hex_of(manifest)));
    feed::fixtures::set(entry, "manifest_url", str(manifest_path));
    for (auto& p : index_.products) {
      if (p.id == r.product) {
        p.platforms.emplace_back(r.platform, std::move(entry));
        return manifest_path;
      }
    }
    index_.products.push_back({r.product, {{r.platform, std::move(entry)}}});
    return manifest_path;
  }

  feed::fixtures::Index& index() { return index_; }
  std::string text() const { return index_.text(); }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  feed::fixtures::Index index_;
};

}  // namespace qo::cli::test
