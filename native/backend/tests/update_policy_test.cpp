/*
 * Exercises the stored automatic-update choices against real files in a temporary folder: how they
 * are written and parsed, which default applies, and which inputs are refused. Most tests change
 * the file through apply_automatic_update_choice or ensure_automatic_update_consent, then check
 * the outcome both through automatic_update_consented and in the raw bytes on disk. Defaults
 * passed to the reader are usually the opposite of the expected answer, so a pass cannot come from
 * the default. The later tests bring in links, a lock held by a forked process, threads, and two
 * processes writing at once.
 */
#include "native/backend/update_policy.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "native/install/staged_install.h"
#include "testing/child_processes.h"
#include "testing/temp_home.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// One text covers three situations below: a linked consent file, a folder in its place, and a
// linked lock file.
constexpr const char* kNotOrdinary = "The automatic-update policy must use ordinary files, never links";
// Compared as a whole string. The two-process test also uses it to tell a busy refusal from any
// other error, so a change of wording in the backend turns its 'b' outcomes into 'x'.
constexpr const char* kBusy =
    "Automatic-update consent is busy; try again shortly (lock acquisition failed because the operation would block)";

class UpdatePolicyTest : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  // Lies two levels below the temporary root and is not created here, so the first backend call
  // has to make it. Tests that plant links create it, or its parent, themselves.
  fs::path data() const { return tmp_.path() / "share/qolauncher"; }
  fs::path file() const { return data() / "update-policy.json"; }
  std::string stored() const { return read_file(file()); }
};

TEST_F(UpdatePolicyTest, WritesTheCanonicalFormWithEntriesInByteOrder) {
  // The folder does not exist yet, so this also covers creating it on the first change.
  ASSERT_TRUE(apply_automatic_update_choice(data(), "alpha", false));
  EXPECT_EQ(stored(), "{\n  \"automatic\": {\n    \"alpha\": false\n  }\n}");

  // Added in reverse on purpose, so that insertion order cannot pass for sorting. By bytes '-'
  // (0x2D) comes before 'b' (0x62), which puts "a-b" first; "ab" precedes "abc" as its prefix, and
  // "alpha" follows because 'l' is above 'b'.
  for (const char* id : {"abc", "ab", "a-b"}) ASSERT_TRUE(apply_automatic_update_choice(data(), id, true));
  EXPECT_EQ(stored(),
            "{\n  \"automatic\": {\n    \"a-b\": true,\n    \"ab\": true,\n    \"abc\": true,\n"
            "    \"alpha\": false\n  }\n}");
  EXPECT_EQ(format_update_policy({}), "{\n  \"automatic\": {}\n}");

  // Nothing but the consent file is left in the folder, apart from the lock.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data())) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"update-policy.json", "update-policy.lock"}));
}

TEST_F(UpdatePolicyTest, AnswersTheDefaultWithoutAFileAndCreatesNone) {
  EXPECT_TRUE(automatic_update_consented(data(), "alpha", true));
  EXPECT_FALSE(automatic_update_consented(data(), "alpha", false));
  EXPECT_TRUE(fs::is_directory(data())) << "the data folder is prepared";
  EXPECT_FALSE(fs::exists(file()));

  ASSERT_TRUE(apply_automatic_update_choice(data(), "alpha", false));
  ASSERT_TRUE(apply_automatic_update_choice(data(), "beta", true));
  EXPECT_FALSE(automatic_update_consented(data(), "alpha", true)) << "a stored choice wins over the default";
  EXPECT_TRUE(automatic_update_consented(data(), "beta", false));
  // An id missing from an existing file still gets the caller's default, just as with no file at
  // all.
  EXPECT_TRUE(automatic_update_consented(data(), "gamma", true));
}

