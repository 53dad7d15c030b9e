/*
 * Keeps the process-wide channel state in function-local statics and hands out copies or look-up
 * results taken under the lock of the store concerned. A discovery replaces the channels, the
 * pending products and the refusals in one publication that advances the generation; a refresh
 * later presents the generation it started from, and its change runs only while that number still
 * stands. Release notes and package kinds lie outside the generation, so a new publication leaves
 * them in place. The machine profile comes from replaceable functions that run after their lock is
 * dropped.
 */
#include "native/channels/state.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "qorvel-machine/probe_driver.h"
#include "qorvel-machine/resources.h"

namespace qo::native {
namespace {

using machine::CpuArch;
using machine::OsFamily;
using feed::FeedPlatform;

// An empty function means the real probe; both are replaced together under the one mutex.
struct ProfileSource {
  std::mutex mutex;
  std::function<machine::Profile()> cached;
  std::function<machine::Profile(std::string_view)> for_folder;
};

// Built on the first call, which C++ makes thread-safe, so no caller depends on the initialisation
// order of other globals.
ProfileSource& profile_source() {
  static ProfileSource s;
  return s;
}

// Each mutex guards the members declared right after it. When two are needed, channels_mutex is
// taken first, then listed_mutex or refusals_mutex.
struct Stores {
  std::mutex channels_mutex;
  ChannelList channels;
  // Atomic so that channel_generation can read it without the channel lock. Publication and the
  // check before a change still happen under channels_mutex.
  std::atomic<std::uint64_t> generation{0};

  std::mutex listed_mutex;
  ProductIds listed;

  std::mutex refusals_mutex;
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> refusals;

  std::mutex notes_mutex;
  std::map<ReleaseNotesKey, std::string> notes;

