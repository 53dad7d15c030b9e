/*
 * Downloads a release file over HTTP so that an interrupted transfer can resume, and moves it to
 * its destination only after its SHA-256 matches. Each round of the main loop measures the partial
 * file on disk, asks the server for the rest, and ends in verification, a retry after a growing
 * wait, a final error, or a stop. While the transfer appends bytes, a second thread reads them
 * back and hashes them; the two share a published length guarded by a mutex. Pause keeps the
 * partial file and cancel deletes it. The remaining functions sweep old downloads, hash files by
 * path and parse Content-Range headers.
 */
#include "native/net/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/log.h"
#include "base/saturating.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "core/unicode_text.h"
#include "native/net/log_targets.h"

namespace qo::native {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = kHttpLogTarget;
// Highest retry number that still makes a request. Attempts count from 0, so a download without
// progress gets eight tries, with about 91 seconds of waiting between them (1+2+4+8+16+30+30).
constexpr int kLastAttempt = 7;
// Room past the expected size, so that a server sending too much is caught by
// the size check rather than by the reader.
constexpr std::uint64_t kBodySlack = 1'048'576;
constexpr std::uint64_t kUnknownSizeCap = 17'180'917'760;  // 16 GiB + 1 MiB
// Upper bound on one sleep inside a back-off, so a pause or cancel is noticed about a tenth of a
// second after it is requested instead of at the end of a 30-second wait.
constexpr auto kWaitSlice = 100ms;
constexpr std::size_t kHashPiece = 8192;

std::string errno_text(int e) { return std::generic_category().message(e); }

// The digest of everything readable from `fd`, from its start; the errno of
// a failed read otherwise.
Expected<std::string, int> sha256_of_descriptor(int fd) {
  Sha256 hasher;
  char buffer[kHashPiece];
  for (off_t at = 0;;) {
    // The explicit offset makes the result independent of the descriptor's file position and
    // leaves that position alone. An interrupted call is repeated at the same offset, so no byte
    // is hashed twice or skipped.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    hasher.update(std::string_view(buffer, static_cast<std::size_t>(n)));
    at += n;
  }
  const auto digest = hasher.finish();
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// An inode number is unique only within its device, so both must match before two names or
// descriptors count as the same file.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Accepts decimal digits with at most one leading plus: "+12" gives 12, while "", "+", "++1" and
// "-1" give nothing. A number too large for 64 bits, such as 18446744073709551616, also gives
// nothing, because from_chars reports it as out of range.
std::optional<std::uint64_t> parse_unsigned_plus(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::string_view trim_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

enum class StopKind : std::uint8_t { Paused, Cancelled };

// Relaxed ordering is enough because the flag is read on its own and no other data is taken to be
// ready because of it. States other than Pause and Cancel mean carry on.
std::optional<StopKind> requested_stop(const JobControl& control) {
  switch (control.load(std::memory_order_relaxed)) {
    case JobControlState::Pause: return StopKind::Paused;
    case JobControlState::Cancel: return StopKind::Cancelled;
    default: return std::nullopt;
  }
}

// How one request ended, and so what the loop in run() does next: check the file, wait and ask
// again, give up with the message, or honour a pause or cancel. `stop` has meaning only for Stop,
// and `message` only for Retry and Final.
struct AttemptEnd {
  enum class Kind : std::uint8_t { Verify, Retry, Final, Stop };
  Kind kind = Kind::Retry;
  std::string message;
  StopKind stop = StopKind::Paused;
  // A drop or an early close after the partial file grew past its length at
  // the attempt's start.
  bool progressed = false;

  static AttemptEnd verify() { return {Kind::Verify, {}, {}, false}; }
  static AttemptEnd retry(std::string m) { return {Kind::Retry, std::move(m), {}, false}; }
  static AttemptEnd final_error(std::string m) { return {Kind::Final, std::move(m), {}, false}; }
  static AttemptEnd stopped(StopKind s) { return {Kind::Stop, {}, s, false}; }
};

std::string offered_mismatch(std::uint64_t offered, std::uint64_t listed) {
  return fmt::format("the server offered {} bytes, but the release lists {}", offered, listed);
}

// Hashes the partial file on a thread of its own while the transfer writes
// it, reading back what was written, so that verification at the end costs
// only the last piece instead of a second pass over the whole file.
class FollowingHasher {
 public:
  FollowingHasher() = default;
  FollowingHasher(const FollowingHasher&) = delete;
  FollowingHasher& operator=(const FollowingHasher&) = delete;
  ~FollowingHasher() { stop(); }

  // Follows the file open at `fd`, whose first `length` bytes are there now.
  void start(int fd, std::uint64_t length) {
    // Joining an earlier thread first is what allows the fields below to be set without the lock.
    stop();
    struct stat st {};
    // The hasher keeps a descriptor of its own, so the transfer can close its file between
    // attempts while the thread goes on reading. The duplicate shares the original's access mode,
    // so the original must be open for reading too.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0 || ::fstat(own, &st) != 0) {
      if (own >= 0) ::close(own);
      return;
    }
    fd_ = own;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    published_ = length;
    // Hashing begins at byte 0 even for a resumed download: with 500 bytes already on disk, the
    // thread first reads those 500 and then whatever extend() announces.
    hashed_ = 0;
    failed_ = false;
    finishing_ = false;
    try {
      thread_ = std::thread([this] { follow(); });
    } catch (const std::system_error&) {
      // No thread to spare: verification then reads the file once at the end.
      ::close(fd_);
      fd_ = -1;
    }
  }

  // Whether this hasher follows the file open at `fd` and has seen exactly
  // `length` bytes of it.
  bool follows(int fd, std::uint64_t length) const {
    // Decides whether a new attempt can go on with the digest so far. Device and inode are
    // compared because the name may by now lead to another file, and the length because a file cut
    // back to an earlier point would no longer agree with bytes already hashed.
    if (!thread_.joinable()) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) return false;
    std::lock_guard lock(mutex_);
    return !failed_ && published_ == length;
  }

  // Announces that the first `length` bytes are in the file. Call it only after the write has
  // succeeded, since the thread reads up to this point and takes a short file as a failure.
  void extend(std::uint64_t length) {
    {
      std::lock_guard lock(mutex_);
      published_ = length;
    }
    wake_.notify_one();
  }

  // The digest of the first `length` bytes of the file open at `fd`, when
  // that is what this hasher followed; nothing otherwise.
  std::optional<std::string> finish(int fd, std::uint64_t length) {
    if (!thread_.joinable()) return std::nullopt;
    struct stat st {};
    // The size on disk must equal the published length as well; otherwise the file holds bytes the
    // thread was never told about, or has lost some, and its digest would not describe the whole
    // file.
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_ &&
                static_cast<std::uint64_t>(st.st_size) == length;
    {
      std::lock_guard lock(mutex_);
      same = same && published_ == length;
    }
    if (!same) {
      stop();
      return std::nullopt;
    }
    {
      std::lock_guard lock(mutex_);
      // Unlike stop(), this lets the thread hash what is still outstanding before it ends, so the
      // join below may wait for the last pieces to be read.
      finishing_ = true;
    }
    wake_.notify_one();
    thread_.join();
    ::close(fd_);
    fd_ = -1;
    // No lock is needed after the join. If the thread gave up part-way, the caller gets nothing
    // and hashes the file itself.
    if (failed_ || hashed_ != length) return std::nullopt;
    return digest_;
  }

  // Abandons the digest and joins the thread; does nothing when none is running. The destructor
  // relies on it, because destroying a std::thread that is still joinable ends the process.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      failed_ = true;
      finishing_ = true;
    }
    wake_.notify_one();
    thread_.join();
    ::close(fd_);
    fd_ = -1;
  }

 private:
  static constexpr std::size_t kPiece = 1 << 20;

  // Body of the thread: sleeps until more bytes are published, hashes up to that length, then
  // looks again. `failed_` is checked only between such stretches, so stop() waits until the
  // current one has been read.
  void follow() {
    try {
      Sha256 hasher;
      std::string buffer(kPiece, '\0');
      for (;;) {
        std::uint64_t target;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [&] { return failed_ || finishing_ || published_ > hashed_; });
          if (failed_) return;
          target = published_;
          // Reached with nothing left to read only when finishing_ woke the thread. If bytes are
          // still outstanding at that moment, they are hashed first and the next pass ends here.
          if (target <= hashed_) break;  // finishing, and everything is hashed
        }
        while (hashed_ < target) {
          // Reads at most 1 MiB at a time and never past the published length. With 2,500,000
          // bytes published and none hashed, it asks for 1,048,576, again 1,048,576, and then
          // 402,848. The lock is not held here, so the transfer can go on publishing.
          const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, target - hashed_));
          const ssize_t n = ::pread(fd_, buffer.data(), want, static_cast<off_t>(hashed_));
          if (n < 0 && errno == EINTR) continue;
          // A read of zero bytes means the file is shorter than was published, for example because
          // it was truncated for a fresh start. The digest is then useless, so the thread ends and
          // leaves verification to read the file anew.
          if (n <= 0) {
            std::lock_guard lock(mutex_);
            failed_ = true;
            return;
          }
          hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
          hashed_ += static_cast<std::uint64_t>(n);
        }
      }
      const auto d = hasher.finish();
      digest_ = hex_lower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    } catch (...) {
      // An exception leaving a thread's function would end the whole process, so running out of
      // memory for the buffer, for instance, only costs the early digest.
      std::lock_guard lock(mutex_);
      failed_ = true;
    }
  }

  // The hasher's own duplicate, closed after the thread is joined because the thread reads through
  // it; -1 while no thread runs.
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::thread thread_;
  // Guards published_, finishing_ and failed_ while the thread runs. The descriptor, device and
  // inode are set before the thread starts and stay unchanged until it has been joined.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t published_ = 0;
  bool finishing_ = false;
  bool failed_ = false;
  // Written by the thread only; read after it is joined.
  std::uint64_t hashed_ = 0;
  std::string digest_;
};

