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

namespace qo::ui {
namespace {

constexpr std::string_view kLogTarget = "kestrum_launcher_ui::images";

struct Job {
  std::uint64_t id = 0;
  std::shared_ptr<const std::string> bytes;
  ImageLimits limits;
  int box_width = 0;
  int box_height = 0;
};

struct Finished {
  std::uint64_t id = 0;
  Expected<DecodedImage, ImageError> result;
};

Expected<DecodedImage, ImageError> run_job(const Job& job) {
  try {
    return decode_image(*job.bytes, job.limits, job.box_width, job.box_height);
  } catch (const std::bad_alloc&) {
    return fail(ImageError{ImageErrorCode::NoMemory, {}});
  } catch (const std::exception& e) {
    log::internal_error(kLogTarget, fmt::format("image decoding threw: {}", e.what()));
    return fail(ImageError{ImageErrorCode::Damaged, e.what()});
  }
}

ImageLookup pending() {
  ImageLookup out;
  out.state = ImageState::Pending;
  return out;
}

}  // namespace

// What the main thread and the worker share; the worker holds it too, so it
// outlives a cache destroyed during a decode.
struct ImageCache::Shared {
  std::mutex mutex;
  std::condition_variable work;  // a job was queued, or stop was asked
  std::condition_variable idle;  // a job finished
  std::deque<Job> jobs;
  std::vector<Finished> finished;
  std::size_t running = 0;
  bool started = false;
  bool stopping = false;

  // Held while the callback runs, so the destructor can wait it out.
  std::mutex repaint_mutex;
  RepaintRequest repaint;

  static void run(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
      shared->work.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
      if (shared->stopping) return;
      Job job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
      ++shared->running;
      lock.unlock();
      Finished done{job.id, run_job(job)};
      job.bytes.reset();
      lock.lock();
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
    }
  }
};

ImageCache::ImageCache(std::unique_ptr<ImageUploader> uploader, RepaintRequest request_repaint)
    : uploader_(std::move(uploader)), shared_(std::make_shared<Shared>()) {
  shared_->repaint = std::move(request_repaint);
}

ImageCache::~ImageCache() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->jobs.clear();
  }
  shared_->work.notify_all();
  {
    const std::lock_guard lock(shared_->repaint_mutex);
    shared_->repaint = nullptr;
  }
  for (auto& [uri, entry] : entries_) retire(entry);
  for (ImTextureID t : retired_last_) uploader_->destroy_texture(t);
  for (ImTextureID t : retired_) uploader_->destroy_texture(t);
}

void ImageCache::retire(Raster& raster) {
  if (raster.texture != nullptr) retired_.push_back(raster.texture);
  raster.texture = nullptr;
  if (raster.job == 0) return;
  job_uris_.erase(raster.job);
  // Not started yet: it need not run at all.
  const std::lock_guard lock(shared_->mutex);
  std::erase_if(shared_->jobs, [&](const Job& job) { return job.id == raster.job; });
}

void ImageCache::retire(Entry& entry) {
  for (Raster& raster : entry.rasters) retire(raster);
  entry.rasters.clear();
}

void ImageCache::enqueue(std::string_view uri, Raster& raster, std::shared_ptr<const std::string> bytes,
                         const ImageLimits& limits, int box_width, int box_height) {
  raster.job = next_job_++;
  job_uris_.emplace(raster.job, std::string(uri));
  Job job{raster.job, std::move(bytes), limits, box_width, box_height};
  bool start = false;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
    start = !shared_->started;
    shared_->started = true;
  }
  if (!start) {
    shared_->work.notify_one();
    return;
  }
  auto started = start_thread("images", [shared = shared_] { Shared::run(shared); });
  if (started) return;
  log::warn(kLogTarget, "cannot start the image decoding thread: {}", started.error());
  // Whatever is queued fails now; the next registration tries again.
  const std::lock_guard lock(shared_->mutex);
  shared_->started = false;
  for (Job& waiting : shared_->jobs) {
    shared_->finished.push_back({waiting.id, fail(ImageError{ImageErrorCode::NoWorker, started.error()})});
  }
  shared_->jobs.clear();
}