TEST_F(UpdatePolicyTest, EnsureKeepsAStoredChoiceAndAddsTrueOtherwise) {
  write_file(file(), R"({"automatic":{"alpha":false},"other":1})");
  // Succeeds without changing the answer: alpha is already stored as false, and ensuring only
  // fills in ids that have no entry.
  ASSERT_TRUE(ensure_automatic_update_consent(data(), "alpha"));
  EXPECT_EQ(stored(), "{\n  \"automatic\": {\n    \"alpha\": false\n  }\n}") << "rewritten in its form, other dropped";
  ASSERT_TRUE(ensure_automatic_update_consent(data(), "beta"));
  EXPECT_TRUE(automatic_update_consented(data(), "beta", false));
  EXPECT_FALSE(automatic_update_consented(data(), "alpha", true)) << "the user's off survives";

  // The install pipeline takes it as its consent service.
  const install::ConsentRecorder recorder = ensure_automatic_update_consent;
  // Called through the pipeline's function type, so a change to the signature of
  // ensure_automatic_update_consent that no longer fits fails at compile time.
  ASSERT_TRUE(recorder(data(), "gamma"));
  EXPECT_TRUE(automatic_update_consented(data(), "gamma", false));
  // The capital G breaks the id rule. The refusal has to come back through the recorder as an
  // error text, not as a silent success.
  auto refused = recorder(data(), "Gamma");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid managed product id");
}

TEST_F(UpdatePolicyTest, ReadsTheDocumentByItsRules) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<ConsentMap> expected;  // none: damaged
  };
  // The parser does not apply the id rule: "Not_An-Id" is read as it stands, though the changing
  // functions would refuse it. A repeated id is accepted, while a repeated "automatic" member
  // damages the whole document.
  const Case cases[] = {
      {"no automatic member", R"({"other":{"x":1}})", ConsentMap{}},
      {"white space around", " \t\r\n{\"automatic\":{\"a\":true}}\n ", ConsentMap{{"a", true}}},
      {"an id given twice keeps the later value", R"({"automatic":{"a":false,"a":true}})", ConsentMap{{"a", true}}},
      {"ids are taken as they stand", R"({"automatic":{"Not_An-Id":true}})", ConsentMap{{"Not_An-Id", true}}},
      {"a number is no boolean", R"({"automatic":{"alpha":1}})", std::nullopt},
      {"null is no boolean", R"({"automatic":{"alpha":null}})", std::nullopt},
      {"automatic twice", R"({"automatic":{},"automatic":{}})", std::nullopt},
      {"automatic not an object", R"({"automatic":[]})", std::nullopt},
      {"not an object", R"([])", std::nullopt},
      {"no array form either", R"([{"a":true}])", std::nullopt},
      {"other members are checked for syntax", R"({"automatic":{},"other":[1,})", std::nullopt},
      {"empty", "", std::nullopt},
      {"trailing text", R"({"automatic":{}} x)", std::nullopt},
      {"a missing colon", R"({"automatic":{"a" true}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto policy = parse_update_policy(c.text);
    // Must be an ASSERT: once both sides agree, a parsed policy guarantees that c.expected holds a
    // value to dereference below.
    ASSERT_EQ(policy.has_value(), c.expected.has_value()) << (policy ? "" : policy.error());
    if (policy) {
      EXPECT_EQ(policy->automatic, *c.expected);
    }
  }
  // Columns count from 1: the brace is 1, "automatic" with its quotes 2 to 12, the colon 13, the
  // inner brace 14, "alpha" 15 to 21, the colon 22, so the offending 1 stands at 23.
  EXPECT_EQ(parse_update_policy(R"({"automatic":{"alpha":1}})").error(),
            "invalid type: number, expected a boolean at line 1 column 23");
}

TEST_F(UpdatePolicyTest, ADamagedFileIsNeitherRepairedNorTrusted) {
  const std::string damaged = R"({"automatic":{"alpha":1}})";
  write_file(file(), damaged);
  EXPECT_FALSE(automatic_update_consented(data(), "alpha", true));
  // beta has no entry of its own, yet it is answered false despite the default true: one bad entry
  // makes the whole file count as damaged.
  EXPECT_FALSE(automatic_update_consented(data(), "beta", true));
  // The unary plus turns each lambda into a plain function pointer. Without it the two have
  // different types and the braced list has no common element type.
  for (auto change : {+[](const fs::path& d) { return apply_automatic_update_choice(d, "beta", true); },
                      +[](const fs::path& d) { return ensure_automatic_update_consent(d, "beta"); }}) {
    auto refused = change(data());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Could not read automatic-update consent (invalid type: number, expected a boolean at line 1 column 23)");
  }
  // Both refused changes left the bytes as they were, so whatever the user had stored can still be
  // recovered by hand.
  EXPECT_EQ(stored(), damaged);
}

