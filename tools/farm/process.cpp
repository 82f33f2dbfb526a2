/*
 * Starts another program directly through posix_spawn, waits for it and hands back its status with
 * what it wrote. A bare name is first looked up on PATH, then the child gets /dev/null as input
 * and two pipes for output and errors. The pipes are read to their end before the child is waited
 * for: a child blocked on a full pipe would never exit.
 */
#include "tools/farm/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace torvi::tools::farm {

namespace {

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int ends[2];
    // Close-on-exec keeps these descriptors out of the started program, which gets just the copies
    // that dup2 puts on 1 and 2.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    read = ends[0];
    write = ends[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  void closeWrite() {
    ::close(write);
    // The -1 stops the destructor from closing the same number again, which may by then belong to
    // another file.
    write = -1;
  }
};

// Reads both pipes until both are closed, so that neither child stream can fill and block.
void drain(Pipe& out, Pipe& err, std::string& outText, std::string& errText) {
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* texts[2] = {&outText, &errText};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, size_t(got));
      } else if (got == 0 || errno != EINTR) {
        // End of stream, or a read error other than EINTR. poll() skips negative descriptors, so
        // the loop goes on with the other pipe alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

std::optional<std::filesystem::path> findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string list = path;
  size_t start = 0;
  // The <= lets a trailing colon count: in "/usr/bin:" the last round starts at 9, the list's
  // size, and finds an empty entry, which means the current directory.
  while (start <= list.size()) {
    size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    std::filesystem::path directory = list.substr(start, colon - start);
    if (directory.empty()) directory = ".";
    std::filesystem::path candidate = directory / name;
    std::error_code ignored;
    if (std::filesystem::is_regular_file(candidate, ignored) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = colon + 1;
  }
  return std::nullopt;
}

std::filesystem::path selfPath() { return std::filesystem::read_symlink("/proc/self/exe"); }

ProgramResult runProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("runProgram: no program");
  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    auto found = findOnPath(program);
    if (!found) throw std::runtime_error(program + ": not found on PATH");
    program = found->string();
  }
  Pipe out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    throw std::runtime_error(program + ": cannot be started: " + std::strerror(failed));
  // The parent's own write ends must go first, or drain() would never see the end of either
  // stream.
  out.closeWrite();
  err.closeWrite();
  ProgramResult result;
  drain(out, err, result.out, result.err);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0)
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  // A program killed by signal 9 gives 137, as a shell would report it.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return result;
}

}  // namespace torvi::tools::farm
