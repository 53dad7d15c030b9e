// The window state's view of the GUI toolkit, one per window: the frame's
// input time, the viewport as the toolkit sees it, the screen rectangle, the
// hand-over store that outlives frames, and what a frame asks of the window
// (`FrameRequests`), which the shell carries out once the frame ends. The
// state layer and its tests use it without any drawing context.
// Main thread only.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/state/frame_requests.h"

namespace qo::ui {

struct ViewportState {
  std::optional<bool> focused = {};  // none: the toolkit cannot tell
  bool minimized = false;
  bool size_known = false;  // the toolkit knows the window's size
};

// What the shell hands the state at the start of a frame.
struct FrameInput {
  double time = 0;  // seconds since the toolkit started
  ViewportState viewport = {};
  ScreenRect screen = {};
  float line_scroll_step = 40;  // points a wheel line scrolls
};

// The name of one hand-over slot and the type it holds; the keys in use are
// constants in ui/state/hand_over.h.
template <class T>
struct HandOverKey {
  std::string_view name;
};

// Small records that pieces which cannot reach each other leave for one
// another, kept for the life of the window. A slot holds one value of its
// key's type.
class HandOverStore {
 public:
  template <class T>
  const T* find(const HandOverKey<T>& key) const {
    const auto it = values_.find(key.name);
    return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <class T>
  T* find(const HandOverKey<T>& key) {
    const auto it = values_.find(key.name);
    return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  // Replaces whatever the slot held.
  template <class T>
  void put(const HandOverKey<T>& key, T value) {
    values_.insert_or_assign(std::string(key.name), std::any(std::move(value)));
  }
  // The slot's value, which leaves the store.
  template <class T>
  std::optional<T> take(const HandOverKey<T>& key) {
    const auto it = values_.find(key.name);
    if (it == values_.end()) return std::nullopt;
    std::optional<T> out;
    if (T* value = std::any_cast<T>(&it->second)) out = std::move(*value);
    values_.erase(it);
    return out;
  }
  template <class T>
  void remove(const HandOverKey<T>& key) {
    if (const auto it = values_.find(key.name); it != values_.end()) values_.erase(it);
  }

 private:
  std::map<std::string, std::any, std::less<>> values_;
};

class FrameContext {
 public:
  // A new frame: its input, and no requests yet. The store is kept.
  void begin_frame(FrameInput input) {
    input_ = input;
    requests_ = {};
  }
  double input_time() const { return input_.time; }
  const ViewportState& viewport() const { return input_.viewport; }
  const ScreenRect& screen_rect() const { return input_.screen; }
  float line_scroll_step() const { return input_.line_scroll_step; }

  HandOverStore& store() { return store_; }
  const HandOverStore& store() const { return store_; }

  FrameRequests& requests() { return requests_; }
  const FrameRequests& requests() const { return requests_; }
  // The frame's requests, for the shell to carry out; none are left.
  FrameRequests take_requests() { return std::exchange(requests_, {}); }

 private:
  FrameInput input_;
  HandOverStore store_;
  FrameRequests requests_;
};

}  // namespace qo::ui