TEST_F(UpdatePolicyTest, ReadsAFileUpToItsLimitAndNoFurther) {
  const std::string head = R"({"automatic":{"alpha":true}})";
  // Padded with spaces, which the parser accepts after the document, so size is the only thing
  // that differs between the two files. This one is exactly kUpdatePolicyLimit bytes; the next is
  // one byte over.
  const std::string at_limit = head + std::string(kUpdatePolicyLimit - head.size(), ' ');
  write_file(file(), at_limit);
  EXPECT_TRUE(automatic_update_consented(data(), "alpha", false));
  write_file(file(), at_limit + " ");
  auto refused = read_update_policy(data());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The automatic-update policy is too large");
  EXPECT_FALSE(automatic_update_consented(data(), "alpha", true));
}

TEST_F(UpdatePolicyTest, RefusesAValidIdOnlyOutsideItsRule) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The boundary is 80 characters accepted and 81 refused. The last id ends in a two-byte UTF-8
  // letter, so bytes outside ASCII are refused too.
  const Case cases[] = {{std::string(80, 'a'), true}, {"a-0-z", true},         {std::string(81, 'a'), false},
                        {"", false},                  {"Alpha", false},        {"al_pha", false},
                        {"al.pha", false},            {"al/pha", false},       {"caf\xc3\xa9", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The order matters: the choice stores false first, so the ensure call that follows finds an
    // entry and must keep it. Swapped, the id would be stored as true in between.
    auto applied = apply_automatic_update_choice(data(), c.id, false);
    auto ensured = ensure_automatic_update_consent(data(), c.id);
    EXPECT_EQ(applied.has_value(), c.valid);
    EXPECT_EQ(ensured.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(applied.error(), "Invalid product id for automatic-update consent");
      EXPECT_EQ(ensured.error(), "Invalid managed product id");
    }
    // Valid ids hold the stored false; a bad one answers false whatever the default.
    EXPECT_FALSE(automatic_update_consented(data(), c.id, true));
  }
  ASSERT_TRUE(fs::exists(file()));
  // The two are the 80-letter id and "a-0-z".
  EXPECT_EQ(parse_update_policy(stored())->automatic.size(), 2u) << "only the valid ids were stored";
}

TEST_F(UpdatePolicyTest, ALinkedConsentFileIsRefusedAndItsTargetLeftAlone) {
  const fs::path target = tmp_.path() / "elsewhere.json";
  const std::string valid = R"({"automatic":{"alpha":true}})";
  write_file(target, valid);
  fs::create_directories(data());
  // The target holds a valid policy with alpha true, so following the link would give a plausible
  // answer. Only a refusal explains the false below.
  fs::create_symlink(target, file());

  auto read = read_update_policy(data());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kNotOrdinary);
  EXPECT_FALSE(automatic_update_consented(data(), "alpha", true));
  // All three calls run while the list is built, before the first check. write_update_policy is
  // included because it can be called directly, without the read that the other two do first.
  for (auto written : {apply_automatic_update_choice(data(), "beta", false),
                       ensure_automatic_update_consent(data(), "beta"),
                       write_update_policy(data(), Policy{{{"beta", false}}})}) {
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), kNotOrdinary);
  }
  EXPECT_EQ(read_file(target), valid);
  // Replacing the file by a rename would leave the target intact but swap the link for a regular
  // file, so the link itself is checked as well.
  EXPECT_TRUE(fs::is_symlink(file()));

  // Removes the link and not its target, which frees the name for the folder.
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_EQ(read_update_policy(data()).error(), kNotOrdinary) << "a folder is no ordinary file either";
}

