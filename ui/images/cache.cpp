#include "ui/images/cache.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "base/log.h"
#include "base/thread_start.h"
#include "ui/images/resize.h"
#include "ui/images/svg_child.h"

namespace qo::ui {
namespace {

constexpr std::string_view kLogTarget = "kestrum_launcher_ui::images";

// Decodes in this process, and SVG from outside rendered in children; each
// has workers of its own, so a stalled render never holds a decode.
enum Lane : std::size_t { kInProcess, kChild, kLanes };

constexpr std::size_t kWorkersOf[kLanes] = {1, ImageCache::kSvgChildWorkers};

struct Job {
  std::uint64_t id = 0;
  Lane lane = kInProcess;
  std::shared_ptr<const std::string> bytes;
  ImageLimits limits;
  int box_width = 0;
  int box_height = 0;
  // The most the result can hold: it is never larger than its box.
  std::size_t bytes_at_most() const {
    return static_cast<std::size_t>(box_width) * static_cast<std::size_t>(box_height) * 4;
  }
};

struct Finished {
  std::uint64_t id = 0;
  Expected<DecodedImage, ImageError> result;
};

Expected<DecodedImage, ImageError> run_job(const Job& job, const std::string& renderer, SvgChildren& children) {
  try {
    if (job.lane == kChild) {
      return render_svg_in_child(renderer, *job.bytes, job.box_width, job.box_height, job.limits, children);
    }
    return decode_image(*job.bytes, job.limits, job.box_width, job.box_height);
  } catch (const std::bad_alloc&) {
    return fail(ImageError{ImageErrorCode::NoMemory, {}});
  } catch (const std::exception& e) {
    log::internal_error(kLogTarget, fmt::format("image decoding threw: {}", e.what()));
    return fail(ImageError{ImageErrorCode::Damaged, e.what()});
  }
}

std::size_t bytes_of(const Expected<DecodedImage, ImageError>& result) { return result ? result->rgba.size() : 0; }

ImageLookup pending() {
  ImageLookup out;
  out.state = ImageState::Pending;
  return out;
}

// Failures of one size only; any other failure is the bytes' own.
bool fails_one_size(ImageErrorCode code) {
  return code == ImageErrorCode::NoWorker || code == ImageErrorCode::TooComplex || code == ImageErrorCode::NoRoom;
}

std::size_t fingerprint_of(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

}  // namespace

// What the main thread and the worker share; the worker holds it too, so it
// outlives a cache destroyed during a decode.
struct ImageCache::Shared {
  std::mutex mutex;
  std::condition_variable work;  // a job was queued, room was made, or stop was asked
  std::condition_variable idle;  // a job finished
  std::deque<Job> jobs[kLanes];
  std::vector<Finished> finished;
  std::size_t running = 0;
  std::size_t workers[kLanes] = {};
  // Decoded pixels not yet taken by `upload`: the finished results, and the
  // box of the one being decoded.
  std::size_t waiting_bytes = 0;
  std::size_t waiting_share = 0;
  bool stopping = false;
  const std::string renderer;
  SvgChildren children;

  // Held while the callback runs, so the destructor can wait it out.
  std::mutex repaint_mutex;
  RepaintRequest repaint;

  explicit Shared(std::string svg_renderer) : renderer(std::move(svg_renderer)) {}

  // Under `mutex`: the next job of `lane` fits beside the results waiting.
  bool may_start(Lane lane) const {
    return !jobs[lane].empty() && waiting_bytes + jobs[lane].front().bytes_at_most() <= waiting_share;
  }
  bool any_may_start() const { return may_start(kInProcess) || may_start(kChild); }

  static void run(const std::shared_ptr<Shared>& shared, Lane lane) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
      shared->work.wait(lock, [&] { return shared->stopping || shared->may_start(lane); });
      if (shared->stopping) return;
      Job job = std::move(shared->jobs[lane].front());
      shared->jobs[lane].pop_front();
      ++shared->running;
      const std::size_t reserved = job.bytes_at_most();
      shared->waiting_bytes += reserved;
      lock.unlock();
      Finished done{job.id, run_job(job, shared->renderer, shared->children)};
      job.bytes.reset();
      lock.lock();
      shared->waiting_bytes = shared->waiting_bytes - reserved + bytes_of(done.result);
      shared->finished.push_back(std::move(done));
      lock.unlock();
      {
        const std::lock_guard repaint_lock(shared->repaint_mutex);
        if (shared->repaint) shared->repaint();
      }
      lock.lock();
      // Idle only once the repaint was asked, so a waiter sees it asked.
      --shared->running;
      shared->idle.notify_all();
      // Its reservation is gone: a worker of the other lane may fit now.
      shared->work.notify_all();
    }
  }
};

