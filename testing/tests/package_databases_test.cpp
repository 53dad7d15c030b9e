/*
 * Tests the private dpkg, apt, rpm and flatpak databases by running the real tools against them.
 * Small fixture packages are built on first use and shared, while each database test creates its
 * own PackageDatabases object, which redirects the tools through environment variables and files
 * in a temporary home. The tests install packages or write entries, then query with bare commands
 * to show that these reach the private database. Several also check that the machine's own
 * /usr/bin gained nothing, and the last one that the environment and folder are put back.
 */
#include "testing/package_databases.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qo::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDebName = "qofixture-deb";
constexpr const char* kDebVersion = "1.2.3-1";
constexpr const char* kRpmName = "qofixture-rpm";
constexpr const char* kRpmVersion = "2.0.1";
// The ${...} parts are fields that dpkg-query fills in, not shell variables. An installed fixture
// gives "qofixture-deb|installed|1.2.3-1".
const std::string kDpkgFormat = "${Package}|${db:Status-Status}|${Version}\n";

// Each fixture is built once per test program, on first use.
const fs::path& shelf() {
  // A function-local static is built on the first call and destroyed at program exit, so the
  // packages in this folder outlive every single test.
  static const TempDir dir;
  return dir.path();
}
const fs::path& fixture_deb() {
  static const fs::path deb = build_fixture_deb(shelf(), kDebName, kDebVersion);
  return deb;
}
const fs::path& fixture_rpm() {
  static const fs::path rpm = build_fixture_rpm(shelf(), kRpmName, kRpmVersion);
  return rpm;
}

// Names no database, so the result depends on the environment in force; call it while a
// PackageDatabases object lives.
std::string dpkg_query_list() {
  const ToolRun run = run_tool({"dpkg-query", "-W", "-f", kDpkgFormat});
  EXPECT_TRUE(run.succeeded()) << run.errors;
  return run.output;
}

// With "" as the fallback, an unset variable and an empty one look the same; where the difference
// matters, call std::getenv directly.
std::string getenv_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

TEST(RunTool, CapturesBothStreamsInFullAndTheExitCode) {
  // More than a pipe holds on each stream: reading one to its end before
  // the other would hang.
  const ToolRun run =
      run_tool({"sh", "-c", "head -c 200000 /dev/zero; echo; echo err >&2; head -c 200000 /dev/zero >&2; exit 3"});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_FALSE(run.succeeded());
  // The expected text holds 200000 zero bytes, so it is built by count; a comparison of C strings
  // would stop at the first of them.
  EXPECT_EQ(run.output, std::string(200000, '\0') + "\n");
  EXPECT_EQ(run.errors, "err\n" + std::string(200000, '\0'));

  // A tool that cannot be started at all throws, unlike one that runs and exits with an error
  // code.
  EXPECT_THROW(run_tool({"qo-no-such-tool"}), std::runtime_error);
}

TEST(FixturePackages, DebHoldsOneRootOwnedProgram) {
  const ToolRun fields = run_tool({"dpkg-deb", "--field", fixture_deb().string(), "Package", "Version", "Architecture"});
  ASSERT_TRUE(fields.succeeded()) << fields.errors;
  EXPECT_EQ(fields.output, "Package: qofixture-deb\nVersion: 1.2.3-1\nArchitecture: all\n");

  const ToolRun contents = run_tool({"dpkg-deb", "--contents", fixture_deb().string()});
  ASSERT_TRUE(contents.succeeded()) << contents.errors;
  std::vector<std::string> files;
  // A view into contents.output, which must stay alive and unchanged during the loop; matching
  // lines are copied into files.
  std::string_view rest = contents.output;
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    // Removes the line and its line feed. If the last line has no line feed, size + 1 would go one
    // past the end, so min limits it to what is left.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    EXPECT_NE(line.find(" root/root "), std::string_view::npos) << line;
    // In this listing, as in that of ls, a leading "-" marks a regular file and "d" a folder.
    // Folders must belong to root too, but only files are counted.
    if (line.starts_with("-")) files.emplace_back(line);
  }
  ASSERT_EQ(files.size(), 1u) << contents.output;
  EXPECT_TRUE(files[0].starts_with("-rwxr-xr-x ")) << files[0];
  EXPECT_TRUE(files[0].ends_with(" ./usr/bin/qofixture-deb")) << files[0];
}