void ImageCache::load_image_from_bytes(std::string_view uri, std::string_view bytes, ImageKind kind) {
  auto it = entries_.find(uri);
  if (it != entries_.end() && it->second.data == bytes.data() && it->second.size == bytes.size() &&
      it->second.kind == kind) {
    return;
  }
  const ImageLimits& limits = limits_for(kind);
  std::optional<Sha256Digest> hash;
  if (bytes.size() <= limits.max_bytes) hash = sha256(bytes);
  if (it != entries_.end() && it->second.kind == kind && it->second.size == bytes.size() && it->second.hash == hash) {
    // The same bytes elsewhere, or bytes over the cap again.
    it->second.data = bytes.data();
    return;
  }

  Entry entry;
  entry.data = bytes.data();
  entry.size = bytes.size();
  entry.hash = hash;
  entry.kind = kind;
  const auto format = sniff_image_format(bytes);
  if (!hash) {
    entry.error = ImageError{ImageErrorCode::TooManyBytes, std::to_string(bytes.size()) + " bytes"}.text();
  } else if (!format) {
    entry.error = ImageError{ImageErrorCode::UnknownFormat, {}}.text();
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
  if (*format == ImageFormat::Svg) {
    stored.svg = true;
    stored.svg_bytes = std::make_shared<const std::string>(bytes);
    return;
  }
  stored.rasters.emplace_back();
  enqueue(uri, stored.rasters.back(), std::make_shared<const std::string>(bytes), limits, 0, 0);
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
  if (entry.error) return {ImageState::Failed, nullptr, 0, 0, *entry.error};
  if (!entry.svg) {
    if (entry.rasters.empty()) return {};
    entry.rasters.front().used = uploads_;
    return lookup_of(entry.rasters.front());
  }

  const ImageLimits& limits = limits_for(entry.kind);
  const int width = std::clamp(box_width, 1, limits.max_side);
  const int height = std::clamp(box_height, 1, limits.max_side);
  auto same_box = [&](const Raster& r) { return r.box_width == width && r.box_height == height; };
  auto raster = std::find_if(entry.rasters.begin(), entry.rasters.end(), same_box);
  if (raster == entry.rasters.end()) {
    if (entry.rasters.size() >= kMaxSvgSizes) {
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
    enqueue(uri, *raster, entry.svg_bytes, limits, width, height);
  }
  raster->used = uploads_;
  if (raster->state != ImageState::Pending) return lookup_of(*raster);

  // Pending: the nearest size already rendered stands in.
  const Raster* nearest = nullptr;
  long best = 0;
  for (const Raster& other : entry.rasters) {
    if (other.state != ImageState::Ready) continue;
    const long distance =
        std::labs(static_cast<long>(other.box_width) - width) + std::labs(static_cast<long>(other.box_height) - height);
    if (nearest == nullptr || distance < best) {
      nearest = &other;
      best = distance;
    }
  }
  return nearest != nullptr ? lookup_of(*nearest) : pending();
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

void ImageCache::upload() {
  ++uploads_;
  for (ImTextureID t : retired_last_) uploader_->destroy_texture(t);
  retired_last_ = std::move(retired_);
  retired_.clear();

  std::vector<Finished> finished;
  {
    const std::lock_guard lock(shared_->mutex);
    finished.swap(shared_->finished);
  }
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
    if (!done.result) {
      const std::string text = done.result.error().text();
      log::warn(kLogTarget, "image {} is not shown: {}", it->first, text);
      if (entry.svg && done.result.error().code != ImageErrorCode::NoWorker) {
        // The document itself is at fault, whatever size it is drawn at.
        retire(entry);
        entry.error = text;
        entry.svg_bytes.reset();
      } else {
        raster->state = ImageState::Failed;
        raster->error = text;
      }
      continue;
    }
    const DecodedImage& image = *done.result;
    raster->texture = uploader_->create_texture(image.width, image.height, image.rgba.data());
    raster->width = image.width;
    raster->height = image.height;
    raster->state = ImageState::Ready;
  }
}

bool ImageCache::wait_until_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->idle.wait_for(lock, timeout, [&] { return shared_->jobs.empty() && shared_->running == 0; });
}

std::size_t ImageCache::texture_count() const {
  std::size_t count = retired_.size() + retired_last_.size();
  for (const auto& [uri, entry] : entries_) {
    for (const Raster& raster : entry.rasters) count += raster.texture != nullptr ? 1 : 0;
  }
  return count;
}

}  // namespace qo::ui