ImageCache::ImageCache(std::unique_ptr<ImageUploader> uploader, RepaintRequest request_repaint, std::size_t max_bytes,
                       std::string svg_renderer)
    : uploader_(std::move(uploader)),
      shared_(std::make_shared<Shared>(std::move(svg_renderer))),
      max_bytes_(max_bytes),
      waiting_share_(max_bytes / 4) {
  shared_->repaint = std::move(request_repaint);
  shared_->waiting_share = waiting_share_;
}

ImageCache::~ImageCache() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    for (auto& jobs : shared_->jobs) jobs.clear();
  }
  shared_->work.notify_all();
  {
    const std::lock_guard lock(shared_->repaint_mutex);
    shared_->repaint = nullptr;
  }
  // No child outlives the window, nor stays a zombie.
  shared_->children.stop();
  for (auto& [uri, entry] : entries_) retire(entry);
  for (const Retired& r : retired_last_) destroy(r.texture, r.bytes);
  for (const Retired& r : retired_) destroy(r.texture, r.bytes);
}

void ImageCache::destroy(ImTextureID texture, std::size_t bytes) {
  uploader_->destroy_texture(texture);
  texture_bytes_ -= bytes;
}

void ImageCache::spare(Raster& raster) {
  if (raster.texture == nullptr) return;
  spare_.push_back({std::exchange(raster.texture, nullptr), raster.width, raster.height});
  texture_bytes_ -= raster.bytes();
}

void ImageCache::spare_to_pending(Raster& raster) {
  spare(raster);
  raster.state = ImageState::Pending;
  raster.width = raster.height = 0;
}

ImTextureID ImageCache::texture_of(const DecodedImage& image) {
  const auto same_size = [&](const Spare& s) { return s.width == image.width && s.height == image.height; };
  const auto reused = std::find_if(spare_.begin(), spare_.end(), same_size);
  if (reused != spare_.end() &&
      uploader_->replace_texture(reused->texture, image.width, image.height, image.rgba.data())) {
    const ImTextureID texture = reused->texture;
    spare_.erase(reused);
    return texture;
  }
  return uploader_->create_texture(image.width, image.height, image.rgba.data());
}

void ImageCache::retire(Raster& raster) {
  if (raster.texture != nullptr) retired_.push_back({raster.texture, raster.bytes()});
  raster.texture = nullptr;
  if (raster.job == 0) return;
  job_uris_.erase(raster.job);
  // Not started yet: it need not run at all.
  const std::lock_guard lock(shared_->mutex);
  for (auto& jobs : shared_->jobs) std::erase_if(jobs, [&](const Job& job) { return job.id == raster.job; });
}

void ImageCache::retire(Entry& entry) {
  for (Raster& raster : entry.rasters) retire(raster);
  entry.rasters.clear();
}

void ImageCache::enqueue(std::string_view uri, Raster& raster, const Entry& entry, const ImageLimits& limits,
                         int box_width, int box_height) {
  const Lane lane = entry.svg && entry.origin != ImageOrigin::BuiltIn ? kChild : kInProcess;
  Job job{0, lane, entry.bytes, limits, box_width, box_height};
  if (job.bytes_at_most() > waiting_share_) {
    raster.state = ImageState::Failed;
    raster.error =
        ImageError{ImageErrorCode::NoRoom, std::to_string(box_width) + "x" + std::to_string(box_height)}.text();
    return;
  }
  raster.job = job.id = next_job_++;
  job_uris_.emplace(raster.job, std::string(uri));
  bool start = false;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->jobs[lane].push_back(std::move(job));
    // Workers start as jobs come, up to the lane's share.
    start = shared_->workers[lane] < kWorkersOf[lane];
    if (start) ++shared_->workers[lane];
  }
  if (!start) {
    shared_->work.notify_all();
    return;
  }
  auto started =
      start_thread(lane == kChild ? "svg images" : "images", [shared = shared_, lane] { Shared::run(shared, lane); });
  if (started) return;
  log::warn(kLogTarget, "cannot start an image decoding thread: {}", started.error());
  const std::lock_guard lock(shared_->mutex);
  --shared_->workers[lane];
  if (shared_->workers[lane] > 0) return;  // those running take the jobs
  // Whatever is queued fails now; the next registration tries again.
  for (Job& waiting : shared_->jobs[lane]) {
    shared_->finished.push_back({waiting.id, fail(ImageError{ImageErrorCode::NoWorker, started.error()})});
  }
  shared_->jobs[lane].clear();
}

