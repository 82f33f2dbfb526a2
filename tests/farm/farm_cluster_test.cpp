// torvi-farm through a real Slurm cluster, the one SLURM_CONF names (`eval "$(bash
// scripts/slurm-local.sh start)"` brings one up on this machine): the demo rig in chunks of 7
// frames equals one run, --resume bakes again only what is missing, a failed task leaves no final
// cache and is named, and every job went through the scheduler.
#include <cstdio>
#include <cstdlib>

#include "farm_support.h"

namespace {

using namespace farm_test;

class FarmCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* conf = std::getenv("SLURM_CONF");
    ASSERT_TRUE(conf && *conf) << "these tests need a Slurm cluster: run them with SLURM_CONF "
                                  "set, as `eval \"$(bash scripts/slurm-local.sh start)\"` does";
  }

  std::vector<std::string> options(const std::vector<std::string>& more) const {
    std::vector<std::string> all = {
        "--chunk", "7", "--mdd", (out / "mdd").string(), "--pc2", (out / "pc2").string()};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  // The number after `label` in the text ("" when there is none).
  static std::string numberAfter(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    if (at == std::string::npos) return "";
    at += label.size();
    size_t end = text.find_first_not_of("0123456789", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }

  // The job ids --submit printed: the chunks' array and the join.
  static std::pair<std::string, std::string> jobIds(const std::string& printed) {
    return {numberAfter(printed, "chunks: job "), numberAfter(printed, "join: job ")};
  }

  // What the scheduler says of a job (scontrol keeps ended jobs for MinJobAge): one JobState=
  // per job, per task for an array.
  std::vector<std::string> schedulerStates(const std::string& job) const {
    Outcome shown = run("scontrol", {"--oneliner", "show", "job", job}, rig.scratch().dir());
    EXPECT_EQ(shown.status, 0) << shown.err;
    std::vector<std::string> states;
    const std::string label = "JobState=";
    for (size_t at = shown.out.find(label); at != std::string::npos;
         at = shown.out.find(label, at + 1)) {
      size_t start = at + label.size();
      states.push_back(shown.out.substr(start, shown.out.find(' ', start) - start));
    }
    return states;
  }

  void expectSameAsOneRun(const fs::path& folder) {
    const fs::path reference = rig.reference();
    expectSameFiles(folder / "mdd", reference / "mdd");
    expectSameFiles(folder / "pc2", reference / "pc2");
  }

  ArmRig rig{kOddName};
  fs::path out = rig.dir() / "out";
  fs::path work = rig.dir() / "arm.farm";
};

TEST_F(FarmCluster, ChunksThroughSlurmEqualOneRunAndResumeBakesOnlyWhatIsMissing) {
  Outcome baked = rig.farm(options({"--submit", "--wait"}));
  ASSERT_EQ(baked.status, 0) << baked.out << baked.err;
  expectSameAsOneRun(out);
  EXPECT_EQ(pwned(rig.scratch().dir()), std::vector<fs::path>());

  // Through the scheduler: both jobs known to it and completed, five tasks, each task's log
  // written on a node with its array task id.
  auto [chunks, join] = jobIds(baked.out);
  ASSERT_FALSE(chunks.empty()) << baked.out;
  ASSERT_FALSE(join.empty()) << baked.out;
  EXPECT_EQ(schedulerStates(chunks), std::vector<std::string>(5, "COMPLETED"));
  EXPECT_EQ(schedulerStates(join), std::vector<std::string>{"COMPLETED"});
  for (int task = 0; task < 5; ++task)
    EXPECT_NE(readText(work / "logs" / ("chunk-000" + std::to_string(task) + ".log"))
                  .find("task " + chunks + "_" + std::to_string(task) + " on "),
              std::string::npos);

  // One chunk's cache lost, and the final caches with it: --resume bakes that chunk alone.
  fs::remove(work / "chunks" / "0002" / "mdd" / "Skin.mdd");
  fs::remove_all(out);
  Outcome resumed = rig.farm(options({"--resume", "--wait"}));
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_NE(resumed.out.find("tasks 2 of 5"), std::string::npos) << resumed.out;
  expectSameAsOneRun(out);
  auto [again, joinAgain] = jobIds(resumed.out);
  EXPECT_EQ(schedulerStates(again), std::vector<std::string>{"COMPLETED"});
  EXPECT_EQ(schedulerStates(joinAgain), std::vector<std::string>{"COMPLETED"});
}

TEST_F(FarmCluster, AFailedTaskLeavesNoFinalCacheAndIsNamedAndTheJoinDoesNotWait) {
  // Written, not submitted; then chunk 2's cache path is taken by a folder, so that its
  // torvi-run fails on the node.
  Outcome written = rig.farm(options({}));
  ASSERT_EQ(written.status, 0) << written.err;
  fs::create_directories(work / "chunks" / "0002" / "mdd" / "Skin.mdd");
  Outcome failed = rig.farm(options({"--resume", "--wait"}));
  EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
  EXPECT_NE(failed.err.find("chunk 2 (frames 14-20) ended FAILED"), std::string::npos)
      << failed.err;
  EXPECT_NE(failed.err.find("is a directory"), std::string::npos) << failed.err;
  EXPECT_FALSE(fs::exists(out / "mdd" / "Skin.mdd"));
  EXPECT_FALSE(fs::exists(out / "pc2" / "Skin.pc2"));

  auto [chunks, join] = jobIds(failed.out);
  std::vector<std::string> states = schedulerStates(chunks);
  EXPECT_EQ(std::count(states.begin(), states.end(), "FAILED"), 1);
  // The join is not left pending on a dependency that can never be met.
  Outcome joinState = run("squeue", {"--noheader", "--states=all", "--jobs=" + join, "--format=%T"},
                          rig.scratch().dir());
  EXPECT_NE(joinState.out.find("CANCELLED"), std::string::npos) << joinState.out;

  // Mended, --resume bakes the failed chunk and the join.
  fs::remove(work / "chunks" / "0002" / "mdd" / "Skin.mdd");
  Outcome mended = rig.farm(options({"--resume", "--wait"}));
  ASSERT_EQ(mended.status, 0) << mended.out << mended.err;
  EXPECT_NE(mended.out.find("tasks 2 of 5"), std::string::npos) << mended.out;
  expectSameAsOneRun(out);
}

TEST_F(FarmCluster, ACancelledTaskEndsTheWaitAndLeavesNoFinalCache) {
  // Held, so that one task can be cancelled before any runs; the wait goes on meanwhile.
  std::string command = quote(TORVI_FARM) + " " + quote(rig.scene().string()) + " --module " +
                        quote(TORVI_MODULE_FILE);
  for (const std::string& arg : options({"--submit", "--wait", "--sbatch-arg=--hold"}))
    command += " " + quote(arg);
  const fs::path err = rig.scratch() / "wait.err";
  command += " 2>" + quote(err.string());
  FILE* farm = ::popen(command.c_str(), "r");
  ASSERT_NE(farm, nullptr);
  std::string printed;
  char line[4096];
  while (printed.find("join: job") == std::string::npos && std::fgets(line, sizeof line, farm))
    printed += line;
  auto [chunks, join] = jobIds(printed);
  ASSERT_FALSE(chunks.empty()) << printed;
  Outcome cancelled = run("scancel", {chunks + "_3"}, rig.scratch().dir());
  EXPECT_EQ(cancelled.status, 0) << cancelled.err;
  int status = ::pclose(farm);
  run("scancel", {chunks}, rig.scratch().dir());  // the tasks still held
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  const std::string message = readText(err);
  EXPECT_NE(message.find("chunk 3 (frames 21-27) ended CANCELLED"), std::string::npos) << message;
  EXPECT_NE(message.find("the join (job " + join + ") cannot start"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(out / "mdd" / "Skin.mdd"));
  EXPECT_FALSE(fs::exists(out / "pc2" / "Skin.pc2"));
}

}  // namespace