TEST(FixturePackages, RpmIsNoarchWithOneProgram) {
  const PackageDatabases databases;  // rpm -qp opens a database too
  const ToolRun head =
      run_tool({"rpm", "-qp", "--qf", "%{NAME}|%{VERSION}|%{RELEASE}|%{ARCH}\n", fixture_rpm().string()});
  ASSERT_TRUE(head.succeeded()) << head.errors;
  EXPECT_EQ(head.output, "qofixture-rpm|2.0.1|1|noarch\n");
  const ToolRun files = run_tool({"rpm", "-qlp", fixture_rpm().string()});
  ASSERT_TRUE(files.succeeded()) << files.errors;
  EXPECT_EQ(files.output, "/usr/bin/qofixture-rpm\n");
}

TEST(FixturePackages, RefusesNamesThatAreNoPackageNames) {
  // One name for each rule: a path separator, capital letters, a space, and a single character
  // where Debian names need at least two.
  for (const char* name : {"../x", "Upper", "a b", "x"}) {
    EXPECT_THROW(build_fixture_deb(shelf(), name, "1.0"), std::invalid_argument) << name;
  }
  // In rpm a hyphen separates version from release, so it cannot be part of the version itself.
  EXPECT_THROW(build_fixture_rpm(shelf(), "qofixture-bad", "1.0-1"), std::invalid_argument);
}

TEST(PackageDatabases, DpkgInstallsIntoThePrivateRootAndDpkgQueryListsOnlyThatDatabase) {
  // The machine's database holds bash, so its absence below means something.
  const ToolRun machine = run_tool({"dpkg-query", "--admindir=/var/lib/dpkg", "-W", "-f", kDpkgFormat, "bash"});
  ASSERT_TRUE(machine.succeeded()) << machine.errors;
  ASSERT_TRUE(machine.output.starts_with("bash|installed|")) << machine.output;

  const PackageDatabases databases;
  // Shows that the database starts empty, so the entry listed later can only come from the
  // install.
  EXPECT_EQ(dpkg_query_list(), "");
  databases.install_deb(fixture_deb());
  const std::string listed = dpkg_query_list();
  // Comparing the whole listing also rules out any further package.
  EXPECT_EQ(listed, "qofixture-deb|installed|1.2.3-1\n");
  EXPECT_EQ(listed.find("bash|"), std::string::npos);

  const fs::path program = databases.dpkg_root() / "usr/bin/qofixture-deb";
  // Runs the installed program by its full path under the private root; its output carries the
  // version, which ties it to this fixture.
  const ToolRun ran = run_tool({program.string()});
  EXPECT_TRUE(ran.succeeded());
  EXPECT_EQ(ran.output, "qofixture-deb 1.2.3-1\n");
  EXPECT_FALSE(fs::exists("/usr/bin/qofixture-deb"));
}

TEST(PackageDatabases, BareDpkgFindsTheDatabaseAndRootThroughTheTestHome) {
  const PackageDatabases databases;
  databases.install_deb(fixture_deb());
  // Without DPKG_ADMINDIR only "~/.dpkg.cfg" leads dpkg there: with the
  // machine's database it would say the package is not installed, with the
  // machine's root it would report /usr/bin/qofixture-deb missing.
  const ToolRun verify = run_tool({"dpkg", "--verify", kDebName}, {"DPKG_ADMINDIR"});
  EXPECT_TRUE(verify.succeeded()) << verify.errors;
  // dpkg --verify prints a line only for files that differ or are missing, so empty output means
  // that the installed files were found.
  EXPECT_EQ(verify.output, "");
  EXPECT_EQ(verify.errors, "");
}

TEST(PackageDatabases, AptGetInstallsALocalDebOfflineIntoThePrivateDatabase) {
  const PackageDatabases databases;
  // APT_CONFIG alone leads a bare apt to the private dpkg database.
  const ToolRun config = run_tool({"apt-config", "dump"});
  ASSERT_TRUE(config.succeeded()) << config.errors;
  // Matches the whole setting with its quotes and semicolon, so a longer path that merely starts
  // the same way would not pass.
  EXPECT_NE(config.output.find("Dir::State::status \"" + databases.dpkg_status_file().string() + "\";"),
            std::string::npos)
      << config.output;
  EXPECT_NE(config.output.find("\"--admindir=" + databases.dpkg_admin_dir().string() + "\";"), std::string::npos);
  // Nor are the machine's configuration parts read, whose hooks may run
  // around every dpkg call.
  EXPECT_EQ(config.output.find("Post-Invoke"), std::string::npos);

  databases.install_deb_with_apt(fixture_deb());
  // Queried through dpkg-query, not apt, to show that apt's install went into the same database
  // that dpkg uses.
  EXPECT_EQ(dpkg_query_list(), "qofixture-deb|installed|1.2.3-1\n");
  EXPECT_TRUE(fs::is_regular_file(databases.dpkg_root() / "usr/bin/qofixture-deb"));
  EXPECT_FALSE(fs::exists("/usr/bin/qofixture-deb"));
}

