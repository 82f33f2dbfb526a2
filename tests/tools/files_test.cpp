// torvi-run's files among other runs' files: a failing run removes only what it made, no output is
// written through a link planted at a temporary name, and two outputs aimed at one file are
// refused whatever the spelling of their names.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "tools/common/stop.h"
#include "tools/formats/scene_file.h"
#include "tools/outputs/output.h"
#include "tools/outputs/sheet.h"
#include "tools/run/run.h"
#include "tools_support.h"

namespace {

using namespace tools_test;

// A target of two stacked squares and a control holding the upper one, moving over the frames.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    Points target = square(0), upper = square(1);
    target.insert(target.end(), upper.begin(), upper.end());
    writeObject(scratch / "target.lwo", target, {{0, 1, 2, 3}, {4, 5, 6, 7}});
    writeObject(scratch / "control.lwo", upper, {{0, 1, 2, 3}});
    writeScene(0, 12);
  }

  fs::path writeScene(int first, int last, const std::string& name = "scene.json") const {
    json scene = json::parse(R"({"fps": 24, "order": ["Control", "Target"],
      "objects": [
        {"name": "Target", "file": "target.lwo", "plugins": [{"server": "TorviPoints"}]},
        {"name": "Control", "file": "control.lwo",
         "motion": [{"frame": 0, "position": [0, 0, 0], "rotation": [0, 0, 0]},
                    {"frame": 12, "position": [1.5, 0, 5], "rotation": [30, 0, 90]}],
         "plugins": [{"server": "TorviControl",
                      "lines": ["Target", "none", "2", "0.000000", "1.570955", "1.000000"]}]}]})");
    scene["frames"] = {{"first", first}, {"last", last}};
    writeText(scratch / name, scene.dump(1));
    return scratch / name;
  }

  Outcome runWith(const std::vector<std::string>& args) {
    std::vector<std::string> all = {(scratch / "scene.json").string()};
    all.insert(all.end(), args.begin(), args.end());
    return torviRun(all, scratch.dir());
  }

  Scratch scratch;
};

// A directory the failing run made, into which another run has written since, keeps what the
// other run wrote: the failing run removes its own files, then its directories only if empty.
TEST_F(Files, AFailingRunLeavesWhatAnotherRunWroteInADirectoryItMade) {
  const fs::path out = scratch / "out";
  {
    torvi::tools::StagedOutput failing;
    failing.open(out / "100" / "Skin.mdd").write("partial");
    // Meanwhile another run finds out/ there, and writes out/0/Skin.mdd into it.
    fs::create_directories(out / "0");
    writeText(out / "0" / "Skin.mdd", "theirs");
  }  // fails: never committed
  EXPECT_EQ(readText(out / "0" / "Skin.mdd"), "theirs");
  EXPECT_EQ(scratch.files(),
            (std::vector<std::string>{"control.lwo", "out", "out/0", "out/0/Skin.mdd", "scene.json",
                                      "target.lwo"}));
}

// A child process with its stderr in a file.
struct Child {
  pid_t pid = -1;
  fs::path err;

  Child(const std::vector<std::string>& args, fs::path errFile) : err(std::move(errFile)) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(fd, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The exit status, or -1 when the child does not end within a minute (it is killed then) or
  // ends by a signal.
  int wait() {
    int raw = 0;
    for (int tenth = 0; tenth < 600; ++tenth) {
      if (::waitpid(pid, &raw, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      }
      ::usleep(100000);
    }
    return -1;
  }
  std::string message() const { return readText(err); }
};

// Waits (up to a minute) until some file below `directory` has a name that contains `part`.
bool waitForFile(const fs::path& directory, const std::string& part) {
  for (int tenth = 0; tenth < 600; ++tenth) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error))
      if (it->path().filename().string().find(part) != std::string::npos) return true;
    ::usleep(100000);
  }
  return false;
}

