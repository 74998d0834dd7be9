// A descriptor of the environment that is closed however the step that
// opened it ends.
#pragma once

#include <utility>

#include "files/env.h"

namespace veskorn {

class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(Env& env, int fd) : env_(&env), fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : env_(other.env_), fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      env_ = other.env_;
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now; returns what the system reports (0 or -errno).
  int close() {
    int fd = std::exchange(fd_, -1);
    return fd >= 0 ? env_->close(fd) : 0;
  }
  void reset() {
    if (fd_ >= 0) env_->close(std::exchange(fd_, -1));
  }

 private:
  Env* env_ = nullptr;
  int fd_ = -1;
};

}  // namespace veskorn
