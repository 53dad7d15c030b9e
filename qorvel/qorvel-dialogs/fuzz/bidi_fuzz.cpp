// A libFuzzer program over the directional runs and their display order,
// each input read with both base directions. It checks what callers rely on:
// the runs cover the (repaired) text exactly, each is well-formed and of one
// direction, runs are cut only where a break rule says so, and the display
// order is a permutation that leaves base-direction runs where the base puts
// them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "qorvel/qorvel-dialogs/bidi.h"

namespace {

using namespace qo::bidi;

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

// One of the two ways a right-to-left run can be made.
enum class Kind { Arabic, Other, Mixed };

Kind kind_of(const std::u32string& chars) {
  std::size_t arabic = 0;
  for (char32_t c : chars) arabic += is_arabic_block(c) ? 1 : 0;
  if (arabic == chars.size()) return Kind::Arabic;
  return arabic == 0 ? Kind::Other : Kind::Mixed;
}

void check_base(std::string_view data, const std::string& repaired, bool base_rtl) {
  const auto runs = split_bidi_runs(data, base_rtl);
  check(runs.empty() == data.empty(), "only the empty text has no runs");

  std::string joined;
  std::vector<Kind> kinds;
  for (const auto& run : runs) {
    check(!run.text.empty(), "runs are never empty");
    std::u32string chars;
    check(qo::decode_utf8(run.text, chars), "runs are well-formed");
    check(run.is_space == (run.text == " "), "a space run is exactly one space");
    check(run.is_space || run.text.find(' ') == std::string::npos, "every space is a run of its own");
    for (char32_t c : chars) {
      const BidiClass cls = classify_bidi_char(c);
      if (cls != BidiClass::Neutral) check((cls == BidiClass::Rtl) == run.rtl, "strong characters keep their class");
    }
    const Kind kind = kind_of(chars);
    if (run.rtl) check(kind != Kind::Mixed, "a right-to-left run is all Arabic-block or none");
    kinds.push_back(kind);
    joined += run.text;
  }
  check(joined == repaired, "the runs cover the text without gap or overlap");

  // Runs are maximal: two neighbours differ in a way that starts a run.
  for (std::size_t i = 1; i < runs.size(); ++i) {
    const auto& a = runs[i - 1];
    const auto& b = runs[i];
    const bool broken = a.rtl != b.rtl || a.is_space || b.is_space ||
                        (b.rtl && kinds[i - 1] != kinds[i]);
    check(broken, "a run starts only where a break rule says so");
  }

  const auto order = compute_visual_run_order(runs, base_rtl);
  check(order.size() == runs.size(), "one position per run");
  std::vector<bool> seen(runs.size(), false);
  for (std::size_t index : order) {
    check(index < runs.size() && !seen[index], "the order is a permutation");
    seen[index] = true;
  }
  const std::size_t n = runs.size();
  for (std::size_t p = 0; p < n; ++p) {
    const auto& run = runs[order[p]];
    // Base-direction runs are never moved by the reversal of the others.
    if (!base_rtl && !run.rtl) check(order[p] == p, "left-to-right runs stay in place");
    if (base_rtl && run.rtl) check(order[p] == n - 1 - p, "right-to-left runs read from the right");
  }

  std::string display;
  for (std::size_t index : order) display += runs[index].text;
  check(to_visual_order(data, base_rtl) == display, "the display string is the runs in display order");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string repaired = qo::utf8_lossy(text);
  check_base(text, repaired, false);
  check_base(text, repaired, true);
  return 0;
}
