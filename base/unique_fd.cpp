/*
 * Implements the closing and handing over of an owned descriptor, with -1 standing for none, and a
 * loop that writes a whole buffer.
 */
#include "base/unique_fd.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace qo {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without this check a self-move would close the descriptor it is meant to keep.
  if (this != &o) {
    reset();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool UniqueFd::close() {
  const int fd = fd_;
  // Cleared first, so the destructor does not close the same number again, even when ::close
  // fails.
  fd_ = -1;
  return fd >= 0 && ::close(fd) == 0;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // Nothing accepted would repeat for ever; count it as the device's failure.
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace qo
