#include "tools/common/stop.h"

#include <atomic>
#include <csignal>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#include <unistd.h>
#endif

namespace torvi::tools {
namespace {

std::atomic<int> requested{0};
std::atomic<void (*)()> lastCleanup{nullptr};

// The first signal asks to stop; any later one ends the process now.
void take(int signal) {
  int none = 0;
  if (!requested.compare_exchange_strong(none, signal)) {
    if (void (*cleanup)() = lastCleanup.load()) cleanup();
#ifdef _WIN32
    std::_Exit(128 + signal);
#else
    ::_exit(128 + signal);
#endif
  }
}

#ifdef _WIN32
extern "C" void onSignal(int signal) {
  std::signal(signal, onSignal);
  take(signal);
}
#endif

}  // namespace

void stopOnSignals() {
#ifdef _WIN32
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
#else
  // sigwait on one thread, rather than handlers: the signals come one at a time, in order, and
  // nothing runs inside a handler.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  try {
    std::thread([signals] {
      for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) == 0) take(signal);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to take them: the signals end the run as they would without this.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
#endif
}

void onSecondSignal(void (*cleanup)()) { lastCleanup.store(cleanup); }

int stopSignal() { return requested.load(); }

Stopped::Stopped(int number)
    : std::runtime_error("stopped by " + signalName(number)), signal(number) {}

void throwIfStopped() {
  if (int signal = stopSignal()) throw Stopped(signal);
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP:
      return "SIGHUP";
#endif
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace torvi::tools
