#include "tools/jobs/jobs.h"

#include <algorithm>
#include <thread>

#ifdef _WIN32

namespace torvi::tools {

// Chunk processes are started, watched and stopped with POSIX's calls; on Windows a run takes
// one process.
namespace {
[[noreturn]] void unsupported() {
  throw JobError("--jobs: a run in several processes needs a POSIX system; use --jobs 1");
}
}  // namespace

size_t jobsFor(size_t n) {
  return n > 0 ? n : std::max<size_t>(1, std::thread::hardware_concurrency());
}
RunResult runInJobs(const Scene&, const JobsPlan&, Outputs&,
                    const std::function<void(size_t, size_t)>&, const std::function<void()>&) {
  unsupported();
}
RunResult runChunk(const Scene&, const Scene&, const std::string&, Outputs&, const ChunkRole&,
                   const std::function<void()>&) {
  unsupported();
}
void writeChunkResult(const ChunkRole&, const RunResult&) { unsupported(); }

}  // namespace torvi::tools

#else

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "tools/common/stop.h"
#include "tools/common/text.h"
#include "tools/jobs/records.h"

extern char** environ;

namespace torvi::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFramesRecord = "frames";
constexpr const char* kResultRecord = "result";
constexpr const char* kErrors = "stderr";

// ---- the chunks --------------------------------------------------------------------------------

struct Chunk {
  size_t first = 0, count = 0;  // the run's frames [first, first + count)
  pid_t pid = -1;
  bool running = false;
  int status = 0;
  fs::path record;
};

// How many frames before its own a chunk evaluates first: those of the run, up to the frames a
// frame may depend on; the first chunk also those the run itself evaluates before its first.
size_t warmUpFrames(const JobsPlan& plan, const Chunk& chunk) {
  return chunk.first == 0 ? plan.warmUp : warmUpFor(chunk.first + plan.warmUp);
}

std::string frameRange(const Scene& scene, const Chunk& chunk) {
  return std::to_string(scene.frameAt(chunk.first)) + "-" +
         std::to_string(scene.frameAt(chunk.first + chunk.count - 1)) + ":" +
         std::to_string(scene.step);
}

std::string chunkName(const Scene& scene, const std::vector<Chunk>& chunks, size_t c) {
  return "chunk " + std::to_string(c + 1) + " of " + std::to_string(chunks.size()) + " (frames " +
         std::to_string(scene.frameAt(chunks[c].first)) + "-" +
         std::to_string(scene.frameAt(chunks[c].first + chunks[c].count - 1)) + ")";
}

// The frames of the chunk the outputs that are replayed read: "all", a list, or "" for none.
std::string recordedFrames(const Outputs& outputs, const Scene& scene, const Chunk& chunk) {
  std::vector<bool> host(scene.objects.size()), final(scene.objects.size());
  std::string list;
  size_t picked = 0;
  for (size_t n = 0; n < chunk.count; ++n) {
    std::fill(host.begin(), host.end(), false);
    std::fill(final.begin(), final.end(), false);
    outputs.wants(chunk.first + n, host, final);
    const bool any = std::find(host.begin(), host.end(), true) != host.end() ||
                     std::find(final.begin(), final.end(), true) != final.end();
    if (!any) continue;
    list += (list.empty() ? "" : ",") + std::to_string(n);
    ++picked;
  }
  return picked == chunk.count ? "all" : list;
}

// The hidden directory the chunks write into, beside the run's own files; removed with all it
// holds when the run ends, however it ends.
class WorkDirectory {
 public:
  explicit WorkDirectory(const fs::path& beside) {
    for (int n = 0;; ++n) {
      path_ = beside / (".torvi-run.jobs-" + std::to_string(::getpid()) + "-" + std::to_string(n));
      if (::mkdir(path_.c_str(), 0700) == 0) break;
      if (errno != EEXIST || n > 100)
        throw OutputError(beside.string() + ": cannot be written: " + std::strerror(errno));
    }
  }
  ~WorkDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The last line a failed chunk wrote on stderr, without the tool's name.
std::string lastWords(const fs::path& errors) {
  std::ifstream in(errors);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  const std::string prefix = "torvi-run: ";
  if (last.rfind(prefix, 0) == 0) last = last.substr(prefix.size());
  return last.empty() ? "it failed without a message" : last;
}

pid_t spawn(const std::vector<std::string>& args, const fs::path& errors) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The chunk takes the stop signals as any torvi-run does, not blocked as they are here.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0)
    throw JobError(args[0] + ": cannot be started for a chunk: " + std::strerror(error));
  return pid;
}