TEST(PackageDatabases, RpmInstallsIntoThePrivateDatabaseAndRootAndBareRpmListsOnlyThat) {
  const PackageDatabases databases;
  // The same command runs before and after the install, so the change in its output comes from the
  // install alone.
  const std::vector<std::string> list = {"rpm", "-qa", "--qf", "%{NAME}|%{VERSION}\n"};
  const ToolRun before = run_tool(list);
  ASSERT_TRUE(before.succeeded()) << before.errors;
  EXPECT_EQ(before.output, "");

  databases.install_rpm(fixture_rpm());
  // The install named the database on its command line; the bare query
  // finds it only through "~/.rpmmacros".
  const ToolRun after = run_tool(list);
  ASSERT_TRUE(after.succeeded()) << after.errors;
  EXPECT_EQ(after.output, "qofixture-rpm|2.0.1\n");
  EXPECT_TRUE(fs::is_regular_file(databases.rpm_root() / "usr/bin/qofixture-rpm"));
  EXPECT_FALSE(fs::exists("/usr/bin/qofixture-rpm"));
}

TEST(PackageDatabases, FlatpakListsNothingFromItsEmptyInstallations) {
  const PackageDatabases databases;
  const ToolRun run = run_tool({"flatpak", "list", "--app", "--arch=x86_64", "--columns=application,version"});
  EXPECT_TRUE(run.succeeded()) << run.errors;
  EXPECT_EQ(run.output, "");
  // flatpak opened its user installation in the private folder.
  EXPECT_TRUE(fs::is_directory(databases.flatpak_user_dir() / "repo"));
}

TEST(PackageDatabases, StatusEntriesWrittenDirectlyAreReadByDpkgQuery) {
  const PackageDatabases databases;
  databases.add_dpkg_status_entry("qoentry-a", "1.0-1");
  // A status has three words: what is wanted, an error flag and the state. The format prints only
  // the third, so this entry lists as "config-files", while the one above gets the default and
  // lists as "installed".
  databases.add_dpkg_status_entry("qoentry-b", "2.0", "deinstall ok config-files");
  EXPECT_EQ(dpkg_query_list(), "qoentry-a|installed|1.0-1\nqoentry-b|config-files|2.0\n");
}

TEST(PackageDatabases, FailedInstallThrowsWithTheToolsText) {
  const PackageDatabases databases;
  const fs::path bogus = databases.home().path() / "bogus.deb";
  write_file(bogus, "not a package");
  // A try block and not EXPECT_THROW, because the message must be checked too: it has to carry
  // dpkg's own error text. The ADD_FAILURE line is reached only if nothing was thrown.
  try {
    databases.install_deb(bogus);
    ADD_FAILURE() << "installing a file that is no package succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("dpkg: error processing archive"), std::string::npos) << e.what();
  }
  // The rejected file must leave no entry behind.
  EXPECT_EQ(dpkg_query_list(), "");
}

TEST(PackageDatabases, PutsTheEnvironmentBackAndRemovesItsFolder) {
  ScopedEnv outer;
  // Fixes a known start with one variable set and two unset, so both ways of putting them back are
  // tested, whatever the machine's environment holds.
  outer.set("DPKG_ADMINDIR", "/outer/admin").unset("APT_CONFIG").unset("FLATPAK_USER_DIR");
  const std::string home_before = getenv_or("HOME", "");
  // Declared outside the block, so the path is still known once the object and its folder are
  // gone.
  fs::path root;
  {
    const PackageDatabases databases;
    root = databases.home().path();
    EXPECT_EQ(getenv_or("HOME", ""), root.string());
    EXPECT_EQ(getenv_or("DPKG_ADMINDIR", ""), databases.dpkg_admin_dir().string());
    EXPECT_EQ(getenv_or("APT_CONFIG", ""), databases.apt_config_file().string());
    EXPECT_EQ(getenv_or("FLATPAK_USER_DIR", ""), databases.flatpak_user_dir().string());
  }
  EXPECT_EQ(getenv_or("HOME", ""), home_before);
  EXPECT_EQ(getenv_or("DPKG_ADMINDIR", ""), "/outer/admin");
  // Must be null and not merely empty: the variable was unset before, so it has to be removed
  // again.
  EXPECT_EQ(std::getenv("APT_CONFIG"), nullptr);
  EXPECT_EQ(std::getenv("FLATPAK_USER_DIR"), nullptr);
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace qo::testing
