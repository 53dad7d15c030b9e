// A libFuzzer program over the text-block reader. It checks what the
// renderer relies on: blocks never empty, well-formed and trimmed, heading
// levels 1 or 2 only, and nothing in them that the text did not hold (their
// bytes never outnumber the repaired text's).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/i18n/fuzz/fuzz_checks.h"
#include "ui/i18n/text_blocks.h"

namespace {

using namespace qo::ui;
using qo::ui::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = fuzz::trimmed_lines(text);
  std::size_t line_bytes = 0;
  bool any = false;
  for (const std::string& line : lines) {
    line_bytes += line.size() + 1;
    any = any || !line.empty();
  }
  std::size_t block_bytes = 0;
  std::size_t blocks = 0;
  for_each_text_block(text, [&](const TextBlock& block) {
    check(!block.text.empty(), "no empty block");
    check(qo::is_valid_utf8(block.text), "blocks are well-formed");
    check(fuzz::is_trimmed(block.text), "blocks are trimmed");
    check(block.text.find('\n') == std::string_view::npos, "a block is one line of text");
    if (block.kind == TextBlockKind::Heading) {
      check(block.level == 1 || block.level == 2, "headings are of level 1 or 2");
    } else {
      check(block.level == 0, "only headings have a level");
    }
    block_bytes += block.text.size();
    ++blocks;
  });
  check(block_bytes <= line_bytes, "blocks hold only the text's own bytes");
  check((blocks > 0) == any, "a text with something in it has blocks");
  return 0;
}
