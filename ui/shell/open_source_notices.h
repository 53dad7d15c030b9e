// The open-source notices of the About dialog: the launcher's own licence,
// the Apache License (also OpenSSL's), the statement of the other makers'
// fonts and icons the launcher carries, and one section for each library the
// launcher links, built from the licence files of the build machine's
// Debian packages as the build embedded them. Built once, then kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qo::ui {

struct OpenSourceNotice {
  std::string title;
  bool translate_title = false;  // only "Third-party notices" is translated
  std::string text;
  // What the section covers: library files and imported targets as the
  // build names them, font files and icon folders.
  std::vector<std::string_view> covers;
};

// Licence texts longer than this are named, not shown, in a summary.
inline constexpr std::size_t kShownLicenceBytes = 8192;

// The summary of a Debian copyright file: in the machine-readable format,
// the holders and the licence of its "Files: *" paragraph, then the text of
// each licence that paragraph names (its own, or a stand-alone "License:"
// paragraph's) up to `kShownLicenceBytes`; any other file whole up to that
// size, cut at a blank line. Continuation lines lose their indent and a "."
// line is an empty one.
std::string summarize_debian_copyright(std::string_view file);

// The sections in the order the dialog shows them.
const std::vector<OpenSourceNotice>& open_source_notice_list();

}  // namespace qo::ui
