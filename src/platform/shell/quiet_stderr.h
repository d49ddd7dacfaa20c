// shell: keeps what the system libraries below SDL write to stderr (sound
// and display back ends report their probing there) off the program's
// stderr for the life of the object, so that the program prints only what it
// means to print. Start-up only: the process's stderr is swapped for
// /dev/null meanwhile.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace shell {

class QuietStderr {
 public:
  QuietStderr() {
    saved_ = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace shell
