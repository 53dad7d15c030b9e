// SVG from outside the program rendered in a child process. librsvg aborts
// the whole process on some documents (a panic in its filters), and others
// hold the renderer for minutes or take gigabytes that no count on the text
// foresees; `check_svg_text` and `count_svg_use_copies` still run, in the
// child, but only a process of its own bounds what is left. The child is
// `kSvgRendererName`, a small program beside the launcher's own executable
// (never looked up on PATH). It limits its own CPU time and address space
// before it reads the document; the parent kills it at a wall-time limit.
// A crash, a limit or a time-out is a failed picture with its reason.
//
// The parent trusts nothing the child sends: the answer must be one header
// line and exactly the pixels of a size that fits the box.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "ui/images/decode.h"

namespace qo::ui {

inline constexpr std::string_view kSvgRendererName = "qolauncher-svg-render";

// What the child may spend. Its address space holds librsvg, glib, cairo and
// the document, and grows with the render: filters keep several surfaces of
// its size (measured with one heap arena: a blurred drawing needs under
// 128 MiB at 64 pixels, 384 MiB at 1024 and 640 MiB at 4096).
// CPU time counts librsvg's filter threads too: a filtered drawing at
// 4096 pixels takes about 1.5 s of wall time and passes it.
inline constexpr std::chrono::seconds kSvgChildCpuTime{2};
inline constexpr std::size_t kSvgChildBaseAddressSpace = std::size_t{384} << 20;
inline constexpr std::size_t kSvgChildSurfacesPerRender = 8;
inline constexpr std::chrono::milliseconds kSvgChildWallTime{2000};

// The address space a child rendering into that box may take.
constexpr std::size_t svg_child_address_space(int box_width, int box_height) {
  return kSvgChildBaseAddressSpace +
         kSvgChildSurfacesPerRender * static_cast<std::size_t>(box_width) * static_cast<std::size_t>(box_height) * 4;
}

// The renderer beside this process's executable (/proc/self/exe); empty when
// that cannot be read.
std::string svg_renderer_beside_executable();

// The children running for one owner, so that it can end them all when it
// goes: a child is registered from its start until it is reaped, which
// happens under the same lock, so a pid held here never names another
// process.
class SvgChildren {
 public:
  // Kills every child running now and any started later, then waits until
  // each has been reaped by the thread that started it.
  void stop();

 private:
  friend Expected<DecodedImage, ImageError> render_svg_in_child(const std::string&, std::string_view, int, int,
                                                                const ImageLimits&, SvgChildren&);
  // False when stopping: the caller kills the child itself.
  bool add(pid_t pid);
  // Reaps `pid`, which has ended, and forgets it.
  Expected<int, int> reap(pid_t pid);

  std::mutex mutex_;
  std::condition_variable reaped_;
  std::vector<pid_t> running_;
  bool stopping_ = false;
};

// Renders the SVG `bytes` as `render_svg` does, in a child started from
// `renderer` (an absolute path). Fails with the child's own error, or
// RendererFailed when it crashed, passed a limit, was stopped or sent an
// answer that does not fit the box; TimedOut past `kSvgChildWallTime`;
// NoWorker when it could not be started. Blocks the calling thread while
// the child runs.
Expected<DecodedImage, ImageError> render_svg_in_child(const std::string& renderer, std::string_view bytes,
                                                       int box_width, int box_height, const ImageLimits& limits,
                                                       SvgChildren& children);

// The child's side: arguments are the box's width and height and the side
// cap, the document comes on standard input, the answer goes to standard
// output. Returns the exit code.
int serve_svg_render(int argc, char** argv);

}  // namespace qo::ui
