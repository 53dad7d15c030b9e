#include "ui/shell/open_source_notices.h"

#include <algorithm>
#include <string>
#include <utility>

#include "ui/shell/notice_texts.h"
#include "ui/widgets/social_links.h"

namespace qo::ui {
namespace {

namespace texts = notice_texts;

// Stands in for a licence text longer than `kShownLicenceBytes`, and closes a plain file that was
// cut at that size.
constexpr std::string_view kLongLicence = "The complete text of this licence comes with the library's Debian package.";

struct Field {
  std::string name;
  std::string first;               // the rest of the field's first line, trimmed
  std::vector<std::string> lines;  // the continuation lines
};
using Paragraph = std::vector<Field>;

// The result is a view into the argument, so the text behind it has to live on.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Tabs, form feeds and other control bytes would show as missing glyphs.
std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The cast matters where char is signed: the bytes of a UTF-8 character would otherwise be
    // negative, compare as below 0x20 and turn into spaces.
    if (c != '\n' && static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out;
}

// A licence text hard-wrapped (and indented) for a terminal, its paragraphs
// rejoined so they wrap at the room the dialog has. Only a line long enough
// to have been wrapped joins the next; headings and rules keep their lines.
std::string reflow(std::string_view text) {
  constexpr std::size_t kWrappedLine = 50;
  std::string out;
  std::size_t line_begin = 0;  // in `out`
  bool line_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (line_start && (c == ' ' || c == '\t')) continue;  // the indent
    if (c != '\n') {
      out += c;
      line_start = false;
      continue;
    }
    // `line_begin` moves only at a kept break, so this is everything joined so far. After a line
    // of 70 and one of 20 it measures 91, and the paragraph goes on joining although its latest
    // line is short.
    const std::string_view line = std::string_view(out).substr(line_begin);
    // Also true for an empty line, which keeps the blank lines between paragraphs.
    const bool rule = line.find_first_not_of("-=") == std::string_view::npos;
    std::size_t next = i + 1;
    while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) ++next;
    // Looks past the next line's indent: a blank line ends the paragraph, and a line starting with
    // a dash or an equals sign, such as a list item or a rule, keeps its own line.
    const bool joins = line.size() >= kWrappedLine && !rule && next < text.size() && text[next] != '\n' &&
                       text[next] != '-' && text[next] != '=';
    out += joins ? ' ' : '\n';
    if (!joins) line_begin = out.size();
    line_start = true;
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  // The pieces are views into `text`. An ending newline adds no empty last piece: "a\n\nb\n" gives
  // "a", "" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<Paragraph> read_paragraphs(std::string_view file) {
  std::vector<Paragraph> out;
  Paragraph current;
  const auto finish = [&] {
    if (!current.empty()) out.push_back(std::move(current));
    // A moved-from vector has no specified content, so it is cleared before the next paragraph
    // uses it.
    current.clear();
  };
  for (const std::string_view line : split_lines(file)) {
    if (trim(line).empty()) {
      finish();
    } else if (line.front() == ' ' || line.front() == '\t') {
      if (current.empty()) continue;  // a continuation of nothing
      const std::string_view body = line.substr(1);
      // Only the one marking character is removed, so deeper indentation survives. A lone dot is
      // the format's way of writing a blank line inside a field.
      current.back().lines.emplace_back(trim(body) == "." ? std::string() : std::string(body));
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      // Splits at the first colon, so later ones stay in the value. An unindented line without a
      // colon is dropped.
      current.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))), {}});
    }
  }
  // The last paragraph has no blank line after it to close it.
  finish();
  return out;
}