void ImageCache::load_image_from_bytes(std::string_view uri, std::string_view bytes, ImageKind kind,
                                       ImageOrigin origin) {
  auto it = entries_.find(uri);
  if (it != entries_.end() && it->second.data == bytes.data() && it->second.size == bytes.size() &&
      it->second.kind == kind && it->second.origin == origin) {
    it->second.used = uploads_;
    return;
  }
  const ImageLimits& limits = limits_for(kind);
  const bool over_cap = bytes.size() > limits.max_bytes;
  if (it != entries_.end() && it->second.kind == kind && it->second.origin == origin &&
      it->second.size == bytes.size()) {
    const Entry& known = it->second;
    // Compared with the copy kept; a failed image keeps only a fingerprint.
    const bool same = over_cap      ? true
                      : known.bytes ? *known.bytes == bytes
                                    : known.fingerprint == fingerprint_of(bytes);
    if (same) {
      // The same bytes elsewhere, or bytes over the cap again.
      it->second.data = bytes.data();
      it->second.used = uploads_;
      return;
    }
  }

  Entry entry;
  entry.data = bytes.data();
  entry.size = bytes.size();
  entry.kind = kind;
  entry.origin = origin;
  entry.used = uploads_;
  const auto format = sniff_image_format(bytes);
  if (over_cap) {
    entry.error = ImageError{ImageErrorCode::TooManyBytes, std::to_string(bytes.size()) + " bytes"}.text();
  } else if (!format) {
    entry.error = ImageError{ImageErrorCode::UnknownFormat, {}}.text();
    entry.fingerprint = fingerprint_of(bytes);
  }
  if (entry.error) log::warn(kLogTarget, "image {} is not shown: {}", uri, *entry.error);

  if (it == entries_.end()) {
    it = entries_.emplace(std::string(uri), Entry{}).first;
  } else {
    retire(it->second);
  }
  it->second = std::move(entry);
  Entry& stored = it->second;
  if (stored.error) return;
  stored.svg = *format == ImageFormat::Svg;
  stored.bytes = std::make_shared<const std::string>(bytes);
}

ImageLookup ImageCache::lookup_of(const Raster& raster) {
  ImageLookup out;
  out.state = raster.state;
  if (raster.state == ImageState::Ready) {
    out.texture = raster.texture;
    out.width = raster.width;
    out.height = raster.height;
  } else if (raster.state == ImageState::Failed) {
    out.error = raster.error;
  }
  return out;
}

