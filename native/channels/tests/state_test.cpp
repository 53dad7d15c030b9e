/*
 * Checks the process-wide channel state: channel snapshots, a generation counter, pending
 * catalogue products, refusals, release notes and package preferences. Most tests publish a
 * discovery, read it back by product id, then publish or edit again to see what is replaced and
 * what survives. Because the state is shared, the fixture clears it before and after its tests.
 * One table-driven test stands apart and pins which feed platforms a machine profile accepts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "native/channels/state.h"

namespace qo::native {
namespace {

using feed::FeedPlatform;
using machine::CpuArch;
using machine::OsFamily;

// Fills the record through a mutable pointer, then hands it out as the snapshot type that readers
// hold. `entries` stays empty, which the snapshot test relies on.
ChannelSnapshot channel(std::string index, ProductIds products) {
  auto c = std::make_shared<ChannelState>();
  c->index_url = std::move(index);
  c->product_ids = std::move(products);
  return c;
}

class ChannelStateTest : public ::testing::Test {
 protected:
  // One test expects generation 1 after its first publish, so the count has to start over here as
  // well as the lists.
  void SetUp() override { reset_channel_state(); }
  void TearDown() override { reset_channel_state(); }
};

// Order counts, because the vectors are compared element by element: Arm64 on Windows and macOS
// puts the native build first and x64 second. An unsupported system or processor gives an empty
// list, not a fallback.
TEST(ProfilePlatforms, FollowTheSystemAndTheNativeProcessor) {
  struct Case {
    OsFamily os;
    CpuArch arch;
    std::vector<FeedPlatform> expected;
  };
  const Case cases[] = {
      {OsFamily::Windows, CpuArch::X64, {FeedPlatform::WindowsX64}},
      {OsFamily::Windows, CpuArch::Arm64, {FeedPlatform::WindowsArm64, FeedPlatform::WindowsX64}},
      {OsFamily::Macos, CpuArch::X64, {FeedPlatform::MacosX64}},
      {OsFamily::Macos, CpuArch::Arm64, {FeedPlatform::MacosArm64, FeedPlatform::MacosX64}},
      {OsFamily::Linux, CpuArch::X64, {FeedPlatform::LinuxX64}},
      {OsFamily::Linux, CpuArch::Arm64, {FeedPlatform::LinuxArm64}},  // never the x64 builds
      {OsFamily::Linux, CpuArch::X86, {}},
      {OsFamily::Windows, CpuArch::Other, {}},
      {OsFamily::Other, CpuArch::X64, {}},
  };
  for (const auto& c : cases) {
    machine::Profile p;
    p.os = c.os;
    p.native_arch = c.arch;
    p.process_arch = CpuArch::X86;  // the process's own architecture does not count
    EXPECT_EQ(profile_platforms(p), c.expected) << static_cast<int>(c.os) << "/" << static_cast<int>(c.arch);
  }
}

TEST_F(ChannelStateTest, LookupFindsTheFirstChannelThatServesTheProduct) {
  // Both "first" and "second" serve alpha, so list order decides. "empty" comes before them and
  // has to be passed over.
  publish_channel_discovery({}, {channel("empty", {}), channel("first", {"alpha"}), channel("second", {"alpha", "beta"})},
                            {});
  ASSERT_NE(lookup_channel_state("alpha"), nullptr);
  EXPECT_EQ(lookup_channel_state("alpha")->index_url, "first");
  EXPECT_EQ(lookup_channel_state("beta")->index_url, "second");
  EXPECT_EQ(lookup_channel_state("gamma"), nullptr);
  EXPECT_EQ(lookup_channel_state(""), nullptr);
}

TEST_F(ChannelStateTest, ReadersKeepTheirSnapshotWhileAWriterReplacesIt) {
  publish_channel_discovery({}, {channel("first", {"alpha"})}, {});
  // Read before the edit, as a writer would do: the change is applied only if no discovery has
  // been published since.
  const auto generation = channel_generation();
  EXPECT_EQ(generation, 1u);
  const ChannelSnapshot held = lookup_channel_state("alpha");

  ASSERT_TRUE(change_channel_states_if_current(generation, [](ChannelList& list) {
    // Copy on write: the record is cloned, the clone edited and the list slot swapped, so `held`
    // still points at the old record.
    auto replaced = std::make_shared<ChannelState>(*list[0]);
    feed::ChannelEntry entry;
    entry.product = "alpha";
    entry.url = "a.tar.gz";
    replaced->entries.push_back(entry);
    list[0] = std::move(replaced);
  }));
  EXPECT_TRUE(held->entries.empty()) << "the earlier snapshot is never changed";
  EXPECT_EQ(lookup_channel_state("alpha")->entries.size(), 1u);
  EXPECT_EQ(lookup_channel_state("alpha").get(), channel_states()[0].get()) << "lookups share the record";

  publish_channel_discovery({}, {}, {});
  // Only the publish raised the count. The edit above left it alone, so an edit does not make
  // other work begun under the same generation stale.
  EXPECT_EQ(channel_generation(), generation + 1);
  bool ran = false;
  EXPECT_FALSE(change_channel_states_if_current(generation, [&](ChannelList&) { ran = true; }));
  EXPECT_FALSE(ran) << "a stale generation never touches the newer channels";
}

TEST_F(ChannelStateTest, DiscoveryReplacesPendingProductsAndRefusalsWhole) {
  publish_channel_discovery({"alpha", "beta"}, {}, {{"beta", "refused"}, {"gamma", "also"}});
  EXPECT_TRUE(is_catalog_listed("alpha"));
  remove_catalog_listed("alpha");
  // Removing an id that was never listed has no effect and must not disturb beta.
  remove_catalog_listed("never-listed");
  EXPECT_FALSE(is_catalog_listed("alpha"));
  EXPECT_TRUE(is_catalog_listed("beta"));
  set_product_refusal("beta", "replaced");
  EXPECT_EQ(product_refusal("beta"), "replaced");

  // Beta leaves both the pending products and the refusals here, even though its refusal was
  // overwritten after the first publish.
  publish_channel_discovery({"delta"}, {}, {{"gamma", "again"}});
  EXPECT_FALSE(is_catalog_listed("beta"));
  EXPECT_TRUE(is_catalog_listed("delta"));
  EXPECT_EQ(product_refusal("beta"), std::nullopt) << "an earlier refusal goes unless found again";
  EXPECT_EQ(product_refusal("gamma"), "again");
}

TEST_F(ChannelStateTest, ReleaseNotesBelongToOneProductAndAddress) {
  // The key is the pair of product and address. An absent pair reads as an empty string, not as an
  // error.
  store_release_notes({{{"alpha", "linux/app.tar.gz"}, R"({"ar":"أ","en":"alpha notes"})"}});
  EXPECT_EQ(release_notes_for("alpha", "linux/app.tar.gz"), R"({"ar":"أ","en":"alpha notes"})");
  EXPECT_EQ(release_notes_for("beta", "linux/app.tar.gz"), "") << "another product with the same path";
  EXPECT_EQ(release_notes_for("alpha", "linux/other.tar.gz"), "");

  store_release_notes({{{"alpha", "linux/app.tar.gz"}, "replaced"}, {{"beta", "linux/app.tar.gz"}, "beta's"}});
  EXPECT_EQ(release_notes_for("alpha", "linux/app.tar.gz"), "replaced");
  EXPECT_EQ(release_notes_for("beta", "linux/app.tar.gz"), "beta's");
  // Two keys, not three: the second store overwrote alpha's text under its existing pair.
  EXPECT_EQ(stored_release_notes_keys().size(), 2u);
  publish_channel_discovery({}, {}, {});
  EXPECT_EQ(release_notes_for("beta", "linux/app.tar.gz"), "beta's") << "discovery leaves the notes alone";
}

TEST_F(ChannelStateTest, PackagePreferenceIsEmptyUntilRecordedAndThenReplaced) {
  EXPECT_TRUE(lookup_refreshed_product_value("alpha").empty());
  record_refreshed_product_value("alpha", {core::PackageKind::Deb, core::PackageKind::TarGz});
  record_refreshed_product_value("alpha", {core::PackageKind::Rpm});
  // The second record replaces the whole list, so Deb and TarGz do not linger behind Rpm.
  EXPECT_EQ(lookup_refreshed_product_value("alpha"), std::vector<core::PackageKind>{core::PackageKind::Rpm});
  EXPECT_TRUE(lookup_refreshed_product_value("Alpha").empty()) << "ids compare byte for byte";
}

}  // namespace
}  // namespace qo::native