// Points into `paragraph`, or is null when the field is missing. Names must match in case, and the
// first match wins.
const Field* find_field(const Paragraph& paragraph, std::string_view name) {
  for (const Field& f : paragraph) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    // Tests the text so far rather than the position, so blank lines at the very start are
    // dropped.
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// The licence names an expression such as "BSD-3-clause or GPL-3, and zlib" mentions.
std::vector<std::string> licence_names(std::string_view expression) {
  std::vector<std::string> names;
  std::string word;
  // The added space ends the last word, which would otherwise never be stored. The example above
  // yields "BSD-3-clause", "GPL-3" and "zlib".
  for (const char c : std::string(expression) + ' ') {
    if (c == ' ' || c == ',' || c == '(' || c == ')') {
      if (!word.empty() && word != "and" && word != "or" && word != "with") names.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return names;
}

std::string shown_licence(const std::string& body) {
  // A licence is shown whole or replaced by the pointer sentence, not cut partway through its
  // terms.
  return body.size() <= kShownLicenceBytes ? body : std::string(kLongLicence);
}

std::string summarize_plain(std::string_view file) {
  if (file.size() <= kShownLicenceBytes) return std::string(trim(file));
  std::string_view head = file.substr(0, kShownLicenceBytes);
  // Moves the cut back to the last blank line within the limit, so that the shown part ends with a
  // whole paragraph.
  if (const std::size_t blank = head.rfind("\n\n"); blank != std::string_view::npos) head = head.substr(0, blank);
  return std::string(trim(head)) + "\n\n" + std::string(kLongLicence);
}

std::string copyright_line(std::string_view line) {
  line = trim(line);
  if (line.empty()) return {};
  std::string lower(line.substr(0, 9));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "copyright" ? std::string(line) : "Copyright " + std::string(line);
}

// The first line of a font's licence file: its copyright, up to the end of
// its first parenthesis (the file also names the italic font on that line).
std::string font_copyright(std::string_view ofl) {
  std::string_view first = ofl.substr(0, ofl.find('\n'));
  if (const std::size_t close = first.find(')'); close != std::string_view::npos) first = first.substr(0, close + 1);
  return std::string(trim(first));
}

// The licence proper of a font's licence file, after its copyright header.
std::string_view ofl_body(std::string_view ofl) {
  const std::size_t rule = ofl.find("-----");
  // The dashed rule stays at the front of the result; a text without one is returned whole.
  return rule == std::string_view::npos ? ofl : ofl.substr(rule);
}

std::string inter_copyright() {
  for (const Paragraph& p : read_paragraphs(texts::inter)) {
    const Field* files = find_field(p, "Files");
    const Field* copyright = find_field(p, "Copyright");
    // Accepts only a Files field that is exactly "*". When no paragraph qualifies, the fixed line
    // below is used.
    if (files != nullptr && files->first == "*" && copyright != nullptr) return copyright_line(copyright->first);
  }
  return "Copyright The Inter Project Authors";
}

std::string third_party_statement() {
  std::string networks;
  const auto all = social_networks();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Joins the names as a sentence does: two give "A and B", three give "A, B and C".
    if (i > 0) networks += i + 1 == all.size() ? " and " : ", ";
    networks += all[i].name;
  }
  return "Qorvel Launcher includes material of other authors under their own licences, listed below.\n\n"
         "Fonts compiled into the launcher, each under the SIL Open Font License 1.1 (its text follows below):\n"
         "• Inter: " +
         inter_copyright() +
         " (licence: the copyright file of Debian's fonts-inter-variable).\n"
         "• Archivo: " +
         font_copyright(texts::ofl_archivo) +
         " (licence: OFL-Archivo.txt).\n"
         "• Geist Mono: " +
         font_copyright(texts::ofl_geist_mono) +
         " (licence: OFL-GeistMono.txt).\n\n"
         "Icons:\n"
         "• The logos of " +
         networks +
         " in the window are simple one-colour drawings made for the launcher. Each mark is a trademark of its "
         "owner, used only to link to Qorvel's accounts.\n"
         "• The icons of the Qorvel apps and of the launcher are part of the launcher and under its MIT licence.";
}

struct Library {
  std::string_view title;
  std::string_view copyright_file;
  std::vector<std::string_view> covers;
};

std::vector<OpenSourceNotice> build_notices() {
  std::vector<OpenSourceNotice> out;
  out.push_back({"MIT", false, printable(reflow(trim(texts::launcher_licence))), {}});
  out.push_back({"Apache-2.0", false, printable(reflow(trim(texts::apache_2_0))), {}});
  // Not passed through `reflow`, because the statement is composed with the line breaks it needs.
  out.push_back({"Third-party notices",
                 true,
                 third_party_statement(),
                 {"Inter-roman.var.ttf", "Archivo-Variable.woff2", "GeistMono-Variable.woff2", "core/builtin/icons",
                  "apps/kestrum-launcher"}});
  out.push_back({"SIL Open Font License 1.1", false, printable(reflow(trim(ofl_body(texts::ofl_archivo)))), {}});
  // Order matters here too: the OpenSSL title refers to the Apache licence "above", which was
  // added earlier.
  const Library libraries[] = {
      {"libsodium", texts::sodium, {"PkgConfig::SODIUM", "sodium"}},
      {"OpenSSL (Apache-2.0, above)", texts::openssl, {"OpenSSL::Crypto", "crypto"}},
      {"Dear ImGui", texts::imgui, {"PkgConfig::IMGUI", "imgui"}},
      {"SDL2", texts::sdl2, {"SDL2::SDL2", "SDL2"}},
      {"FreeType", texts::freetype, {"PkgConfig::FREETYPE", "freetype"}},
      {"HarfBuzz", texts::harfbuzz, {"PkgConfig::HARFBUZZ", "harfbuzz"}},
      {"ICU", texts::icu, {"PkgConfig::ICU", "icuuc", "icudata"}},
      {"libcurl", texts::curl, {"CURL::libcurl", "curl"}},
      {"libarchive", texts::libarchive, {"LibArchive::LibArchive"}},
      {"librsvg", texts::rsvg, {"PkgConfig::RSVG", "rsvg-2"}},
      {"cairo", texts::cairo, {"cairo"}},
      {"GLib, GObject and GIO", texts::glib, {"glib-2.0", "gobject-2.0", "gio-2.0"}},
      {"GdkPixbuf", texts::gdk_pixbuf, {"gdk_pixbuf-2.0"}},
      {"libxml2", texts::libxml2, {"PkgConfig::LIBXML2", "xml2"}},
      {"libpng", texts::libpng, {"PkgConfig::LIBPNG", "png16"}},
      {"libjpeg-turbo", texts::libjpeg, {"PkgConfig::LIBJPEG", "jpeg"}},
      {"sdbus-c++", texts::sdbus, {"SDBusCpp::sdbus-c++", "sdbus-c++"}},
      {"{fmt}", texts::fmt, {"fmt::fmt", "fmt"}},
      {"expected", texts::expected, {"tl::expected"}},
      {"stb", texts::stb, {"PkgConfig::STB", "stb"}},
      {"libglvnd (OpenGL)", texts::glvnd, {"OpenGL::GL", "OpenGL::OpenGL", "OpenGL::GLX", "OpenGL", "GL", "GLX"}},
  };
  for (const Library& library : libraries) {
    out.push_back({std::string(library.title), false, printable(summarize_debian_copyright(library.copyright_file)),
                   library.covers});
  }
  // librsvg, GLib, GdkPixbuf, cairo and sdbus-c++ point to it.
  out.push_back({"LGPL-2.1", false, printable(reflow(trim(texts::lgpl_2_1))), {}});
  return out;
}

}  // namespace

std::string summarize_debian_copyright(std::string_view file) {
  const std::vector<Paragraph> paragraphs = read_paragraphs(file);
  // The machine-readable format opens with a paragraph that has a Format field; any other file is
  // treated as plain text.
  if (paragraphs.empty() || find_field(paragraphs.front(), "Format") == nullptr) return summarize_plain(file);
  const Paragraph* all_files = nullptr;
  std::vector<std::pair<std::string, std::string>> standalone;  // licence name, text
  for (const Paragraph& p : paragraphs) {
    const Field* files = find_field(p, "Files");
    const Field* licence = find_field(p, "License");
    if (files != nullptr) {
      const std::vector<std::string> patterns = licence_names(files->first);
      // The first paragraph covering "*" is taken as the library's main one. `licence_names`
      // serves here just to split the patterns at spaces, so "*" may stand among others.
      if (all_files == nullptr && std::find(patterns.begin(), patterns.end(), "*") != patterns.end()) all_files = &p;
    } else if (licence != nullptr && !licence->lines.empty()) {
      // A License paragraph without Files holds a text that other paragraphs refer to by name.
      standalone.emplace_back(licence->first, join(licence->lines));
    }
  }
  if (all_files == nullptr) return summarize_plain(file);

  std::string out;
  if (const Field* copyright = find_field(*all_files, "Copyright")) {
    // The field's first line is empty when the holders begin on the line below; the loop skips
    // such empty entries.
    std::vector<std::string> holders{copyright->first};
    holders.insert(holders.end(), copyright->lines.begin(), copyright->lines.end());
    for (const std::string& holder : holders) {
      const std::string line = copyright_line(holder);
      if (line.empty()) continue;
      out += line;
      out += '\n';
    }
  }
  const Field* licence = find_field(*all_files, "License");
  if (licence == nullptr) return std::string(trim(out));
  out += "License: " + licence->first;
  // A text given in the main paragraph itself takes precedence over the separate ones.
  if (!licence->lines.empty()) {
    out += "\n\n" + shown_licence(join(licence->lines));
    return out;
  }
  // An expression such as "A or B" appends both texts, each measured against the size limit by
  // itself. A word that names no separate text adds nothing.
  for (const std::string& name : licence_names(licence->first)) {
    for (const auto& [standalone_name, text] : standalone) {
      if (standalone_name != name) continue;
      out += "\n\n" + shown_licence(text);
      break;
    }
  }
  return out;
}

const std::vector<OpenSourceNotice>& open_source_notice_list() {
  // A local static is initialised once, even with several threads calling, and the returned
  // reference stays valid until the program ends.
  static const std::vector<OpenSourceNotice> notices = build_notices();
  return notices;
}

}  // namespace qo::ui