ImageLookup ImageCache::find(std::string_view uri, int box_width, int box_height) {
  const auto it = entries_.find(uri);
  if (it == entries_.end()) return {};
  Entry& entry = it->second;
  entry.used = uploads_;
  if (entry.error) return {ImageState::Failed, nullptr, 0, 0, *entry.error};

  const ImageLimits& limits = limits_for(entry.kind);
  int width = std::clamp(box_width, 1, limits.max_side);
  int height = std::clamp(box_height, 1, limits.max_side);
  if (!entry.svg) {
    if (entry.source_width == 0) {
      // The picture's own size comes with its first decode; until then one
      // decode at a time, as other boxes may come to the same size.
      if (!entry.rasters.empty()) {
        width = entry.rasters.front().box_width;
        height = entry.rasters.front().box_height;
      }
    } else {
      const PixelSize fitted = fitted_size(entry.source_width, entry.source_height, width, height);
      width = fitted.width;
      height = fitted.height;
    }
  }
  auto same_box = [&](const Raster& r) { return r.box_width == width && r.box_height == height; };
  auto raster = std::find_if(entry.rasters.begin(), entry.rasters.end(), same_box);
  if (raster == entry.rasters.end()) {
    if (entry.rasters.size() >= kMaxSizes) {
      auto oldest = std::min_element(entry.rasters.begin(), entry.rasters.end(),
                                     [](const Raster& a, const Raster& b) { return a.used < b.used; });
      retire(*oldest);
      entry.rasters.erase(oldest);
    }
    Raster fresh;
    fresh.box_width = width;
    fresh.box_height = height;
    entry.rasters.push_back(std::move(fresh));
    raster = std::prev(entry.rasters.end());
  }
  // Room may have come since this size found none: the textures drawn
  // then may have gone undrawn since.
  if (raster->state == ImageState::Failed && raster->no_room != 0 && raster->job == 0 && room_for(raster->no_room)) {
    raster->state = ImageState::Pending;
    raster->error.clear();
    raster->no_room = 0;
  }
  // New, or its texture was freed to make room, or it found none before.
  if (raster->state == ImageState::Pending && raster->job == 0) {
    enqueue(uri, *raster, entry, limits, width, height);
  }
  raster->used = uploads_;
  if (raster->state != ImageState::Pending) return lookup_of(*raster);

  // Pending: the nearest size already decoded stands in, and is drawn.
  Raster* nearest = nullptr;
  long best = 0;
  for (Raster& other : entry.rasters) {
    if (other.state != ImageState::Ready) continue;
    const long distance =
        std::labs(static_cast<long>(other.box_width) - width) + std::labs(static_cast<long>(other.box_height) - height);
    if (nearest == nullptr || distance < best) {
      nearest = &other;
      best = distance;
    }
  }
  if (nearest == nullptr) return pending();
  nearest->used = uploads_;
  return lookup_of(*nearest);
}

ImageLookup ImageCache::find(std::string_view uri) const {
  const auto it = entries_.find(uri);
  if (it == entries_.end()) return {};
  const Entry& entry = it->second;
  if (entry.error) return {ImageState::Failed, nullptr, 0, 0, *entry.error};
  if (entry.rasters.empty()) return pending();
  const auto latest = std::max_element(entry.rasters.begin(), entry.rasters.end(),
                                       [](const Raster& a, const Raster& b) { return a.used < b.used; });
  return lookup_of(*latest);
}

void ImageCache::forget_unused() {
  // Neither was drawn in the frame just drawn, so no draw data names them.
  const auto unused = [&](std::uint64_t used) { return uploads_ - used > kUnusedFrames; };
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& entry = it->second;
    if (!unused(entry.used)) {
      std::erase_if(entry.rasters, [&](Raster& raster) {
        if (!unused(raster.used)) return false;
        spare(raster);
        return true;
      });
      ++it;
      continue;
    }
    for (Raster& raster : entry.rasters) spare(raster);
    it = entries_.erase(it);
  }
}

std::optional<std::vector<ImageCache::Raster*>> ImageCache::room_for(std::size_t bytes) {
  const std::size_t share = max_bytes_ - waiting_share_;
  std::vector<Raster*> freed;
  if (texture_bytes_ + bytes <= share) return freed;
  std::vector<Raster*> candidates;
  for (auto& [uri, entry] : entries_) {
    for (Raster& raster : entry.rasters) {
      // Drawn in the frame just drawn: its draw data may not be rendered yet.
      if (raster.texture != nullptr && raster.used + 1 < uploads_) candidates.push_back(&raster);
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const Raster* a, const Raster* b) { return a->used < b->used; });
  std::size_t left = texture_bytes_;
  for (Raster* raster : candidates) {
    freed.push_back(raster);
    left -= raster->bytes();
    if (left + bytes <= share) return freed;
  }
  return std::nullopt;
}

bool ImageCache::make_room(std::size_t bytes) {
  const auto freed = room_for(bytes);
  if (!freed) return false;
  for (Raster* raster : *freed) spare_to_pending(*raster);
  return true;
}

