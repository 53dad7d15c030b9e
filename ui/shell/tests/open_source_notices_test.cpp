#include "ui/shell/open_source_notices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ui/widgets/social_links.h"

namespace qo::ui {
namespace {

// Lines of a file the configure step wrote: "<kind> <name>".
std::vector<std::pair<std::string, std::string>> read_list(const char* path) {
  std::ifstream in(path);
  // An ASSERT cannot be used in a function that returns a value, so an unreadable file is reported
  // here and gives an empty list, which the callers' own size checks then stop on.
  EXPECT_TRUE(in.good()) << path;
  std::vector<std::pair<std::string, std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    // Only the first space splits, so a name may hold more of them: "icon a/b c.svg" gives "icon"
    // and "a/b c.svg". A line without a space is skipped.
    const std::size_t space = line.find(' ');
    if (space != std::string::npos) out.emplace_back(line.substr(0, space), line.substr(space + 1));
  }
  return out;
}

bool covered(std::string_view name) {
  for (const OpenSourceNotice& notice : open_source_notice_list()) {
    for (const std::string_view c : notice.covers) {
      if (c == name) return true;
    }
  }
  return false;
}

TEST(OpenSourceNotices, EveryLibraryTheLauncherLinksAndEveryFontAndIconItCarriesHasANotice) {
  // The C library's maths and threads need no notice of their own.
  const std::set<std::string> system{"m", "Threads::Threads"};
  const auto linked = read_list(QO_LINKED_LIBRARIES_FILE);
  // With an empty list the loop below would pass without checking anything.
  ASSERT_GT(linked.size(), 20U) << "the link list was not written";
  for (const auto& [kind, name] : linked) {
    if (system.contains(name)) continue;
    EXPECT_TRUE(covered(name)) << kind << " " << name << " is linked but has no notice";
  }
  const auto embedded = read_list(QO_EMBEDDED_FILES_FILE);
  ASSERT_FALSE(embedded.empty());
  // An icon "social/x.svg" is looked up as "social", while other kinds are looked up by their full
  // name. An icon without a slash keeps its whole name, because rfind then returns npos.
  for (const auto& [kind, name] : embedded) {
    // Icons are covered by their folder.
    const std::string key = kind == "icon" ? name.substr(0, name.rfind('/')) : name;
    EXPECT_TRUE(covered(key)) << kind << " " << name << " ships without a notice";
  }
}

TEST(OpenSourceNotices, OwnLicenceApacheAndTheStatementComeFirstAndNameWhatTheyCover) {
  const auto& notices = open_source_notice_list();
  // The fixed indexes below need at least three entries, so a shorter list must end the test here.
  ASSERT_GE(notices.size(), 5U);
  EXPECT_EQ(notices[0].title, "MIT");
  EXPECT_NE(notices[0].text.find("Copyright (c) 2026 Qorvel"), std::string::npos);
  EXPECT_EQ(notices[1].title, "Apache-2.0");
  // One phrase from the head of the licence and the line that closes its terms: a text cut off
  // between them fails.
  EXPECT_NE(notices[1].text.find("Version 2.0"), std::string::npos);
  EXPECT_NE(notices[1].text.find("END OF TERMS AND CONDITIONS"), std::string::npos) << "the complete licence";
  // Its terminal-wrapped lines are joined to wrap at the dialog's width,
  // while its title lines keep theirs.
  EXPECT_NE(notices[1].text.find("conditions for use, reproduction, and distribution as defined"), std::string::npos);
  EXPECT_NE(notices[1].text.find("Apache License\nVersion 2.0, January 2004\n"), std::string::npos);
  EXPECT_EQ(notices[2].title, "Third-party notices");
  EXPECT_TRUE(notices[2].translate_title);
  // The names come from the list of networks itself, so a network added there must also be named
  // in this statement.
  for (const SocialNetwork& network : social_networks()) {
    EXPECT_NE(notices[2].text.find(network.name), std::string::npos) << network.name;
  }
  for (const char* font : {"Inter", "Archivo", "Geist Mono", "SIL Open Font License 1.1"}) {
    EXPECT_NE(notices[2].text.find(font), std::string::npos) << font;
  }
  for (const OpenSourceNotice& notice : notices) {
    EXPECT_FALSE(notice.text.empty()) << notice.title;
    for (const char c : notice.text) {
      // Plain char may be signed, and then a UTF-8 byte such as 0xC2 would be -62 and count as
      // below 0x20; the cast prevents that. Tabs and carriage returns fail too, as only the
      // newline is exempt.
      ASSERT_FALSE(c != '\n' && static_cast<unsigned char>(c) < 0x20) << notice.title << " holds a control byte";
    }
    // Checks the flag both ways: set for this title, clear for every other one.
    EXPECT_EQ(notice.translate_title, notice.title == "Third-party notices") << notice.title;
  }
}

TEST(SummarizeDebianCopyright, HoldersAndLicenceOfAllFilesWithTheTextsItNames) {
  // One byte over the limit, so it has to be replaced by the closing sentence.
  const std::string long_text(kShownLicenceBytes + 1, 'x');
  const struct {
    const char* what;
    std::string file;
    std::string expected;
  } cases[] = {
      {"stand-alone licence paragraph",
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: thing\n\n"
       "Files: src/other.c\nCopyright: 2001 Someone Else\nLicense: BSD-3-clause\n\n"
       "Files: *\nCopyright:\n 1997-2023 Ann Author <ann@example.org>\n Copyright 2012 Bob\nLicense: Expat\n\n"
       "License: BSD-3-clause\n Not this one.\n\n"
       "License: Expat\n Permission is hereby granted.\n .\n THE SOFTWARE IS PROVIDED AS IS.\n",
       "Copyright 1997-2023 Ann Author <ann@example.org>\nCopyright 2012 Bob\nLicense: Expat\n\n"
       "Permission is hereby granted.\n\nTHE SOFTWARE IS PROVIDED AS IS."},
      {"licence text in the paragraph itself",
       "Format: x\n\nFiles: *\nCopyright: 2013 Frank\nLicense: ISC\n Permission to use.\n",
       "Copyright 2013 Frank\nLicense: ISC\n\nPermission to use."},
      {"an expression naming two licences",
       "Format: x\n\nFiles: *\nCopyright: 2016 Authors\nLicense: OFL-1.1 and Apache-2.0\n\n"
       "License: Apache-2.0\n Apache text.\n\nLicense: OFL-1.1\n OFL text.\n",
       "Copyright 2016 Authors\nLicense: OFL-1.1 and Apache-2.0\n\nOFL text.\n\nApache text."},
      {"a licence too long to show is named",
       "Format: x\n\nFiles: *\nCopyright: 2000 A\nLicense: Long\n\nLicense: Long\n " + long_text + "\n",
       "Copyright 2000 A\nLicense: Long\n\nThe complete text of this licence comes with the library's Debian "
       "package."},
      {"not machine-readable: the file itself", "This is the Debian package of a library.\n\n  Copyright 1999 T\n",
       "This is the Debian package of a library.\n\n  Copyright 1999 T"},
      {"machine-readable without an all-files paragraph: the file itself",
       "Format: x\n\nFiles: a.c\nCopyright: 1 B\nLicense: MIT\n",
       "Format: x\n\nFiles: a.c\nCopyright: 1 B\nLicense: MIT"},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_debian_copyright(c.file), c.expected) << c.what;

  // A long file that is not machine-readable is cut at a blank line.
  const std::string plain = "First part.\n\n" + long_text;
  // The only blank line follows "First part.", so that much stays and the run of x gives way to
  // the sentence.
  EXPECT_EQ(summarize_debian_copyright(plain),
            "First part.\n\nThe complete text of this licence comes with the library's Debian package.");
}

}  // namespace
}  // namespace qo::ui