TEST_F(UpdatePolicyTest, ALeftoverTemporaryFileNeitherBlocksNorIsFollowed) {
  const fs::path target = tmp_.path() / "victim";
  write_file(target, "keep");
  fs::create_directories(data());
  // Writing through this link would overwrite the victim file, which the check on "keep" would
  // show.
  fs::create_symlink(target, data() / "update-policy.tmp");
  ASSERT_TRUE(apply_automatic_update_choice(data(), "alpha", true));
  EXPECT_EQ(read_file(target), "keep");

  fs::remove(data() / "update-policy.tmp");
  write_file(data() / "update-policy.tmp", "left by a crash");
  ASSERT_TRUE(apply_automatic_update_choice(data(), "alpha", false));
  EXPECT_FALSE(automatic_update_consented(data(), "alpha", true));
  // The leftover is neither reused nor cleaned up; a change succeeds beside it.
  EXPECT_EQ(read_file(data() / "update-policy.tmp"), "left by a crash");
}

TEST_F(UpdatePolicyTest, TheDataFolderMustNotRunThroughALink) {
  fs::create_directories(tmp_.path() / "real");
  // Only the parent is created, because the link has to take the data folder's own name.
  fs::create_directories(data().parent_path());
  fs::create_directory_symlink(tmp_.path() / "real", data());
  auto refused = apply_automatic_update_choice(data(), "alpha", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The download cache must be a real directory, not a link.");
  // Not even a lock file may appear, so the folder has to be checked before the lock is opened.
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "real"));
}

// A forked process that holds the consent lock until it is killed.
class ForkedLockHolder : public testing::ForkedHolder {
 public:
  // The lock result is put on the heap and deliberately not freed. As a local it would be
  // destroyed when the lambda returns, releasing the lock at once; this way it lasts as long as
  // the process.
  explicit ForkedLockHolder(const fs::path& data)
      : testing::ForkedHolder([&] { return (new auto(lock_update_policy(data)))->has_value(); }) {}
};

TEST_F(UpdatePolicyTest, AnotherProgramHoldingTheLockMakesChangesBusyAfterAbout750Ms) {
  ASSERT_TRUE(apply_automatic_update_choice(data(), "alpha", true));
  ForkedLockHolder holder(data());
  // Without this check a holder that failed to get the lock would make the timing below
  // meaningless.
  ASSERT_TRUE(holder.holds());

  const auto start = std::chrono::steady_clock::now();
  auto refused = apply_automatic_update_choice(data(), "alpha", false);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kBusy);
  // The lower bound proves that the change keeps trying before it gives up; the upper one leaves
  // room for a slow machine while still catching an endless wait.
  EXPECT_GE(waited, std::chrono::milliseconds(750));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  EXPECT_TRUE(automatic_update_consented(data(), "alpha", false)) << "readers take no file lock; nothing changed";

  holder.kill();  // the system drops the lock of a killed holder
  EXPECT_TRUE(apply_automatic_update_choice(data(), "alpha", false));
  EXPECT_FALSE(automatic_update_consented(data(), "alpha", true));
}

TEST_F(UpdatePolicyTest, ALinkedLockFileIsRefusedBeforeAnythingIsOpened) {
  const fs::path target = tmp_.path() / "victim";
  fs::create_directories(data());
  // The target does not exist, so an open that creates files would make it by following the link.
  fs::create_symlink(target, data() / "update-policy.lock");
  auto refused = lock_update_policy(data());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNotOrdinary);
  EXPECT_FALSE(fs::exists(target)) << "the link was not followed to create its target";
  EXPECT_EQ(apply_automatic_update_choice(data(), "alpha", true).error(), kNotOrdinary);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(UpdatePolicyTest, ConsentMapKeepsTheLaterOfTwoEqualIds) {
  json::Cursor cursor(R"({"alpha":false,"beta":true,"alpha":true})");
  auto consents = parse_consent_map(cursor);
  ASSERT_TRUE(consents) << consents.error().message;
  EXPECT_EQ(*consents, (ConsentMap{{"alpha", true}, {"beta", true}}));

  // In turn: a value that is no boolean, an array in place of the object, and an object that is
  // never closed.
  for (const char* bad : {R"({"alpha":"yes"})", R"(["alpha"])", R"({"alpha":true)"}) {
    SCOPED_TRACE(bad);
    json::Cursor c(bad);
    EXPECT_FALSE(parse_consent_map(c));
  }
}

