// What each widget says about itself: kind, text, place and state, logged
// once per frame. ImGui as shipped has no accessibility hooks, so this log is
// where the descriptions go; tests read it to find widgets by their text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/widgets/rect.h"

namespace qo::ui {

enum class WidgetKind : std::uint8_t {
  Label,
  Button,
  Link,
  ProgressIndicator,
  MenuItem,
  CheckBox,
  ComboBox,
  ColumnHeader,
  TextEdit,
  Image
};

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

// Kept records are reused from frame to frame, so a frame that describes
// the same widgets as the one before allocates nothing for their texts.
class WidgetInfoLog {
 public:
  void clear() { size_ = 0; }
  void record(WidgetInfo info, const Rect& rect) {
    WidgetRecord& slot = next_slot();
    slot.info = std::move(info);
    slot.rect = rect;
  }
  void record(WidgetKind kind, std::string_view label, bool enabled, std::optional<bool> selected, const Rect& rect) {
    WidgetRecord& slot = next_slot();
    slot.info.kind = kind;
    slot.info.label.assign(label);
    slot.info.enabled = enabled;
    slot.info.selected = selected;
    slot.rect = rect;
  }
  // This frame's widgets in the order they were drawn; valid until the next
  // record or clear.
  std::span<const WidgetRecord> records() const { return {records_.data(), size_}; }

 private:
  WidgetRecord& next_slot() {
    if (size_ == records_.size()) records_.emplace_back();
    return records_[size_++];
  }

  std::vector<WidgetRecord> records_;
  std::size_t size_ = 0;
};

}  // namespace qo::ui
