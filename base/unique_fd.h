// An owned file descriptor, closed when it goes out of scope, and the write
// loop that every writer of raw descriptors needs.
#pragma once

#include <string_view>

namespace qo {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();
  // Closes now and tells whether close() succeeded (a delayed write error
  // shows here); the descriptor is gone either way.
  bool close();

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, retrying short writes and EINTR; false on an error
// (errno says which), also when a write accepts no byte (errno EIO then).
bool write_all(int fd, std::string_view bytes);

}  // namespace qo