// A module file that is a named pipe holds a run in the loader, after its outputs are made and
// before its first frame, for as long as the test keeps the pipe's other end open without
// writing; what the test then writes is no module, so the run fails. That makes races between
// runs deterministic.
class HeldModule {
 public:
  explicit HeldModule(fs::path path) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  }
  ~HeldModule() { release(); }
  const fs::path& path() const { return path_; }
  // Waits until the run has opened the pipe; it then waits for bytes that do not come.
  bool hold() {
    for (int tenth = 0; tenth < 600 && fd_ < 0; ++tenth) {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd_ < 0) ::usleep(100000);
    }
    return fd_ >= 0;
  }
  // Closes the pipe without a byte, for a run that is gone.
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Lets the run read a module file that is not one.
  void release() {
    if (fd_ < 0) return;
    const char junk[] = "not a module";
    EXPECT_EQ(::write(fd_, junk, sizeof junk), ssize_t(sizeof junk));
    ::close(fd_);
    fd_ = -1;
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// The farm layout: two chunks' runs writing below one out/. The failing one made out/, then the
// good one wrote out/0/ into it; the failing one's cleanup leaves out/ and everything of the
// good run's.
TEST_F(Files, TwoRunsIntoOneDirectoryTheFailingOneTakesOnlyItsOwn) {
  HeldModule module(scratch.dir().parent_path() / (scratch.dir().filename().string() + ".fifo"));
  Child failing(
      {TORVI_RUN, (scratch / "scene.json").string(), "--module", module.path().string(), "--mdd",
       (scratch / "out" / "100").string(), "--obj", (scratch / "out" / "100" / "obj").string(),
       "--json", (scratch / "out" / "100.json").string()},
      scratch.dir().string() + ".err");
  ASSERT_TRUE(module.hold());
  ASSERT_TRUE(fs::exists(scratch / "out" / "100"));

  Outcome good = runWith({"--frames", "0-2", "--mdd", (scratch / "out" / "0").string()});
  ASSERT_EQ(good.status, 0) << good.err;
  const std::string written = readText(scratch / "out" / "0" / "Target.mdd");
  ASSERT_FALSE(written.empty());

  module.release();
  EXPECT_EQ(failing.wait(), 2) << failing.message();
  EXPECT_NE(failing.message().find("module"), std::string::npos) << failing.message();
  fs::remove(failing.err);
  fs::remove(module.path());
  EXPECT_EQ(readText(scratch / "out" / "0" / "Target.mdd"), written);
  EXPECT_EQ(scratch.files(),
            (std::vector<std::string>{"control.lwo", "out", "out/0", "out/0/Target.mdd",
                                      "scene.json", "target.lwo"}));
}

// Each output of a run in this process, with links planted beforehand at the hidden names it
// would pick first (this process's ID, the first numbers), to a file and to a directory: none is
// written through, and the output ends up a file of its own.
TEST_F(Files, NoOutputIsWrittenThroughALinkAtATemporaryName) {
  namespace tt = torvi::tools;
  const fs::path out = scratch / "out";
  torvi::tools::Scene scene = torvi::tools::loadSceneFile((scratch / "scene.json").string());
  struct Case {
    std::string name;  // the hidden names start with "." and this
    fs::path written;  // a file the output writes
    std::function<void(tt::StagedOutput&, tt::Outputs&)> add;
  } cases[] = {
      {"run.json", out / "run.json",
       [&](tt::StagedOutput& s, tt::Outputs& o) { o.add(tt::jsonOutput(s, out / "run.json")); }},
      {"Target.mdd", out / "Target.mdd",
       [&](tt::StagedOutput& s, tt::Outputs& o) {
         o.add(tt::cacheOutput(s, out, tt::CacheFormat::kMdd, scene));
       }},
      {"torvi-run", out / "Target.0012.obj",
       [&](tt::StagedOutput& s, tt::Outputs& o) { o.add(tt::objOutput(s, out, scene)); }},
      {"sheet.png", out / "sheet.png",
       [&](tt::StagedOutput& s, tt::Outputs& o) {
         o.add(tt::contactSheet(s, out / "sheet.png", {}));
       }},
      {"saved.json", out / "saved.json",
       [&](tt::StagedOutput& s, tt::Outputs&) { s.add(out / "saved.json", "{}\n"); }},
  };
  const std::string pid = std::to_string(::getpid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    fs::create_directories(out);
    writeText(scratch / "victim", "keep");
    fs::create_directories(scratch / "victim-dir");
    for (int n = 0; n < 8; ++n)
      fs::create_symlink(scratch / (n % 2 ? "victim" : "victim-dir"),
                         out / ("." + c.name + ".tmp-" + pid + "-" + std::to_string(n)));
    {
      tt::StagedOutput staged;
      tt::Outputs outputs;
      c.add(staged, outputs);
      tt::RunResult result = tt::runScene(scene, TORVI_MODULE_FILE, outputs);
      outputs.finish(result);
      staged.commit();
    }
    EXPECT_EQ(readText(scratch / "victim"), "keep");
    EXPECT_TRUE(fs::is_empty(scratch / "victim-dir"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.written)));
    EXPECT_GT(fs::file_size(c.written), 2u);
    if (c.name == "sheet.png") {
      EXPECT_EQ(readText(c.written).substr(0, 4), "\x89PNG");
    }
  }
}