// Ends the chunks still running (those this run started, by their ids) and waits for them.
void stopChunks(std::vector<Chunk>& chunks) {
  for (Chunk& chunk : chunks)
    if (chunk.running) ::kill(chunk.pid, SIGTERM);
  for (Chunk& chunk : chunks)
    if (chunk.running) {
      while (::waitpid(chunk.pid, &chunk.status, 0) < 0 && errno == EINTR) {
      }
      chunk.running = false;
    }
}

// Waits for every chunk, counting the frames they report done; gives the first that failed.
std::optional<size_t> waitForChunks(std::vector<Chunk>& chunks, int reports, size_t total,
                                    const std::function<void(size_t, size_t)>& progress) {
  size_t done = 0;
  size_t running = chunks.size();
  while (running > 0) {
    pollfd wait{reports, POLLIN, 0};
    if (::poll(&wait, 1, 50) > 0) {
      char bytes[4096];
      const ssize_t got = ::read(reports, bytes, sizeof bytes);
      if (got > 0) {
        done = std::min(total, done + size_t(got));
        if (progress) progress(done, total);
      }
    }
    if (stopSignal()) return std::nullopt;
    for (size_t c = 0; c < chunks.size(); ++c) {
      Chunk& chunk = chunks[c];
      if (!chunk.running || ::waitpid(chunk.pid, &chunk.status, WNOHANG) != chunk.pid) continue;
      chunk.running = false;
      --running;
      if (!WIFEXITED(chunk.status) || WEXITSTATUS(chunk.status) != 0) return c;
    }
  }
  if (progress && done < total) progress(total, total);
  return std::nullopt;
}

// The chunk's frames replayed into the outputs that read frames, counted as the run counts them.
void replay(const fs::path& record, size_t first, Outputs& outputs) {
  RecordReader in(record);
  FrameResult frame;
  std::vector<std::vector<Vec3> > host, final;
  while (!in.atEnd()) {
    frame.index = first + in.number<uint64_t>();
    frame.frame = in.number<int32_t>();
    frame.time = in.number<double>();
    const uint64_t objects = in.number<uint64_t>();
    if (objects > (uint64_t(1) << 24)) throw JobError(record.string() + ": a bad record");
    frame.objects.resize(size_t(objects));
    host.resize(size_t(objects));
    final.resize(size_t(objects));
    for (size_t i = 0; i < objects; ++i) {
      for (double& c : frame.objects[i].rotation) c = in.number<double>();
      in.points(host[i]);
      in.points(final[i]);
      frame.objects[i].host = host[i];
      frame.objects[i].final = final[i];
    }
    outputs.frame(frame);
  }
}

// The run's result from its chunks': what the first shows while loading and in its frames, and
// what each later one shows in its own frames (its loading and its warm-up frames show again what
// the chunks before it showed); the scene as the last one saved it, after the run's last frame.
RunResult mergeResults(const Scene& scene, const std::vector<Chunk>& chunks) {
  RunResult merged;
  for (size_t c = 0; c < chunks.size(); ++c) {
    RunResult part = readResult(chunks[c].record / kResultRecord);
    const int own = scene.frameAt(chunks[c].first);
    for (ShownMessage& message : part.messages)
      if (c == 0 || (message.frame && *message.frame >= own))
        merged.messages.push_back(std::move(message));
    merged.handlerSeconds += part.handlerSeconds;
    if (c + 1 == chunks.size()) {
      merged.savedLines = std::move(part.savedLines);
    }
  }
  return merged;
}

// Where the chunks write what they write on their own: beside the outputs' files (so that the
// OBJ frames are moved, not copied, into place), else in the temporary folder.
fs::path workPlace(const std::vector<Output*>& chunked) {
  for (const Output* output : chunked)
    if (!output->directory().empty()) return output->directory();
  return fs::temp_directory_path();
}

}  // namespace