// Changes from many threads of one program never lose each other's entries.
TEST(UpdatePolicyThreads, ConcurrentChangesAreAllKept) {
  testing::TempDir tmp;
  const fs::path data = tmp.path() / "data";
  constexpr int kThreads = 8;
  constexpr int kEach = 6;
  std::vector<std::jthread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string id = fmt::format("p{}-{}", t, i);
        // Even numbers store false as a choice and odd ones get true through the ensure call, so
        // both ways of changing the file compete. The final loop expects the same pattern.
        if (!(i % 2 == 0 ? apply_automatic_update_choice(data, id, false) : ensure_automatic_update_consent(data, id))) {
          ++failures;
        }
        // The answer is ignored; the call only mixes reads in with the writes of other threads.
        automatic_update_consented(data, id, true);
      }
    });
  }
  // Destroying a jthread joins it. The failure count and the file are final only after this.
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
  auto policy = read_update_policy(data);
  ASSERT_TRUE(policy) << policy.error();
  // 8 threads with 6 ids each make 48 entries; a lost update would leave fewer.
  ASSERT_EQ(policy->automatic.size(), static_cast<std::size_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(policy->automatic.at(fmt::format("p{}-{}", t, i)), i % 2 != 0);
  }
}

// Two programs changing the file at once: every change that succeeded is
// kept, and one refused is refused as busy (the lock's patience may run out
// on a loaded machine) and is not in the file.
TEST_F(UpdatePolicyTest, ChangesFromTwoProcessesAreNeverLost) {
  constexpr int kEach = 25;
  // One byte a change: 'k' stored, 'b' refused as busy, 'x' any other answer.
  const auto change_all = [&](const char* who) {
    std::string outcomes;
    for (int i = 0; i < kEach; ++i) {
      const auto changed = apply_automatic_update_choice(data(), fmt::format("{}-{}", who, i), true);
      // The byte's position is the number of the change, so outcomes[i] later speaks for the id
      // ending in i.
      outcomes += changed ? 'k' : changed.error() == kBusy ? 'b' : 'x';
    }
    return outcomes;
  };
  int report[2] = {-1, -1};
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  // The child makes no test assertions and leaves through _exit, so the rest of the test and the
  // fixture's teardown do not run a second time in it. Its exit code says whether the whole report
  // was written.
  if (child == 0) {
    ::close(report[0]);
    const std::string outcomes = change_all("child");
    const bool sent = ::write(report[1], outcomes.data(), outcomes.size()) == static_cast<ssize_t>(outcomes.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(report[1]);
  const std::string parent_outcomes = change_all("parent");
  int status = 0;
  // Waiting before reading cannot deadlock here: the report is 25 bytes, which fits in the pipe's
  // buffer, so the child can finish without a reader.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // One byte larger than the expected report, so that a surplus byte shows up as a count of 26
  // instead of being cut off unnoticed.
  std::string child_outcomes(kEach + 1, '\0');
  const ssize_t got = ::read(report[0], child_outcomes.data(), child_outcomes.size());
  ::close(report[0]);
  ASSERT_EQ(got, kEach) << "the child reports every change once";
  child_outcomes.resize(kEach);

  auto policy = read_update_policy(data());
  ASSERT_TRUE(policy) << policy.error();
  std::size_t stored_changes = 0;
  for (const auto& [who, outcomes] : {std::pair{"child", child_outcomes}, std::pair{"parent", parent_outcomes}}) {
    for (int i = 0; i < kEach; ++i) {
      const std::string id = fmt::format("{}-{}", who, i);
      SCOPED_TRACE(id);
      ASSERT_NE(outcomes[i], 'x') << "a change is stored or refused as busy";
      const bool stored = outcomes[i] == 'k';
      // Checked in both directions: a change reported as stored must be in the file, and one
      // refused as busy must be absent.
      EXPECT_EQ(policy->automatic.contains(id), stored);
      stored_changes += stored ? 1 : 0;
    }
  }
  EXPECT_EQ(policy->automatic.size(), stored_changes) << "nothing else is stored";
  // Whichever program comes first finds the lock free.
  EXPECT_GT(stored_changes, 0U);
}

}  // namespace
}  // namespace qo::native::backend
