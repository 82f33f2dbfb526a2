// Stopping a run on SIGINT, SIGTERM or SIGHUP as on a failure: the run ends at its next frame,
// removes what it made and exits with 128 + the signal's number. A second signal ends the process
// at once, after removing the hidden temporaries of its staged outputs (only SIGKILL leaves them).
#pragma once

#include <stdexcept>
#include <string>

namespace torvi::tools {

// Takes the three signals on a thread of its own from now on. Call it first in main, before any
// other thread is made: the signals are blocked in this thread and so in every thread it makes.
void stopOnSignals();

// What a second signal runs, on the thread that takes the signals, before the process ends: the
// staged outputs set it to remove their temporaries. It must not wait on the thread it interrupts
// for long.
void onSecondSignal(void (*cleanup)());

// The signal that asked the run to stop, or 0.
int stopSignal();

// What a stopped run throws; exitStatus() is 128 + the signal's number.
struct Stopped : std::runtime_error {
  explicit Stopped(int signal);
  int signal;
  int exitStatus() const { return 128 + signal; }
};

// Throws Stopped when a signal has asked the run to stop.
void throwIfStopped();

// "SIGINT", "SIGTERM", "SIGHUP" (or "signal N").
std::string signalName(int signal);

}  // namespace torvi::tools
