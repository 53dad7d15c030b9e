/*
 * Gathers what a frame asks of its window, so that requests from several parts merge: the earliest
 * repaint wins, lists grow in order, the last caret stays and edge resizing holds once offered.
 */
#include "ui/state/frame_requests.h"

#include <algorithm>
#include <cmath>

namespace qo::ui {

void FrameRequests::request_repaint_after(double seconds) {
  // A NaN once stored would stay, as comparisons with it are false and `std::min` would keep it.
  if (std::isnan(seconds) || seconds < 0) seconds = 0;
  repaint_after_ = repaint_after_ ? std::min(*repaint_after_, seconds) : seconds;
}

void FrameRequests::add_drag_area(const ScreenRect& area) {
  // Also refuses NaN edges.
  if (!(area.max_x > area.min_x) || !(area.max_y > area.min_y)) return;
  drag_areas_.push_back(area);
}

void FrameRequests::append(const FrameRequests& other) {
  if (other.repaint_after_) request_repaint_after(*other.repaint_after_);
  viewport_requests_.insert(viewport_requests_.end(), other.viewport_requests_.begin(), other.viewport_requests_.end());
  drag_areas_.insert(drag_areas_.end(), other.drag_areas_.begin(), other.drag_areas_.end());
  if (other.text_input_area_) text_input_area_ = other.text_input_area_;
  edge_resizing_ = edge_resizing_ || other.edge_resizing_;
}

void FrameRequests::clear() {
  repaint_after_.reset();
  viewport_requests_.clear();
  drag_areas_.clear();
  text_input_area_.reset();
  edge_resizing_ = false;
}

}  // namespace qo::ui