  std::mutex kinds_mutex;
  std::map<std::string, std::vector<core::PackageKind>, std::less<>> kinds;
};

Stores& stores() {
  static Stores s;
  return s;
}

}  // namespace

// The function is copied under the lock and called after it is released, so a slow source blocks
// nobody and may itself call set_system_profile_source without deadlocking.
machine::Profile cached_system_profile() {
  std::function<machine::Profile()> cached;
  {
    auto& s = profile_source();
    std::lock_guard lock(s.mutex);
    cached = s.cached;
  }
  return cached ? cached() : machine::probe_machine();
}

machine::Profile requirements_profile(std::string_view folder) {
  std::function<machine::Profile(std::string_view)> for_folder;
  {
    auto& s = profile_source();
    std::lock_guard lock(s.mutex);
    for_folder = s.for_folder;
  }
  return for_folder ? for_folder(folder) : machine::probe_for_requirements(folder);
}

void set_system_profile_source(std::function<machine::Profile()> cached,
                               std::function<machine::Profile(std::string_view folder)> for_folder) {
  auto& s = profile_source();
  std::lock_guard lock(s.mutex);
  s.cached = std::move(cached);
  s.for_folder = std::move(for_folder);
}

// Goes by the native architecture, not that of the running process. An Arm64 Windows computer
// gives WindowsArm64 then WindowsX64, whereas Arm64 Linux gives LinuxArm64 alone; an architecture
// without a feed platform, such as X86, gives an empty list.
std::vector<FeedPlatform> profile_platforms(const machine::Profile& profile) {
  switch (profile.os) {
    case OsFamily::Windows:
      if (profile.native_arch == CpuArch::X64) return {FeedPlatform::WindowsX64};
      if (profile.native_arch == CpuArch::Arm64) return {FeedPlatform::WindowsArm64, FeedPlatform::WindowsX64};
      return {};
    case OsFamily::Macos:
      if (profile.native_arch == CpuArch::X64) return {FeedPlatform::MacosX64};
      if (profile.native_arch == CpuArch::Arm64) return {FeedPlatform::MacosArm64, FeedPlatform::MacosX64};
      return {};
    case OsFamily::Linux:
      if (profile.native_arch == CpuArch::X64) return {FeedPlatform::LinuxX64};
      if (profile.native_arch == CpuArch::Arm64) return {FeedPlatform::LinuxArm64};
      return {};
    case OsFamily::Other:
      return {};
  }
  return {};
}

ChannelList channel_states() {
  auto& s = stores();
  std::lock_guard lock(s.channels_mutex);
  return s.channels;
}

// Null when no channel serves the product. The returned pointer keeps the record alive even if a
// publication drops it from the list right afterwards.
ChannelSnapshot lookup_channel_state(std::string_view product_id) {
  auto& s = stores();
  std::lock_guard lock(s.channels_mutex);
  for (const auto& channel : s.channels) {
    if (channel->serves(product_id)) return channel;
  }
  return nullptr;
}

std::uint64_t channel_generation() { return stores().generation.load(); }

// Publication changes both values under this lock, so an old list can never be paired with a new
// number and pass the later generation check.
GenerationChannels channel_states_with_generation() {
  auto& s = stores();
  std::lock_guard lock(s.channels_mutex);
  return {s.generation.load(), s.channels};
}

void publish_channel_discovery(ProductIds catalog_listed, ChannelList channels,
                               std::map<std::string, std::string, std::less<>> refusals) {
  auto& s = stores();
  // A group checked against the old generation is applied whole before this
  // or not at all. The old contents are released outside the locks.
  std::lock_guard lock(s.channels_mutex);
  // A caller of channel_generation, which takes no lock, can see the new number before the new
  // list is in place.
  s.generation.fetch_add(1);
  {
    std::lock_guard listed_lock(s.listed_mutex);
    std::swap(s.listed, catalog_listed);
  }
  std::swap(s.channels, channels);
  {
    std::lock_guard refusals_lock(s.refusals_mutex);
    std::swap(s.refusals, refusals);
  }
}

// The mutex is not recursive, so `change` must not call back into functions that take the channel
// lock. With generation 1 passed in after a second discovery has made it 2, the result is false.
bool change_channel_states_if_current(std::uint64_t generation, const std::function<void(ChannelList&)>& change) {
  auto& s = stores();
  std::lock_guard lock(s.channels_mutex);
  if (s.generation.load() != generation) return false;
  change(s.channels);
  return true;
}

bool is_catalog_listed(std::string_view product_id) {
  auto& s = stores();
  std::lock_guard lock(s.listed_mutex);
  return s.listed.contains(product_id);
}

void remove_catalog_listed(std::string_view product_id) {
  auto& s = stores();
  std::lock_guard lock(s.listed_mutex);
  if (auto it = s.listed.find(product_id); it != s.listed.end()) s.listed.erase(it);
}

std::optional<std::string> product_refusal(std::string_view product_id) {
  auto& s = stores();
  std::lock_guard lock(s.refusals_mutex);
  if (auto it = s.refusals.find(product_id); it != s.refusals.end()) return it->second;
  return std::nullopt;
}

void set_product_refusal(std::string_view product_id, std::string text) {
  auto& s = stores();
  std::lock_guard lock(s.refusals_mutex);
  s.refusals.insert_or_assign(std::string(product_id), std::move(text));
}

// The notes map has no transparent comparator, so a full key is needed; it is built before locking
// to keep the lock short.
std::string release_notes_for(std::string_view product_id, std::string_view url) {
  auto& s = stores();
  const ReleaseNotesKey key{std::string(product_id), std::string(url)};
  std::lock_guard lock(s.notes_mutex);
  if (auto it = s.notes.find(key); it != s.notes.end()) return it->second;
  return {};
}

std::set<ReleaseNotesKey> stored_release_notes_keys() {
  auto& s = stores();
  std::set<ReleaseNotesKey> keys;
  std::lock_guard lock(s.notes_mutex);
  for (const auto& [key, text] : s.notes) keys.insert(key);
  return keys;
}

// If a key occurs twice in the input, the later text wins.
void store_release_notes(const std::vector<std::pair<ReleaseNotesKey, std::string>>& notes) {
  auto& s = stores();
  std::lock_guard lock(s.notes_mutex);
  for (const auto& [key, text] : notes) s.notes.insert_or_assign(key, text);
}

void record_refreshed_product_value(std::string_view product_id, std::vector<core::PackageKind> kinds) {
  auto& s = stores();
  std::lock_guard lock(s.kinds_mutex);
  s.kinds.insert_or_assign(std::string(product_id), std::move(kinds));
}

std::vector<core::PackageKind> lookup_refreshed_product_value(std::string_view product_id) {
  auto& s = stores();
  std::lock_guard lock(s.kinds_mutex);
  if (auto it = s.kinds.find(product_id); it != s.kinds.end()) return it->second;
  return {};
}

// Publishing empty values clears three stores but also advances the generation, so the reset to 0
// has to come after it.
void reset_channel_state() {
  publish_channel_discovery({}, {}, {});
  auto& s = stores();
  s.generation.store(0);
  {
    std::lock_guard lock(s.notes_mutex);
    s.notes.clear();
  }
  std::lock_guard lock(s.kinds_mutex);
  s.kinds.clear();
}

}  // namespace qo::native
