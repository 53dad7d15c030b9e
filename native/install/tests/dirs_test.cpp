/*
 * Pins how the install code picks the folders it writes to and how it checks them for links before
 * making anything. The XDG and product-home tests compare computed paths with literal ones; the
 * environment goes in as a lookup function, so a table row can replace it, and one test reads the
 * process environment under a temporary home instead. The CheckedFolders tests build real trees
 * with links in a temporary directory and hand create_dir_checked a path and a base. The base
 * divides the path: a link at or below it is refused, one above it passes under conditions on
 * owner and mode. After a refusal the tests look at the disk too, since an error alone doesn't
 * show that nothing was made.
 */
#include "native/install/dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLinkRefused = "The download cache must be a real directory, not a link.";

// The map is moved into the closure, so the lookup owns its values and may outlive the argument. A
// name missing from the map gives nullopt, while a name mapped to an empty text gives an empty
// string; the table below needs that difference to test unset and empty HOME apart.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// getpwuid hands out storage that a later call may overwrite, so the folder is copied into a path
// at once. A user without an entry gives an empty path.
fs::path password_home() {
  const struct passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr ? fs::path(entry->pw_dir) : fs::path();
}

TEST(UserFolders, FollowTheXdgRulesWithThePasswordDatabaseAsLastResort) {
  const fs::path pw = password_home();
  // With an empty path the last two rows would expect relative folders such as .local/share, so
  // the test stops here.
  ASSERT_FALSE(pw.empty());
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    fs::path data;
    fs::path cache;
  };
  // An XDG value counts when it is absolute: with HOME=/h, XDG_CACHE_HOME=./c gives /h/.cache and
  // not a folder that depends on the working directory.
  const Case cases[] = {
      {"absolute XDG values", {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}}, "/d", "/c"},
      {"relative XDG values are ignored",
       {{"HOME", "/h"}, {"XDG_DATA_HOME", "d"}, {"XDG_CACHE_HOME", "./c"}},
       "/h/.local/share",
       "/h/.cache"},
      {"empty XDG values are ignored",
       {{"HOME", "/h"}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}},
       "/h/.local/share",
       "/h/.cache"},
      {"empty HOME uses the password database", {{"HOME", ""}}, pw / ".local/share", pw / ".cache"},
      {"unset HOME uses the password database", {}, pw / ".local/share", pw / ".cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvLookup env = env_of(c.vars);
    EXPECT_EQ(user_data_dir(env), c.data);
    EXPECT_EQ(user_cache_dir(env), c.cache);
    auto apps = per_user_app_dirs(env);
    ASSERT_TRUE(apps) << apps.error();
    // Both folders hang off the data folder and the cache has no part in them: XDG_DATA_HOME=/d
    // gives /d/qorvel/apps and /d/applications.
    EXPECT_EQ(*apps, (PerUserAppDirs{c.data / "qorvel/apps", c.data / "applications"}));
  }
}

TEST(UserFolders, ReadTheProcessEnvironmentByDefault) {
  // Must exist before the call below, which takes no lookup and is expected to answer with a path
  // under this home.
  testing::TempHome home;
  auto apps = per_user_app_dirs();
  ASSERT_TRUE(apps) << apps.error();
  EXPECT_EQ(apps->apps, home.data_home() / "qorvel/apps");
  EXPECT_FALSE(fs::exists(apps->apps)) << "nothing is created";
}

TEST(ProductHome, IsUnderTheBaseWithItsFiveVariablesInOrder) {
  auto home = product_home_dir("/data", "studio-2");
  ASSERT_TRUE(home) << home.error();
  EXPECT_EQ(*home, fs::path("/data/apps/studio-2/home"));
  // A vector of pairs makes the comparison cover the order too, which a map would lose.
  const std::vector<std::pair<std::string, fs::path>> expected = {
      {"HOME", "/data/apps/studio-2/home"},
      {"XDG_CONFIG_HOME", "/data/apps/studio-2/home/.config"},
      {"XDG_DATA_HOME", "/data/apps/studio-2/home/.local/share"},
      {"XDG_CACHE_HOME", "/data/apps/studio-2/home/.cache"},
      {"XDG_STATE_HOME", "/data/apps/studio-2/home/.local/state"},
  };
  EXPECT_EQ(private_home_environment(*home), expected);
}

TEST(ProductHome, RefusesIdsThatCouldLeaveOrBendThePath) {
  // A dot is refused anywhere, which covers "." and ".." along with the harmless looking "a.b".
  // The last entry is one character over the longest id that passes.
  const std::string bad[] = {"", ".", "..", "a/b", "/abs", "a.b", "a b", "caf\xc3\xa9", "a\nb", std::string(129, 'a')};
  for (const auto& id : bad) {
    SCOPED_TRACE(id);
    auto home = product_home_dir("/data", id);
    ASSERT_FALSE(home);
    EXPECT_EQ(home.error(), "Unsafe product identifier");
  }
  EXPECT_TRUE(product_home_dir("/data", std::string(128, 'a')));
  EXPECT_TRUE(product_home_dir("/data", "Mixed_Case-2"));
}

// GoogleTest builds a new fixture object for each test, so links and folders left by one test
// can't reach the next.
class CheckedFolders : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  fs::path root() const { return tmp_.path(); }
};

TEST_F(CheckedFolders, CreateMissingFoldersWithTheirParents) {
  const fs::path target = root() / "a/b/downloads";
  // With the folder as its own base, its missing parents a and b lie above the base and still have
  // to be created.
  ASSERT_TRUE(create_dir_checked(target, target));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(create_dir_checked(target, target)) << "an existing folder is fine";
  EXPECT_TRUE(create_dir_checked(root() / "a/b/downloads/", target)) << "a trailing separator is the same folder";
  // A part that doesn't exist yet can't be a link, so the check passes on a path missing from
  // "not" downwards and can run ahead of the creation.
  EXPECT_TRUE(check_real_directories(root() / "not/there/yet", root() / "not"));
  EXPECT_FALSE(fs::exists(root() / "not")) << "checking creates nothing";
}

