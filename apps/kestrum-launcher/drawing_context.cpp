#include "apps/kestrum-launcher/drawing_context.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qo::launcher {

void collect_text_input(std::span<const SDL_Event> events, ui::TextInput& text) {
  for (const SDL_Event& event : events) {
    if (event.type == SDL_TEXTINPUT) {
      text.typed.append(event.text.text, strnlen(event.text.text, sizeof event.text.text));
      text.composition.clear();
    } else if (event.type == SDL_TEXTEDITING) {
      text.composition.assign(event.edit.text, strnlen(event.edit.text, sizeof event.edit.text));
    } else if (event.type == SDL_TEXTEDITING_EXT) {
      // A composition too long for the event's own 32 bytes (ten kana).
      if (event.editExt.text != nullptr) text.composition.assign(event.editExt.text);
    }
  }
}

void free_event_texts(std::span<SDL_Event> events) {
  for (SDL_Event& event : events) {
    if (event.type != SDL_TEXTEDITING_EXT) continue;
    SDL_free(event.editExt.text);
    event.editExt.text = nullptr;
  }
}

namespace {

using Clock = std::chrono::steady_clock;

// The time point `delay` from `now`, the farthest one when that cannot be
// represented; a negative delay means now.
Clock::time_point time_after(Clock::time_point now, DrawingContext::Delay delay) {
  if (delay <= DrawingContext::Delay::zero()) return now;
  const auto room = Clock::time_point::max() - now;
  if (delay >= room) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(delay);
}

}  // namespace

std::shared_ptr<DrawingContext> DrawingContext::create_headless(Sender<Delay> repaint_delays, float display_width,
                                                                float display_height) {
  std::shared_ptr<DrawingContext> context(new DrawingContext());
  context->repaint_delays_ = std::move(repaint_delays);
  context->display_width_ = display_width;
  context->display_height_ = display_height;

  ImGuiContext* previous = ImGui::GetCurrentContext();
  context->imgui_ = ImGui::CreateContext();
  context->owns_imgui_ = true;
  ImGui::SetCurrentContext(context->imgui_);
  ImGuiIO& io = ImGui::GetIO();
  // Nothing of a context that is never shown belongs in a file.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(display_width, display_height);
  // A frame cannot start without a built atlas, even one never uploaded.
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  ImGui::SetCurrentContext(previous);
  return context;
}

DrawingContext::~DrawingContext() {
  if (owns_imgui_ && imgui_ != nullptr) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::DestroyContext(imgui_);
    if (previous != imgui_) ImGui::SetCurrentContext(previous);
  }
}

void DrawingContext::request_repaint() { request_repaint_after(Delay::zero()); }

void DrawingContext::request_repaint_after(Delay delay) {
  std::lock_guard lock(mutex_);
  if (repaint_delays_) {
    repaint_delays_->try_send(delay < Delay::zero() ? Delay::zero() : delay);
    return;
  }
  if (!wake_) return;
  const auto at = time_after(Clock::now(), delay);
  if (repaint_at_ && *repaint_at_ <= at) return;
  repaint_at_ = at;
  // Under the lock, so the shell cannot take the window away meanwhile.
  wake_();
}

DrawingContext::Delay DrawingContext::delay_of_seconds(double seconds) {
  constexpr double kLongest = 365.0 * 24 * 3600;
  if (!(seconds > 0)) return Delay::zero();
  return std::chrono::duration_cast<Delay>(std::chrono::duration<double>(std::min(seconds, kLongest)));
}

double DrawingContext::seconds_since_start() const {
  return std::chrono::duration<double>(Clock::now() - started_).count();
}

bool DrawingContext::begin_pass(RawInput input) {
  if (!repaint_delays_ || imgui_ == nullptr || in_pass_) return false;
  ImGui::SetCurrentContext(imgui_);
  input.time = seconds_since_start();
  if (input.screen_width <= 0 || input.screen_height <= 0) {
    input.screen_width = display_width_;
    input.screen_height = display_height_;
  }
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(input.screen_width, input.screen_height);
  // The toolkit refuses a frame that took no time.
  constexpr float kShortestStep = 1e-4F;
  const float step = last_pass_time_ < 0 ? 1.0F / 60.0F : static_cast<float>(input.time - last_pass_time_);
  io.DeltaTime = step > kShortestStep ? step : kShortestStep;
  last_pass_time_ = input.time;
  input_ = std::move(input);
  commands_.clear();
  frame_requests_.clear();
  text_->begin_frame();
  ImGui::NewFrame();
  in_pass_ = true;
  return true;
}

void DrawingContext::end_pass() {
  if (!in_pass_) return;
  ImGui::SetCurrentContext(imgui_);
  ImGui::EndFrame();
  text_->end_frame();
  commands_.clear();
  // Nothing is shown, so a repaint is all a headless pass passes on.
  if (const auto after = frame_requests_.repaint_after()) {
    request_repaint_after(delay_of_seconds(*after));
  }
  frame_requests_.clear();
  in_pass_ = false;
}

}  // namespace qo::launcher
