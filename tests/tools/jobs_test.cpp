// torvi-run --jobs: a run in chunk processes writes every output byte for byte as one process
// does (in every evaluation order, the messages shown while loading once), a chunk that fails
// fails the run by name and leaves nothing, and the options are checked.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "bench/bench_rig.h"
#include "tools_support.h"

namespace {

using namespace tools_test;

// Every file below `dir`, relative to it, with its bytes.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = readText(entry.path());
  return files;
}

class Jobs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(writeArmRig(scratch.dir())); }
  // Every output of the scene under out/NAME.
  Outcome runAll(const std::string& scene, const std::string& name,
                 const std::vector<std::string>& more) {
    const fs::path out = scratch / "out" / name;
    std::vector<std::string> args = {
        (scratch / scene).string(),
        "--json",
        (out / "frames.json").string(),
        "--obj",
        (out / "obj").string(),
        "--mdd",
        (out / "mdd").string(),
        "--pc2",
        (out / "pc2").string(),
        "--png",
        (out / "sheet.png").string(),
        "--save",
        (out / ("saved." + fs::path(scene).extension().string())).string()};
    args.insert(args.end(), more.begin(), more.end());
    return torviRun(args, scratch.dir());
  }
  Scratch scratch;
};

TEST_F(Jobs, EveryOutputOfARunInChunksIsByteForByteOneProcesssOwn) {
  struct Case {
    std::string scene;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"arm.json", {}},
      {"arm.lws", {}},
      {"arm.json", {"--frames", "3-29:2", "--max-tiles", "5"}},
      // A target before its controls and a morph after its control: frames lean on the two before.
      {"arm.json", {"--order", "Skin,Lower,Upper,Bulge"}},
      {"arm.lws", {"--order", "Skin,Lower,Upper,Bulge", "--max-tiles", "4"}},
  };
  for (const Case& c : cases) {
    std::string shown = c.scene;
    for (const std::string& option : c.options) shown += " " + option;
    SCOPED_TRACE(shown);
    fs::remove_all(scratch / "out");
    std::vector<std::string> one = c.options;
    Outcome single = runAll(c.scene, "one", one);
    ASSERT_EQ(single.status, 0) << single.err;
    const auto expected = tree(scratch / "out" / "one");
    ASSERT_GT(expected.size(), 10u);
    for (const char* jobs : {"2", "5", "0"}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs);
      std::vector<std::string> options = c.options;
      options.insert(options.end(), {"--jobs", jobs});
      Outcome split = runAll(c.scene, jobs, options);
      ASSERT_EQ(split.status, 0) << split.err;
      EXPECT_EQ(split.err, single.err);  // the findings, once
      const auto got = tree(scratch / "out" / jobs);
      ASSERT_EQ(got.size(), expected.size());
      for (const auto& [name, bytes] : expected) EXPECT_TRUE(got.at(name) == bytes) << name;
    }
  }
}

// 51 targets want the 50 slots as the scene loads, and the morph's claim in the first frame is
// refused too: one warning each. A run in chunks shows them as one run does, though each chunk
// loads the scene and claims again.
TEST_F(Jobs, MessagesShownWhileLoadingAndInTheFirstFrameAppearOnce) {
  writeObject(scratch / "square.lwo", square(0), {{0, 1, 2, 3}});
  json objects = json::array();
  for (int i = 0; i < 51; ++i)
    objects.push_back({{"name", "T" + std::to_string(i)},
                       {"file", "square.lwo"},
                       {"plugins", {{{"server", "TorviPoints"}}}}});
  objects.push_back(
      {{"name", "M"}, {"file", "square.lwo"}, {"plugins", {{{"server", "TorviMorph"}}}}});
  writeText(scratch / "full.json",
            json({{"frames", {{"first", 0}, {"last", 9}}}, {"objects", objects}}).dump());
  Outcome single = torviRun(
      {(scratch / "full.json").string(), "--json", (scratch / "one.json").string()}, scratch.dir());
  ASSERT_EQ(single.status, 0) << single.err;
  Outcome split = torviRun({(scratch / "full.json").string(), "--json",
                            (scratch / "split.json").string(), "--jobs", "3"},
                           scratch.dir());
  ASSERT_EQ(split.status, 0) << split.err;
  EXPECT_EQ(readText(scratch / "split.json"), readText(scratch / "one.json"));
  json messages = json::parse(readText(scratch / "one.json"))["messages"];
  ASSERT_GE(messages.size(), 2u) << messages;
  for (size_t m = 0; m + 1 < messages.size(); ++m)
    EXPECT_EQ(messages[m]["frame"], nullptr) << messages;  // the 51st target, as the scene loads
  EXPECT_EQ(messages.back()["frame"], 0);                  // the morph, in the first frame
  EXPECT_EQ(messages.back()["line1"], "Max Torvi Objects Exceeded");
}

// The chunks of a long run, found among this machine's processes by their options.
std::vector<pid_t> chunksOf(pid_t run) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string status = readText(entry.path() / "status");
    const size_t at = status.find("PPid:\t");
    if (at == std::string::npos || std::stol(status.substr(at + 6)) != run) continue;
    if (readText(entry.path() / "cmdline").find("--warm-up") != std::string::npos)
      found.push_back(pid_t(std::stol(name)));
  }
  return found;
}

TEST_F(Jobs, AChunkThatFailsFailsTheRunByNameAndLeavesNothing) {
  auto rig = torvi::bench::makeRig(256, 256, 400);
  const fs::path out = scratch / "out";
  const std::string command =
      quote(TORVI_RUN) + " " + quote(rig->scenePath.string()) + " --module " +
      quote(TORVI_MODULE_FILE) + " --jobs 2 --mdd " + quote((out / "mdd").string()) + " --obj " +
      quote((out / "obj").string()) + " 2>" + quote((scratch / "err").string());
  const pid_t shell = ::fork();
  if (shell == 0) {
    ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
    ::_exit(127);
  }
  std::vector<pid_t> chunks;
  for (int wait = 0; wait < 600 && chunks.empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    chunks = chunksOf(shell);
  }
  ASSERT_EQ(chunks.size(), 1u);  // the second chunk: the first has no warm-up
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(chunks[0], SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::string err = readText(scratch / "err");
  EXPECT_NE(err.find("torvi-run: chunk 2 of 2 (frames 200-399): it was ended by signal 9"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(out)) << "left behind: " << scratch.files().size() << " files";
}

TEST_F(Jobs, TheProgressBarShowsTheWholeRunAndBadCountsAreRefused) {
  Outcome shown = torviRun({(scratch / "arm.json").string(), "--mdd", (scratch / "mdd").string(),
                            "--jobs", "3", "--progress"},
                           scratch.dir());
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.err.find("] 31/31 frames\n"), std::string::npos) << shown.err;
  EXPECT_EQ(shown.err.find("/10 frames"), std::string::npos) << shown.err;

  for (const char* bad : {"-1", "x", "1025", ""}) {
    SCOPED_TRACE(bad);
    Outcome refused = torviRun(
        {(scratch / "arm.json").string(), "--mdd", (scratch / "bad").string(), "--jobs", bad},
        scratch.dir());
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--jobs"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(scratch / "bad"));
  }
}

}  // namespace