void ImageCache::bound_undrawn_icons() {
  std::vector<Raster*> undrawn;
  std::size_t bytes = 0;
  for (auto& [uri, entry] : entries_) {
    if (entry.kind != ImageKind::Icon) continue;
    for (Raster& raster : entry.rasters) {
      // Drawn in the frame just drawn: it is on screen.
      if (raster.texture == nullptr || raster.used + 1 >= uploads_) continue;
      undrawn.push_back(&raster);
      bytes += raster.bytes();
    }
  }
  if (bytes <= kUndrawnIconBytes) return;
  std::sort(undrawn.begin(), undrawn.end(), [](const Raster* a, const Raster* b) { return a->used < b->used; });
  for (Raster* raster : undrawn) {
    if (bytes <= kUndrawnIconBytes) break;
    bytes -= raster->bytes();
    spare_to_pending(*raster);
  }
}

void ImageCache::take_finished() {
  std::vector<Finished> finished;
  {
    const std::lock_guard lock(shared_->mutex);
    finished.swap(shared_->finished);
    for (const Finished& done : finished) shared_->waiting_bytes -= bytes_of(done.result);
  }
  shared_->work.notify_all();
  for (Finished& done : finished) {
    const auto job = job_uris_.find(done.id);
    if (job == job_uris_.end()) continue;  // replaced while it was decoding
    const auto it = entries_.find(job->second);
    job_uris_.erase(job);
    if (it == entries_.end()) continue;
    Entry& entry = it->second;
    const auto raster =
        std::find_if(entry.rasters.begin(), entry.rasters.end(), [&](const Raster& r) { return r.job == done.id; });
    if (raster == entry.rasters.end()) continue;
    raster->job = 0;
    raster->no_room = 0;
    if (done.result && !make_room(done.result->rgba.size())) {
      raster->no_room = done.result->rgba.size();
      done.result = fail(ImageError{ImageErrorCode::NoRoom, std::to_string(done.result->width) + "x" +
                                                                std::to_string(done.result->height)});
    }
    if (!done.result) {
      const std::string text = done.result.error().text();
      log::warn(kLogTarget, "image {} is not shown: {}", it->first, text);
      if (!fails_one_size(done.result.error().code)) {
        // The bytes themselves are at fault, whatever size they are drawn at.
        retire(entry);
        entry.error = text;
        if (entry.bytes) entry.fingerprint = fingerprint_of(*entry.bytes);
        entry.bytes.reset();
      } else {
        raster->state = ImageState::Failed;
        raster->error = text;
      }
      continue;
    }
    const DecodedImage& image = *done.result;
    if (!entry.svg && entry.source_width == 0) {
      // Later draws ask for sizes fitted to the picture's own; this one is.
      entry.source_width = image.source_width;
      entry.source_height = image.source_height;
      raster->box_width = image.width;
      raster->box_height = image.height;
    }
    raster->texture = texture_of(image);
    raster->width = image.width;
    raster->height = image.height;
    raster->state = ImageState::Ready;
    texture_bytes_ += raster->bytes();
  }
}

void ImageCache::upload() {
  ++uploads_;
  for (const Retired& r : retired_last_) destroy(r.texture, r.bytes);
  retired_last_ = std::move(retired_);
  retired_.clear();
  forget_unused();
  // Icons past the bound go before the new textures come, so that these
  // may take theirs over; then again, for new ones no longer drawn.
  bound_undrawn_icons();
  take_finished();
  bound_undrawn_icons();
  for (const Spare& unused : spare_) uploader_->destroy_texture(unused.texture);
  spare_.clear();
}

bool ImageCache::wait_until_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->idle.wait_for(lock, timeout, [&] { return shared_->running == 0 && !shared_->any_may_start(); });
}

std::size_t ImageCache::texture_count() const {
  std::size_t count = retired_.size() + retired_last_.size();
  for (const auto& [uri, entry] : entries_) {
    for (const Raster& raster : entry.rasters) count += raster.texture != nullptr ? 1 : 0;
  }
  return count;
}

std::size_t ImageCache::accounted_bytes() const {
  const std::lock_guard lock(shared_->mutex);
  return texture_bytes_ + shared_->waiting_bytes;
}

}  // namespace qo::ui
