// What each widget says about itself: kind, text, place and state, logged
// once per frame. ImGui as shipped has no accessibility hooks, so this log is
// where the descriptions go; tests read it to find widgets by their text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/widgets/rect.h"

namespace qo::ui {

enum class WidgetKind : std::uint8_t { Label, Button, Link, ProgressIndicator };

struct WidgetInfo {
  WidgetKind kind = WidgetKind::Label;
  std::string label;  // the text as typed, not in display order
  bool enabled = true;
  std::optional<bool> selected;  // only for widgets that can be selected
  friend bool operator==(const WidgetInfo&, const WidgetInfo&) = default;
};

struct WidgetRecord {
  WidgetInfo info;
  Rect rect;
};

class WidgetInfoLog {
 public:
  void clear() { records_.clear(); }
  void record(WidgetInfo info, const Rect& rect) { records_.push_back({std::move(info), rect}); }
  // This frame's widgets in the order they were drawn.
  const std::vector<WidgetRecord>& records() const { return records_; }

 private:
  std::vector<WidgetRecord> records_;
};

}  // namespace qo::ui
