/*
 * Checks that the search hits kept between frames always match a fresh search, and that they are
 * computed again only after the query or the published catalogue changes.
 */
#include "ui/state/frame_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/state/product_search.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using test::repository_product;
using test::small_profile;
using test::StateRig;

// The span shows storage owned elsewhere that a later search may replace, so answers to be
// compared across a change are copied first.
std::vector<std::string> copy(std::span<const std::string> ids) { return {ids.begin(), ids.end()}; }

TEST(FrameSearchHits, SearchesAgainOnlyWhenTheQueryOrThePublicationChanged) {
  StateRig rig(small_profile(true));
  const auto hits = [&] { return copy(frame_search_hits(rig.context, rig.app)); };
  EXPECT_EQ(hits(), search_products(""));

  rig.app.search_query = "baz";
  EXPECT_EQ(hits(), search_products("baz"));
  // A frame at rest reads the same answer without searching.
  const std::string* first = frame_search_hits(rig.context, rig.app).data();
  EXPECT_EQ(frame_search_hits(rig.context, rig.app).data(), first);

  // A newer publication can change what the same query finds.
  const std::vector<std::string> before = hits();
  // Its name starts with the query "baz", so publishing it must change the hits although the query
  // stays the same.
  const core::RepositoryProduct bazooka = repository_product("bazooka", "Bazooka");
  ASSERT_FALSE(rig.catalogue.state().publish_catalogue({&bazooka, 1}));
  EXPECT_EQ(hits(), search_products("baz"));
  EXPECT_NE(hits(), before);

  rig.app.search_query.clear();
  EXPECT_EQ(hits(), search_products(""));
}

}  // namespace
}  // namespace qo::ui