// Outputs that would write one file are refused before the run, whichever of them names it as
// an OBJ frame, relatively or absolutely, whether the directory exists or not; names that are
// not the same file are not.
TEST_F(Files, TwoOutputsAimedAtOneFileAreRefusedInEveryCase) {
  const std::string dir = scratch.dir().string();
  struct Case {
    std::string args;  // run in the scratch directory; DIR is its absolute path
    bool refused;
  } cases[] = {
      {"--json out/Target.0000.obj --obj out", true},
      {"--obj out --json out/Target.0012.obj", true},
      {"--png out/Target.0005.obj --obj DIR/out", true},
      {"--save out/./Target.0007.obj --obj out/", true},
      {"--json col/Target.mdd --mdd col", true},
      {"--json DIR/col/Target.pc2 --pc2 col", true},
      {"--json ./x/../col/Target.mdd --mdd DIR/col", true},
      {"--png same.png --save DIR/same.png", true},
      {"--json out --mdd out", true},
      {"--json out/Target.mdd --png out/Target.mdd/sheet.png", true},
      // Not one file: a frame the run does not reach, another target's name, other extensions.
      {"--json out/Target.0013.obj --obj out", false},
      {"--json out/Target.0012.obj.json --obj out --save out/Control.0001.obj", false},
      {"--json col/Target.pc2 --mdd col", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string args = c.args;
    for (size_t at; (at = args.find("DIR")) != std::string::npos;) args.replace(at, 3, dir);
    const std::vector<std::string> before = scratch.files();
    const std::string command = "cd " + quote(dir) + " && " + quote(TORVI_RUN) + " --module " +
                                quote(TORVI_MODULE_FILE) + " scene.json " + args + " 2>" +
                                quote(dir + "/../" + scratch.dir().filename().string() + ".err");
    const int raw = std::system(command.c_str());
    const fs::path err = scratch.dir().parent_path() / (scratch.dir().filename().string() + ".err");
    const std::string message = readText(err);
    fs::remove(err);
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (c.refused) {
      EXPECT_EQ(status, 2) << message;
      EXPECT_NE(message.find("is asked for"), std::string::npos) << message;
      EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
      EXPECT_EQ(scratch.files(), before);
    } else {
      EXPECT_EQ(status, 0) << message;
    }
    for (const char* made : {"out", "col", "same.png"}) fs::remove_all(scratch / made);
  }
}

// Two links at different names to one file are two outputs: each link is replaced by its file,
// and the file they pointed to is left alone.
TEST_F(Files, TwoLinksToOneFileAreTwoOutputs) {
  writeText(scratch / "shared", "theirs");
  fs::create_symlink(scratch / "shared", scratch / "a.json");
  fs::create_symlink(scratch / "shared", scratch / "b.txt");
  Outcome outcome =
      runWith({"--json", (scratch / "a.json").string(), "--save", (scratch / "b.txt").string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readText(scratch / "shared"), "theirs");
  for (const char* name : {"a.json", "b.txt"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(scratch / name))) << name;
  EXPECT_NO_THROW(json::parse(readText(scratch / "a.json")));
  EXPECT_NE(readText(scratch / "b.txt").find("TorviControl"), std::string::npos);
}

// A run whose outputs will not fit in their file system's free space is refused before its first
// frame, in one line naming both figures; --no-space-check lets it run (here into a fault at its
// second frame, so that it stops at once).
TEST_F(Files, OutputsThatWillNotFitAreRefusedBeforeTheFirstFrame) {
  struct statvfs space {};
  ASSERT_EQ(::statvfs(scratch.dir().c_str(), &space), 0);
  const double free = double(space.f_bavail) * double(space.f_frsize);
  // Two billion frames of 12 points: about 2.5 TB of JSON and 190 GB of MDD.
  if (free > 1e12) GTEST_SKIP() << "the scratch file system has more than 1 TB free";
  writeScene(-1000000000, 1000000000);
  const std::vector<std::string> before = scratch.files();
  Outcome refused = runWith(
      {"--json", (scratch / "new" / "run.json").string(), "--mdd", (scratch / "mdd").string()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("run.json: the run's outputs need about "), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find(" TB on its file system, which has "), std::string::npos)
      << refused.err;
  // The free space it names is the file system's, give or take what others write meanwhile.
  const size_t has = refused.err.find("which has ");
  ASSERT_NE(has, std::string::npos) << refused.err;
  std::istringstream named(refused.err.substr(has + 10));
  double figure = 0;
  std::string unit;
  named >> figure >> unit;
  const std::map<std::string, double> units = {
      {"bytes", 1}, {"kB", 1e3}, {"MB", 1e6}, {"GB", 1e9}, {"TB", 1e12}};
  ASSERT_EQ(units.count(unit), 1u) << refused.err;
  EXPECT_NEAR(figure * units.at(unit), free, 0.1 * free + 1e9) << refused.err;
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  EXPECT_EQ(scratch.files(), before);

  fs::create_directories(scratch / "obj" / "Target.-999999999.obj");
  const std::vector<std::string> obstacle = scratch.files();
  Outcome unchecked = runWith({"--json", (scratch / "new" / "run.json").string(), "--obj",
                               (scratch / "obj").string(), "--no-space-check"});
  EXPECT_EQ(unchecked.status, 2);
  EXPECT_NE(unchecked.err.find("Target.-999999999.obj: is a directory"), std::string::npos)
      << unchecked.err;
  EXPECT_EQ(scratch.files(), obstacle);
}

// The sizes as messages give them.
TEST(SizeText, ThreeFiguresAndAUnit) {
  EXPECT_EQ(torvi::tools::sizeText(0), "0 bytes");
  EXPECT_EQ(torvi::tools::sizeText(999), "999 bytes");
  EXPECT_EQ(torvi::tools::sizeText(1000), "1 kB");
  EXPECT_EQ(torvi::tools::sizeText(41.5e9), "41.5 GB");
  EXPECT_EQ(torvi::tools::sizeText(999.9e9), "1 TB");
  EXPECT_EQ(torvi::tools::sizeText(2.456e12), "2.46 TB");
}

// A signal stops a run as a failure does: at its next frame, with nothing of its files left, one
// line, and 128 + the signal's number.
TEST_F(Files, ASignalStopsTheRunAndRemovesWhatItMade) {
  writeScene(0, 1000000);
  fs::create_directories(scratch / "kept");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string name = torvi::tools::signalName(signal);
    SCOPED_TRACE(name);
    const std::vector<std::string> before = scratch.files();
    Child run(
        {TORVI_RUN, (scratch / "scene.json").string(), "--module", TORVI_MODULE_FILE, "--obj",
         (scratch / "kept" / "obj").string(), "--json", (scratch / "new" / "run.json").string(),
         "--mdd", (scratch / "new" / "mdd").string(), "--png",
         (scratch / "new" / "sheet.png").string(), "--save", (scratch / "saved.txt").string()},
        scratch.dir().string() + ".err");
    // Some frames are written (into the OBJ files' hidden directory) when the signal comes.
    ASSERT_TRUE(waitForFile(scratch / "kept" / "obj", "Target.0001.obj"));
    ::kill(run.pid, signal);
    EXPECT_EQ(run.wait(), 128 + signal);
    const std::string message = run.message();
    fs::remove(run.err);
    EXPECT_NE(message.find("torvi-run: stopped by " + name), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(scratch.files(), before);
  }
}

// A second signal ends the run at once, even one held up where it cannot stop (in the loader),
// and still removes the hidden temporaries its outputs had made.
TEST_F(Files, ASecondSignalEndsTheRunAtOnceWithoutLeavingTemporaries) {
  HeldModule module(scratch.dir().parent_path() / (scratch.dir().filename().string() + ".fifo"));
  fs::create_directories(scratch / "kept");
  const std::vector<std::string> before = scratch.files();
  Child run({TORVI_RUN, (scratch / "scene.json").string(), "--module", module.path().string(),
             "--mdd", (scratch / "mdd").string(), "--json",
             (scratch / "kept" / "run.json").string(), "--obj", (scratch / "kept").string()},
            scratch.dir().string() + ".err");
  ASSERT_TRUE(module.hold());
  ::kill(run.pid, SIGINT);
  ::kill(run.pid, SIGTERM);
  EXPECT_EQ(run.wait(), 128 + SIGTERM) << run.message();
  module.drop();
  EXPECT_EQ(scratch.files(), before);
  fs::remove(run.err);
  fs::remove(module.path());
}

}  // namespace
