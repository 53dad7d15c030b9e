// A libFuzzer program over the machine report reader. Any bytes either fail
// with a reason or give a profile; a profile read from any form is written
// back, compact and indented, and both texts read as the same profile, whose
// compact text is then the one the writer gives it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qorvel-machine/profile.h"

namespace {

using namespace qo::machine;

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto profile = read_machine_report(text);
  if (!profile) {
    check(profile.error().starts_with("machine report: "), "a refusal says why");
    return 0;
  }
  const std::string compact = write_machine_report(*profile);
  for (const int indent : {0, 2}) {
    const std::string written = indent == 0 ? compact : write_machine_report(*profile, indent);
    const auto back = read_machine_report(written);
    check(back.has_value(), "what the writer gives reads back");
    check(*back == *profile, "and reads back as the same profile");
    check(write_machine_report(*back) == compact, "and writes the same text again");
  }
  return 0;
}
