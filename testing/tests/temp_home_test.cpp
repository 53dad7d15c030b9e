/*
 * Checks that a temporary home redirects HOME and the XDG folders into itself while it lives, then
 * puts HOME back and deletes its folder.
 */
#include "testing/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qo::testing {
namespace {

TEST(TempHome, PointsHomeAndXdgFoldersIntoItselfAndRestoresThem) {
  // An unset HOME reads as an empty string here and at the end, so the two compare equal.
  const std::string before = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::filesystem::path root;
  {
    TempHome home;
    root = home.path();
    EXPECT_EQ(std::getenv("HOME"), root.string());
    EXPECT_EQ(std::getenv("XDG_DATA_HOME"), home.data_home().string());
    EXPECT_TRUE(std::filesystem::is_directory(home.cache_home()));
    EXPECT_TRUE(std::filesystem::is_directory(home.config_home()));
  }
  EXPECT_EQ(std::getenv("HOME") ? std::string(std::getenv("HOME")) : "", before);
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
}  // namespace qo::testing
