#include "platform/shell/stop_signals.h"

#include <csignal>

namespace shell {

namespace {

volatile std::sig_atomic_t noted = 0;
struct sigaction before[2];
constexpr int kSignals[2] = {SIGINT, SIGTERM};

void noteStop(int signal) {
  if (noted == 0) noted = signal;
  for (int i = 0; i < 2; ++i) {
    if (kSignals[i] != signal) continue;
    // SDL's handler (a plain one) raises its quit request; without one, a
    // stop that nothing else turns into a quit ends the program as the
    // signal would have.
    const auto handler = before[i].sa_handler;
    if (handler != SIG_DFL && handler != SIG_IGN) {
      handler(signal);
    } else if (handler == SIG_DFL) {
      std::signal(signal, SIG_DFL);
      std::raise(signal);
    }
  }
}

}  // namespace

void watchStopSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int i = 0; i < 2; ++i) {
    struct sigaction action {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    sigaction(kSignals[i], &action, &before[i]);
    // A signal the program was started with ignored (a background job of a
    // script) stays ignored.
    if (before[i].sa_handler == SIG_IGN) sigaction(kSignals[i], &before[i], nullptr);
  }
}

int stopSignal() {
  return noted;
}

}  // namespace shell