TEST_F(CheckedFolders, RefuseALinkAtOrBelowTheBaseBeforeCreatingAnything) {
  // real/inner exists beforehand, so link/inner resolves and a creation that followed the link
  // would succeed; it would leave real/inner/downloads, which the last line looks for.
  fs::create_directories(root() / "real/inner");
  fs::create_directory_symlink(root() / "real", root() / "link");
  std::ofstream(root() / "file") << "x";
  struct Case {
    const char* name;
    fs::path path;
    fs::path base;
  };
  // Moving the base changes which parts are judged strictly. With root() as base, link lies below
  // it and is refused; /elsewhere is no ancestor of the path, so no part gets the milder treatment
  // of those above a base. A plain file in the folder's place draws the same message as a link.
  const Case cases[] = {
      {"the folder itself is a link to a folder", root() / "link", root() / "link"},
      {"the base is a link", root() / "link/inner/downloads", root() / "link"},
      {"a link between the base and the folder", root() / "link/inner/downloads", root()},
      {"a base that is no ancestor holds every part strictly", root() / "link/inner/downloads", "/elsewhere"},
      {"the folder is a file", root() / "file", root() / "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = create_dir_checked(c.path, c.base);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), kLinkRefused);
  }
  EXPECT_FALSE(fs::exists(root() / "real/inner/downloads")) << "nothing was made through the link";
}

// A link above the launcher's folder (a /home that is a link) is the user's or
// the system's layout only when nobody else can have made or replaced it.
TEST_F(CheckedFolders, PassALinkAboveTheBaseOnlyWhenNobodyElseControlsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "making files of another user needs root";
  // The rows need an owner other than root, and chown takes a bare number, so no account with this
  // id has to exist.
  constexpr uid_t kNobody = 65534;
  fs::create_directories(root() / "var/home");
  struct Case {
    const char* name;
    const char* holder;
    mode_t holder_mode;
    uid_t holder_owner;
    uid_t link_owner;
    bool passes;
  };
  // Each refused row changes one property of the passing first row: the link's owner, the holder's
  // mode or the holder's owner. The sticky bit in 01777 would keep others from replacing root's
  // link, yet that row is refused too, and 0775 shows that the group's write bit is enough.
  const Case cases[] = {
      {"root's link in a folder only root writes", "safe", 0755, 0, 0, true},
      {"a link of another user", "foreign-link", 0755, 0, kNobody, false},
      {"a folder everybody may write", "open", 0777, 0, 0, false},
      {"a sticky folder everybody may write", "sticky", 01777, 0, 0, false},
      {"a folder its group may write", "group", 0775, 0, 0, false},
      {"a folder of another user", "foreign-folder", 0755, kNobody, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path holder = root() / c.holder;
    fs::create_directory(holder);
    const fs::path link = holder / "home";
    fs::create_directory_symlink(root() / "var/home", link);
    // lchown changes the link itself; chown would follow it to var/home and leave the link with
    // root.
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    ASSERT_EQ(::chown(holder.c_str(), c.holder_owner, c.holder_owner), 0);
    // create_directory makes a folder whose mode is cut by the umask, so the exact bits of the row
    // are set afterwards.
    ASSERT_EQ(::chmod(holder.c_str(), c.holder_mode), 0);

    // The base lies below the link: for "safe" the path goes through safe/home to
    // var/home/safe/.local/share/qolauncher. The holder's name inside the shared target gives each
    // row its own subtree, so a folder made by one row can't be taken for the work of another.
    const fs::path data = link / c.holder / ".local/share/qolauncher";
    auto made = create_dir_checked(data / "managed", data);
    if (c.passes) {
      ASSERT_TRUE(made) << made.error();
      EXPECT_TRUE(fs::is_directory(root() / "var/home" / c.holder / ".local/share/qolauncher/managed"));
      // A trailing slash gives a path an empty last part. The base must still count as an
      // ancestor, or the link above it would be judged strictly and refused.
      EXPECT_TRUE(check_real_directories(data / "managed", data.string() + "/")) << "the base is found by its parts";
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), kLinkRefused);
      EXPECT_FALSE(fs::exists(root() / "var/home" / c.holder)) << "nothing was made through the link";
    }
  }
}

TEST_F(CheckedFolders, ReportWhatCouldNotBeInspectedOrCreated) {
  std::ofstream(root() / "file") << "x";
  // The parent is a plain file, so looking at sub fails with ENOTDIR, which is 20 on Linux. That
  // is neither a link nor a missing folder, and it gets a message of its own with the system's
  // text inside.
  auto under_file = create_dir_checked(root() / "file/sub", root() / "file/sub");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "Could not inspect the download cache (Not a directory (os error 20)).");

  // sysfs refuses new folders even to root.
  struct stat st {};
  // Without sysfs mounted, /sys could be an ordinary folder in which root's creation succeeds, so
  // the rest is skipped.
  if (::stat("/sys/kernel", &st) != 0) GTEST_SKIP() << "no sysfs here";
  auto refused = create_dir_checked("/sys/qo-install-test/downloads", "/sys/qo-install-test/downloads");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Could not create the download cache (")) << refused.error();
  // The system's reason may differ between users and mounts, so just the two ends are compared.
  // The first closing parenthesis belongs to the inner "(os error N)", the second to the message
  // around it.
  EXPECT_TRUE(refused.error().ends_with(")).")) << refused.error();
}

}  // namespace
}  // namespace qo::native::install