// State of a single download call. It keeps references to the agents, control flag, progress
// callback and clock, so these must outlive it. The partial file's name contains the expected
// size, so a partial file kept for a release of another size is not resumed.
class Download {
 public:
  Download(const HttpAgents& agents, std::string_view url, const std::filesystem::path& destination,
           std::uint64_t size, std::string_view sha256, const JobControl& control, const ProgressCallback& progress,
           const DownloadClock& clock)
      : agents_(agents),
        url_(url),
        shown_url_(redact_url(url)),
        destination_(destination),
        partial_(partial_download_path(destination, size)),
        destination_name_(destination.filename().string()),
        partial_name_(partial_.filename().string()),
        size_(size),
        sha256_(sha256),
        control_(control),
        progress_(progress),
        clock_(clock) {}

  // Returns success only when the destination holds a file with the expected digest. The errors
  // "paused" and "cancelled" are plain strings like the others, and "paused" also covers giving up
  // after too many attempts without progress.
  Expected<void, std::string> run() {
    const auto folder = destination_.parent_path();
    if (!folder.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      if (ec) return fail(fmt::format("couldn't create {} ({})", folder.string(), ec.message()));
    }
    // Every later step works in the folder opened here, so the file checked
    // is the file used even if the path comes to name another folder.
    folder_ = UniqueFd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_.valid()) {
      return fail(fmt::format("couldn't create {} ({})", folder.string(), errno_text(errno)));
    }
    if (reusable_destination()) {
      report(Downloading{size_, size_});
      return {};
    }
    int attempt = 0;
    bool downloaded_again = false;
    for (;;) {
      if (auto stop = requested_stop(control_)) return end(*stop);
      // Measured anew in each round, since the file on disk and not a remembered count decides
      // where to resume.
      const std::uint64_t partial_length = current_partial_length();
      if (attempt > kLastAttempt) {
        log::warn(kLogTarget, "{}: no progress after {} attempts; pausing", shown_url_, attempt);
        // The partial file stays in place, so a later call continues from it.
        return fail(std::string("paused"));
      }
      if (attempt > 0) {
        report(Reconnecting{partial_length, size_});
        if (auto stop = back_off(attempt)) return end(*stop);
      }
      bool verify = false;
      // A partial file of exactly the expected size needs no request and goes straight to the
      // checksum; a longer one cannot be right and is dropped. With an expected size of 0 the
      // length is unknown, and neither shortcut applies.
      if (size_ > 0 && partial_length == size_) {
        verify = true;
      } else if (size_ > 0 && partial_length > size_) {
        remove_partial();
        continue;
      }
      if (!verify) {
        AttemptEnd outcome = transfer(partial_length);
        switch (outcome.kind) {
          case AttemptEnd::Kind::Verify: break;
          case AttemptEnd::Kind::Retry:
            log::info(kLogTarget, "{}: {}; retrying", shown_url_, outcome.message);
            // A download that keeps making progress never gives up.
            attempt = outcome.progressed ? 1 : attempt + 1;
            continue;
          case AttemptEnd::Kind::Final:
            log::warn(kLogTarget, "download of {} failed: {}", shown_url_, outcome.message);
            return fail(std::move(outcome.message));
          case AttemptEnd::Kind::Stop: return end(outcome.stop);
        }
      }
      // A value here is the final result, either success or a failed rename. Nothing means the
      // content was wrong or unreadable, and the partial file is thrown away so that the next
      // request starts at byte 0.
      if (auto saved = verify_and_keep()) return *std::move(saved);
      remove_partial();
      // One complete fresh download is allowed after a mismatch, because a resumed file may have
      // been pieced together from different contents. A second mismatch is taken as the answer.
      if (downloaded_again) {
        return fail(std::string("the download doesn't match its published checksum, so it wasn't installed"));
      }
      log::warn(kLogTarget, "checksum mismatch for {}; downloading again from the start", shown_url_);
      downloaded_again = true;
      attempt = 0;
    }
  }

 private:
  void report(const InstallProgress& p) const {
    if (progress_) progress_(p);
  }

  void remove_partial() const { ::unlinkat(folder_.get(), partial_name_.c_str(), 0); }

  // Hashes the partial file through one descriptor and, when it matches,
  // renames that same file to the destination: the result of the call; or
  // nothing when the file is not the published one.
  std::optional<Expected<void, std::string>> verify_and_keep() {
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging if the name
    // is a pipe; the regular-file test then rejects such things.
    UniqueFd fd(::openat(folder_.get(), partial_name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      hasher_.stop();
      return std::nullopt;
    }
    auto digest = hasher_.finish(fd.get(), static_cast<std::uint64_t>(st.st_size));
    // Falls back to reading the whole file when no thread followed it, as happens when an earlier
    // run left a complete partial file and no transfer took place.
    if (!digest) {
      if (auto read = sha256_of_descriptor(fd.get())) digest = *std::move(read);
    }
    if (!digest || !core::equals_ignoring_ascii_case(*digest, sha256_)) return std::nullopt;
    struct stat named {};
    // The digest belongs to the open descriptor but the rename goes by name, so the name must
    // still lead to the same file.
    if (::fstatat(folder_.get(), partial_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(st, named)) {
      return std::nullopt;
    }
    // Both names are in the same open folder, so the rename replaces an existing destination in
    // one step and a reader never finds a half-written file there.
    if (::renameat(folder_.get(), partial_name_.c_str(), folder_.get(), destination_name_.c_str()) != 0) {
      return Expected<void, std::string>(fail(fmt::format("couldn't save the download ({})", errno_text(errno))));
    }
    return Expected<void, std::string>();
  }

  Expected<void, std::string> end(StopKind stop) const {
    if (stop == StopKind::Cancelled) {
      remove_partial();
      return fail(std::string("cancelled"));
    }
    return fail(std::string("paused"));
  }

  // A destination that already holds the published file is kept, and its
  // time refreshed so that the sweep of old downloads spares it.
  bool reusable_destination() const {
    UniqueFd fd(::openat(folder_.get(), destination_name_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Leaves the access time alone and sets the modification time to now. This comes before the
    // hashing, so a sweep that runs while a large file is being read already sees it as fresh.
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    if (::futimens(fd.get(), times) != 0) return false;
    const auto digest = sha256_of_descriptor(fd.get());
    return digest && core::equals_ignoring_ascii_case(*digest, sha256_);
  }

  // A missing file counts as length 0, which makes transfer() ask for the whole file without a
  // Range header.
  std::uint64_t current_partial_length() const {
    struct stat st {};
    if (::fstatat(folder_.get(), partial_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
  }

  std::optional<StopKind> back_off(int attempt) const {
    // Doubles from one second: attempts 1 to 5 wait 1, 2, 4, 8 and 16 seconds. The shift stops at
    // 5, giving 32, which the outer limit lowers to 30 for attempts 6 and 7.
    const auto wait = std::chrono::seconds(std::min(1 << std::min(attempt - 1, 5), 30));
    const auto deadline = clock_.now() + wait;
    while (clock_.now() < deadline) {
      if (auto stop = requested_stop(control_)) return stop;
      clock_.sleep(kWaitSlice);
    }
    return std::nullopt;
  }

  // Opens the partial file for an answer whose body starts at `start`: from
  // the beginning, or after the first `start` bytes already there.
  std::optional<std::string> open_partial(std::uint64_t start) {
    // Opened for reading as well as writing because the hasher duplicates this descriptor and
    // reads back through it.
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
    if (start == 0) {
      file_ = UniqueFd(::openat(folder_.get(), partial_name_.c_str(), kFlags | O_CREAT | O_TRUNC, 0666));
    } else {
      file_ = UniqueFd(::openat(folder_.get(), partial_name_.c_str(), kFlags | O_APPEND));
      // Cuts off whatever lies past the server's starting point. If 500 bytes are held and the
      // answer starts at 300, bytes 300 to 499 are dropped and the body is appended from there.
      if (file_.valid() && ::ftruncate(file_.get(), static_cast<off_t>(start)) != 0) {
        // Closing the file may change errno, and the message below needs the error of the
        // truncation.
        const int e = errno;
        file_.reset();
        errno = e;
      }
    }
    if (!file_.valid()) return fmt::format("couldn't save the download ({})", errno_text(errno));
    // When the last attempt broke off at 500 bytes and this answer starts at 500, the running
    // digest simply goes on. After any other start it begins again from byte 0.
    if (!hasher_.follows(file_.get(), start)) hasher_.start(file_.get(), start);
    return std::nullopt;
  }

  AttemptEnd transfer(std::uint64_t partial_length) {
    // Asks for the bytes unencoded, because lengths, range offsets and the checksum all refer to
    // the file itself and not to a compressed form of it.
    HttpRequest request{url_, {{"Accept-Encoding", "identity"}}};
    if (partial_length > 0) request.headers.emplace_back("Range", fmt::format("bytes={}-", partial_length));

    std::optional<AttemptEnd> decided;
    // `count` is the position in the file, including bytes held before this request, and
    // `body_read` covers this answer alone. `effective` is the size aimed for, 0 when neither the
    // release nor the server gives one. `cap` limits this answer's body.
    std::uint64_t count = 0, effective = 0, cap = 0, body_read = 0;
    // The two early returns after the request skip the reset at the end, so a file they left open
    // is closed here.
    file_.reset();

    ExchangeHooks hooks;
    hooks.on_head = [&](const ResponseHead& head) {
      const int status = head.status;
      std::uint64_t start = 0;
      // A plain 200 carries the whole file even if a range was requested, so `start` stays 0 and
      // the partial file is rewritten. A Content-Length of 0 is treated as not declared.
      if (status == 200) {
        std::optional<std::uint64_t> declared;
        if (const auto* h = head.header("content-length")) {
          if (auto n = parse_content_length(*h); n && *n != 0) declared = n;
        }
        if (declared && size_ > 0 && *declared != size_) {
          decided = AttemptEnd::final_error(offered_mismatch(*declared, size_));
          return HeadVerdict::SkipBody;
        }
        effective = size_ > 0 ? size_ : declared.value_or(0);
      } else if (status == 206) {
        const auto* h = head.header("content-range");
        const auto range = h ? parse_content_range(*h) : std::nullopt;
        if (!range || range->start > partial_length) {
          // A range starting past what we hold would leave a hole.
          decided = AttemptEnd::retry("the server sent an unreadable partial response");
          return HeadVerdict::SkipBody;
        }
        if (range->total && size_ > 0 && *range->total != size_) {
          decided = AttemptEnd::final_error(offered_mismatch(*range->total, size_));
          return HeadVerdict::SkipBody;
        }
        effective = size_ > 0 ? size_ : range->total.value_or(0);
        start = range->start;
      } else {
        if (status == 401 || status == 403) {
          decided = AttemptEnd::retry(fmt::format("the server refused the download (HTTP {})", status));
        } else if (status == 404 || status == 410) {
          decided = AttemptEnd::final_error("the file is no longer on the release page");
        } else if (status == 416 && partial_length > 0) {
          decided = AttemptEnd::verify();
        } else {
          decided = AttemptEnd::retry(fmt::format("HTTP {}", status));
        }
        return HeadVerdict::SkipBody;
      }
      if (auto failure = open_partial(start)) {
        decided = AttemptEnd::final_error(std::move(*failure));
        return HeadVerdict::SkipBody;
      }
      count = start;
      // With 100,000,000 bytes expected and 40,000,000 held, the answer may bring 60,000,000 plus
      // the slack, 61,048,576 in all.
      cap = effective > 0 ? sat_add(sat_sub(effective, count), kBodySlack) : kUnknownSizeCap;
      report(Downloading{count, effective});
      return HeadVerdict::ReadBody;
    };
    hooks.on_body = [&](std::string_view piece) {
      if (auto stop = requested_stop(control_)) {
        decided = AttemptEnd::stopped(*stop);
        return BodyVerdict::Stop;
      }
      // `body_read` never exceeds `cap`, so the subtraction cannot wrap. The piece is refused
      // before any of it is written.
      if (piece.size() > cap - body_read) {
        decided = AttemptEnd::retry(fmt::format("the connection dropped: the answer went past {} bytes", cap));
        return BodyVerdict::Stop;
      }
      body_read += piece.size();
      if (!write_all(file_.get(), piece)) {
        decided = AttemptEnd::final_error(
            fmt::format("couldn't save the download ({}). Is the disk full?", errno_text(errno)));
        return BodyVerdict::Stop;
      }
      count = sat_add(count, static_cast<std::uint64_t>(piece.size()));
      // Follows the write, so the thread is never sent after bytes that are not in the file yet.
      hasher_.extend(count);
      // The surplus is already on disk at this point. When the release lists a size, the next
      // round finds the partial file too long and deletes it.
      if (effective > 0 && count > effective) {
        decided = AttemptEnd::retry("the server sent more than the file's size");
        return BodyVerdict::Stop;
      }
      report(Downloading{count, effective});
      return BodyVerdict::Continue;
    };
    hooks.should_stop = [&] {
      if (auto stop = requested_stop(control_)) {
        decided = AttemptEnd::stopped(*stop);
        return true;
      }
      return false;
    };

    const HttpExchange exchange = send_request(agents_.downloads, request, hooks);
    // Progress is a partial file grown past its length at the attempt's
    // start: a server that ignores the range rewrites the same first bytes
    // each time, and that must not keep the download going for ever.
    if (exchange.no_answer) return AttemptEnd::retry("couldn't connect: " + *exchange.no_answer);
    if (exchange.body_end == HttpExchange::BodyEnd::Unreadable) {
      return AttemptEnd::retry(fmt::format("the server sent an unreadable answer ({})", exchange.body_error));
    }
    AttemptEnd outcome;
    // A decision made in a hook outranks how the exchange ended, because stopping the body on
    // purpose also looks like an incomplete answer.
    if (decided) {
      outcome = std::move(*decided);
      // Progress is recognised by the wording of the message, so the text set for an answer past
      // its cap must keep this beginning.
      if (outcome.message.starts_with("the connection dropped")) outcome.progressed = count > partial_length;
    } else if (exchange.body_end == HttpExchange::BodyEnd::Complete) {
      // A body that ended normally can still be short of the file. Without a known size there is
      // nothing to compare, and the checksum has to tell.
      if (effective > 0 && count < effective) {
        outcome = AttemptEnd::retry(fmt::format("the connection closed early ({} of {} bytes)", count, effective));
        outcome.progressed = count > partial_length;
      } else {
        outcome = AttemptEnd::verify();
      }
    } else {
      outcome = AttemptEnd::retry("the connection dropped: " +
                                  (exchange.body_error.empty() ? std::string("no reason given") : exchange.body_error));
      outcome.progressed = count > partial_length;
    }
    file_.reset();
    return outcome;
  }

  const HttpAgents& agents_;
  const std::string url_;
  const std::string shown_url_;
  const std::filesystem::path destination_;
  const std::filesystem::path partial_;
  const std::string destination_name_;
  const std::string partial_name_;
  const std::uint64_t size_;
  const std::string sha256_;
  const JobControl& control_;
  const ProgressCallback& progress_;
  const DownloadClock& clock_;
  UniqueFd folder_;
  UniqueFd file_;
  // Kept across attempts so that a resumed transfer can continue the same digest.
  FollowingHasher hasher_;
};

}  // namespace

// Uses the steady clock, so changing the system time neither shortens nor prolongs a back-off.
DownloadClock real_download_clock() {
  return DownloadClock{[] { return std::chrono::steady_clock::now(); },
                       [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

Expected<void, std::string> resumable_download(const HttpAgents& agents, std::string_view url,
                                               const std::filesystem::path& destination, std::uint64_t size,
                                               std::string_view sha256, const JobControl& control,
                                               const ProgressCallback& progress, const DownloadClock& clock) {
  // Turns exceptions into ordinary errors for the caller. The partial file is not deleted on this
  // path, so a later call can resume from it.
  try {
    return Download(agents, url, destination, size, sha256, control, progress, clock).run();
  } catch (const std::exception& e) {
    log::internal_error(kLogTarget, fmt::format("download of {}: {}", redact_url(url), e.what()));
    return fail(fmt::format("the download stopped inside the launcher ({})", e.what()));
  } catch (...) {
    log::internal_error(kLogTarget, fmt::format("download of {}: unknown exception", redact_url(url)));
    return fail(std::string("the download stopped inside the launcher"));
  }
}

// For "app.AppImage" and size 1000 this gives "app.AppImage.1000.part" in the same folder. The
// sweep of old downloads relies on this pattern, so the two must change together.
std::filesystem::path partial_download_path(const std::filesystem::path& destination, std::uint64_t size) {
  return destination.parent_path() / fmt::format("{}.{}.part", destination.filename().string(), size);
}

PartialDownload partial_download_exists(const std::filesystem::path& destination, std::uint64_t size) {
  struct stat st {};
  if (::stat(partial_download_path(destination, size).c_str(), &st) != 0) return {};
  const auto length = static_cast<std::uint64_t>(st.st_size);
  // An empty partial file is reported as not existing, since there is nothing to resume.
  return PartialDownload{length > 0, length};
}

// Removes the finished file as well as the partial one. Results are ignored, so either may be
// missing.
void delete_partial_download(const std::filesystem::path& destination, std::uint64_t size) {
  ::unlink(partial_download_path(destination, size).c_str());
  ::unlink(destination.c_str());
}

void remove_stale_downloads(const std::filesystem::path& folder, std::chrono::seconds partial_max_age,
                            std::chrono::seconds other_max_age) {
  remove_stale_downloads(folder, partial_max_age, other_max_age, std::chrono::system_clock::now());
}

void remove_stale_downloads(const std::filesystem::path& folder, std::chrono::seconds partial_max_age,
                            std::chrono::seconds other_max_age, std::chrono::system_clock::time_point now) {
  using std::chrono::nanoseconds;
  // The error-code forms throughout: a listing that fails half-way ends the
  // sweep, never the caller.
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  const auto now_ns = std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count();
  // If the folder cannot be opened, `ec` is set and the loop does not run.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& path = it->path();
    struct stat st {};
    // lstat looks at the entry itself, so symbolic links, like folders, are passed over and not
    // followed.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::int64_t mtime_ns = sat_add(sat_mul(static_cast<std::int64_t>(st.st_mtim.tv_sec), 1'000'000'000),
                                          static_cast<std::int64_t>(st.st_mtim.tv_nsec));
    if (mtime_ns > now_ns) continue;
    const std::int64_t age = now_ns - mtime_ns;
    // Anything changed within the last minute stays, whatever its name or the age limits given, as
    // it may be in use by a running download.
    if (age < nanoseconds(60s).count()) continue;

    const std::string name = path.filename().string();
    bool stale;
    if (name.ends_with(".part")) {
      // "app.1000.part" yields the digits "1000" and gets the age limit for partial files.
      // "app.part" has no size and "app.tar.part" has "tar" in its place; neither can be resumed
      // by name, so both go once past the one-minute grace.
      const std::string_view stem = std::string_view(name).substr(0, name.size() - 5);
      const auto dot = stem.rfind('.');
      const std::string_view digits = dot == std::string_view::npos ? std::string_view() : stem.substr(dot + 1);
      const bool well_formed =
          !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
      stale = !well_formed || age > nanoseconds(partial_max_age).count();
    } else {
      stale = age > nanoseconds(other_max_age).count();
    }
    if (!stale) continue;
    log::info(kLogTarget, "removing stale download {}", path.string());
    ::unlink(path.c_str());
  }
}

Expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(fmt::format("couldn't read {} ({})", path.string(), errno_text(errno)));
  Sha256 hasher;
  char buffer[kHashPiece];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("couldn't read {} ({})", path.string(), errno_text(errno)));
    }
    if (n == 0) break;
    hasher.update(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  const auto digest = hasher.finish();
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string hex_lower(std::string_view bytes) { return hex_encode(bytes); }

std::optional<ContentRange> parse_content_range(std::string_view value) {
  value = trim_space(value);
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto positions = value.substr(0, slash);
  const auto dash = positions.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = parse_unsigned_plus(trim_space(positions.substr(0, dash)));
  if (!start) return std::nullopt;
  const auto total_text = trim_space(value.substr(slash + 1));
  if (total_text == "*") return ContentRange{*start, std::nullopt};
  const auto total = parse_unsigned_plus(total_text);
  if (!total) return std::nullopt;
  return ContentRange{*start, *total};
}

}  // namespace qo::native
