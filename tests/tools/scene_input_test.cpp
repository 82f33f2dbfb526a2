// Hostile scene input through torvi-run end to end: what is not a scene file, counts beyond what
// can be held, numbers beyond a double, names that would break a message; each refused with one
// line naming the file and the fault, exit status 2, and nothing written.
#include <sys/stat.h>

#include "tools_support.h"

namespace {

using namespace tools_test;

// Keeps one good object file beside the inputs that must be refused, and one check, expectRefused,
// that every case goes through.
class HostileScene : public ::testing::Test {
 protected:
  void SetUp() override {
    writeObject(scratch / "a.lwo", square(0), {{0, 1, 2, 3}});
    // Opening a FIFO for reading waits until someone opens it for writing. Nobody does here, so a
    // tool that opened it before looking at its type would hang the test.
    ASSERT_EQ(mkfifo((scratch / "fifo.json").c_str(), 0600), 0);
    fs::create_directories(scratch / "folder.json");
  }

  // Runs the scene with every output asked for; the scene path is reported in the message.
  void expectRefused(const std::string& scenePath, const std::string& expected) {
    // The listing must be the same after the run, so neither a file nor the folder "out" may
    // appear.
    std::vector<std::string> before = scratch.files();
    fs::path out = scratch / "out";
    Outcome outcome =
        torviRun({scenePath, "--json", (out / "a.json").string(), "--obj", (out / "obj").string(),
                  "--png", (out / "s.png").string(), "--save", (out / "saved.txt").string()},
                 scratch.dir());
    EXPECT_EQ(outcome.status, 2) << outcome.err;
    EXPECT_NE(outcome.err.find(expected), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(scenePath), std::string::npos) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    // An absurd count must be caught by a check, not by an allocation that fails.
    EXPECT_EQ(outcome.err.find("bad_alloc"), std::string::npos) << outcome.err;
    EXPECT_EQ(scratch.files(), before);
  }

  Scratch scratch;
};

// /dev/zero never ends, so reading it to the end would never finish either.
TEST_F(HostileScene, PathsThatAreNotSceneFilesAreRefusedWithoutReading) {
  struct Case {
    std::string path, expected;
  } cases[] = {
      {(scratch / "folder.json").string(), "is a directory, not a scene file"},
      {(scratch / "fifo.json").string(), "is a named pipe (FIFO), not a regular file"},
      {"/dev/zero", "is a device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    expectRefused(c.path, c.expected);
  }
}

TEST_F(HostileScene, ValuesBeyondWhatCanBeHeldAreRefusedNamingTheField) {
  // Left without its closing brace, so that a case can add members such as "motion" before closing
  // it.
  const std::string object =
      R"({"name": "A", "file": "a.lwo", "plugins": [{"server": "TorviPoints"}])";
  // Several values are valid doubles that fail in later arithmetic: 1e308 overflows when
  // multiplied by pi or by the parent's scale of 10, and the inverse of 1e-320 does not fit. 1e400
  // fails at once, reported at 2:10, its first character. The name's line break must appear
  // escaped, or the message would take two lines.
  struct Case {
    std::string name, text, expected;
  } cases[] = {
      {"point count", R"({"objects": [{"name": "A", "file": "a.lwo", "pointCount": 2147483647}]})",
       "object \"A\".pointCount: 2147483647 is more than the object file's 4 points"},
      {"fps out of range", "{\n  \"fps\": 1e400,\n  \"objects\": [" + object + "}]}",
       "scene.json:2:10: the number 1e400 is beyond the range of a double"},
      {"fps too small", R"({"fps": 1e-320, "objects": [)" + object + "}]}",
       "fps: 1e-320 is too small"},
      {"rotation in degrees",
       R"({"objects": [)" + object + R"(, "motion": [{"frame": 0, "rotation": [1e308, 0, 0]}]}]})",
       "object \"A\".motion[0].rotation[0]: is too large to turn into radians"},
      {"position through the parent's scale",
       R"({"objects": [)" + object +
           R"(, "motion": [{"frame": 0, "scale": [10, 10, 10]}]},
              {"name": "B", "file": "a.lwo", "parent": "A",
               "motion": [{"frame": 0, "position": [1e308, 0, 0]}]}]})",
       "object \"B\".motion: its position, scale and pivot, through its parents"},
      {"name with a line break", R"({"objects": [{"name": "Two\nLines", "file": "missing.lwo"}]})",
       "object \"Two\\nLines\": object file \"missing.lwo\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(scratch / "scene.json", c.text);
    expectRefused((scratch / "scene.json").string(), c.expected);
  }
}

}  // namespace