RunResult runInJobs(const Scene& scene, const JobsPlan& plan, Outputs& outputs,
                    const std::function<void(size_t, size_t)>& progress,
                    const std::function<void()>& meanwhile) {
  const size_t total = scene.frameCount();
  const size_t jobs = std::clamp<size_t>(plan.jobs, 1, total);
  const std::vector<Output*> chunked = outputs.takeChunked();
  // Outputs that read the frames tell which frames the chunks are to record once they started;
  // without them the object files are read while the chunks run.
  const bool replayed = outputs.readsFrames();
  if (replayed) outputs.start(scene, readMeshes(scene, throwIfStopped, meshPartsFor(outputs)));
  WorkDirectory work(workPlace(chunked));

  int reports[2];
  if (::pipe(reports) != 0)
    throw JobError(std::string("cannot start the chunks: ") + std::strerror(errno));
  // The read end stays here; the write end is every chunk's, and closed here once they run.
  ::fcntl(reports[0], F_SETFD, FD_CLOEXEC);
  std::vector<Chunk> chunks(jobs);
  const auto began = std::chrono::steady_clock::now();
  try {
    for (size_t c = 0; c < jobs; ++c) {
      Chunk& chunk = chunks[c];
      chunk.first = total * c / jobs;
      chunk.count = total * (c + 1) / jobs - chunk.first;
      chunk.record = work.path() / std::to_string(c);
      fs::create_directory(chunk.record);
      std::vector<std::string> args = {plan.program};
      args.insert(args.end(), plan.shared.begin(), plan.shared.end());
      args.insert(args.end(),
                  {"--frames", frameRange(scene, chunk), "--no-progress", "--job-record",
                   chunk.record.string(), "--job-progress-fd", std::to_string(reports[1])});
      if (size_t warmUp = warmUpFrames(plan, chunk))
        args.insert(args.end(), {"--warm-up", std::to_string(warmUp)});
      for (const Output* output : chunked) {
        std::vector<std::string> options =
            output->chunkOptions(chunk.record, chunk.first, chunk.count);
        args.insert(args.end(), options.begin(), options.end());
      }
      if (std::string frames = recordedFrames(outputs, scene, chunk); !frames.empty())
        args.insert(args.end(), {"--job-record-frames", frames});
      chunk.pid = spawn(args, chunk.record / kErrors);
      chunk.running = true;
    }
  } catch (...) {
    ::close(reports[1]);
    stopChunks(chunks);
    ::close(reports[0]);
    throw;
  }
  ::close(reports[1]);
  std::optional<size_t> failed;
  try {
    if (!replayed) outputs.start(scene, readMeshes(scene, throwIfStopped, meshPartsFor(outputs)));
    if (meanwhile) meanwhile();
    failed = waitForChunks(chunks, reports[0], total, progress);
  } catch (...) {
    ::close(reports[0]);
    stopChunks(chunks);
    throw;
  }
  ::close(reports[0]);
  stopChunks(chunks);
  throwIfStopped();
  if (failed) {
    const Chunk& chunk = chunks[*failed];
    std::string why = lastWords(chunk.record / kErrors);
    if (WIFSIGNALED(chunk.status))
      why = "it was ended by " + signalName(WTERMSIG(chunk.status)) + " (" + why + ")";
    throw JobError(chunkName(scene, chunks, *failed) + ": " + why);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  for (size_t c = 0; c < jobs; ++c) {
    throwIfStopped();
    for (Output* output : chunked)
      output->adopt(chunks[c].record, chunks[c].first, chunks[c].count);
    if (fs::exists(chunks[c].record / kFramesRecord))
      replay(chunks[c].record / kFramesRecord, chunks[c].first, outputs);
  }
  RunResult result = mergeResults(scene, chunks);
  result.frameSeconds = seconds;
  return result;
}

size_t jobsFor(size_t n) {
  return n > 0 ? n : std::max<size_t>(1, std::thread::hardware_concurrency());
}

RunResult runChunk(const Scene& evaluated, const Scene& scene, const std::string& modulePath,
                   Outputs& outputs, const ChunkRole& role,
                   const std::function<void()>& checkpoint) {
  if (!role.recordFrames.empty())
    outputs.add(std::make_unique<FrameRecord>(role.record / kFramesRecord, role.recordFrames));
  return runWarmedUp(
      evaluated, scene, evaluated.frameCount() - scene.frameCount(), modulePath, outputs,
      [&](size_t, size_t) {
        if (role.progressFd >= 0) {
          const char frame = 'f';
          while (::write(role.progressFd, &frame, 1) < 0 && errno == EINTR) {
          }
        }
      },
      checkpoint);
}

void writeChunkResult(const ChunkRole& role, const RunResult& result) {
  writeResult(role.record / kResultRecord, result);
}

}  // namespace torvi::tools

#endif  // _WIN32
