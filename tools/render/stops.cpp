#include "stops.h"

#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>

#include "output_file.h"

std::atomic<bool> stopRequested{false};

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) {
  if (stopRequested.load(std::memory_order_relaxed)) {
    // A second one ends the program at once, and its unfinished files with it.
    removeTemporariesNow();
    static const char kMessage[] = "tozzimar-render: stopped at once; no file kept\n";
    [[maybe_unused]] const ssize_t written = ::write(2, kMessage, sizeof kMessage - 1);
    ::_exit(128 + signal);
  }
  stopSignal = signal;
  stopRequested.store(true, std::memory_order_relaxed);
}

int line(const std::string& message, const char* hint, int status) {
  std::fprintf(stderr, "%s: %s%s\n", kProgram, message.c_str(), hint);
  return status;
}

}  // namespace

void installStopHandlers() {
  // Writes that fail on a full disk or a size limit return an error rather
  // than killing the program, so that the temporary file is removed.
  std::signal(SIGXFSZ, SIG_IGN);
  // A closed pipe is a failed write (see say), not the end of the program.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
  std::signal(SIGHUP, onStopSignal);
}

int stoppedStatus() {
  return stopSignal > 0 ? 128 + stopSignal : 130;
}

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = std::vfprintf(stderr, format, args);
  va_end(args);
  if (written < 0 || std::fflush(stderr) != 0) {
    std::clearerr(stderr);
    if (!stopRequested.exchange(true)) stopSignal = SIGPIPE;
  }
}

int usageError(const std::string& message) {
  return line(message, " (see --help)", 2);
}

int badRequest(const std::string& message) {
  return line(message, "", 2);
}

int failure(const std::string& message) {
  return line(message, "", 1);
}
