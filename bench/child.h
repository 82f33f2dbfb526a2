// The benchmarks that measure a tool as the artist runs it: the tool as a child process, its time
// and its peak resident size.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace torvi::bench {

// Runs args[0] with the arguments after it and waits for it; gives what it used. Throws naming
// `what` when it cannot be run or does not exit with 0.
inline struct rusage runChild(std::vector<std::string> args, const std::string& what) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    throw std::runtime_error(what + " failed");
  return usage;
}

// The same, giving the child's peak resident size in bytes.
inline long childPeakBytes(std::vector<std::string> args, const std::string& what) {
  return runChild(std::move(args), what).ru_maxrss * 1024L;  // Linux reports kilobytes
}

}  // namespace torvi::bench
