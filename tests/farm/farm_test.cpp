// torvi-farm without a cluster: its bad input, its JSON plan run by hand as another farm manager
// would, its Slurm scripts run by bash with the variables Slurm sets, --resume's checks and the
// join's refusal.
#include "farm_support.h"

namespace {

using namespace farm_test;

// Runs a plan command (argv) as a farm manager would, without a shell.
Outcome runCommand(const json& command, const fs::path& scratch) {
  std::vector<std::string> argv = command.get<std::vector<std::string>>();
  std::string program = argv.front();
  argv.erase(argv.begin());
  return run(program, argv, scratch);
}

TEST(FarmInput, BadInputIsOneLineNamingTheOptionOrFileWithExit2AndNothingLeft) {
  ArmRig rig;
  fs::create_directories(rig.scratch() / "foreign");
  writeText(rig.scratch() / "foreign" / "notes.txt", "not a bake\n");
  const std::string out = (rig.scratch() / "out").string();
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"--chunk", "0", "--mdd", out}, "--chunk 0"},
      {{"--chunk=-3", "--mdd", out}, "--chunk -3"},
      {{"--chunk", "seven", "--mdd", out}, "--chunk seven"},
      {{"--chunk", "32", "--mdd", out}, "--chunk 32"},  // the range holds 31 frames
      {{"--chunk", "8", "--frames", "0-6", "--mdd", out}, "--chunk 8"},
      {{"--mdd", out}, "--chunk"},
      {{"--chunk", "7"}, "--mdd"},
      {{"--chunk", "7", "--mdd", out, "--frames", "9-2"}, "--frames 9-2"},
      {{"--chunk", "7", "--mdd", out, "--engine", "lsf"}, "--engine"},
      {{"--chunk", "7", "--mdd", out, "--engine", "plan", "--submit"}, "--submit"},
      {{"--chunk", "7", "--mdd", out, "--wait"}, "--wait"},
      {{"--chunk", "7", "--mdd", out, "--engine", "plan", "--partition", "x"}, "--partition"},
      {{"--chunk", "7", "--mdd", out, "--module", (rig.scratch() / "none.so").string()},
       "--module"},
      {{"--chunk", "7", "--mdd", out, "--work", (rig.scratch() / "foreign").string()}, "--work"},
  };
  const std::vector<std::string> before = rig.scratch().files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    Outcome outcome = rig.farm(c.args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(c.named), std::string::npos) << outcome.err;
    ASSERT_FALSE(outcome.err.empty());
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    EXPECT_EQ(rig.scratch().files(), before);
  }

  // A scene that is not there is named, as is one without TorviPoints.
  Outcome missing =
      run(TORVI_FARM, {(rig.dir() / "gone.lws").string(), "--chunk", "7", "--mdd", out},
          rig.scratch().dir());
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("gone.lws"), std::string::npos) << missing.err;
  EXPECT_EQ(rig.scratch().files(), before);
}

TEST(FarmInput, WithoutSbatchItNamesThePackageToInstallAndLeavesNothing) {
  ArmRig rig;
  const std::vector<std::string> before = rig.scratch().files();
  Outcome outcome = run(
      "/usr/bin/env",
      {"PATH=" + (rig.scratch() / "empty").string(), TORVI_FARM, rig.scene().string(), "--module",
       TORVI_MODULE_FILE, "--chunk", "7", "--mdd", (rig.scratch() / "out").string(), "--submit"},
      rig.scratch().dir());
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("sbatch"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("slurm-client"), std::string::npos) << outcome.err;
  EXPECT_EQ(rig.scratch().files(), before);
}

// The plan's commands, run one by one as another farm manager would, bake what one run bakes.
TEST(FarmPlan, ItsChunkAndJoinCommandsBakeWhatOneRunBakes) {
  ArmRig rig;
  const fs::path out = rig.scratch() / "out";
  Outcome made = rig.farm({"--chunk", "7", "--engine", "plan", "--mdd", (out / "mdd").string(),
                           "--pc2", (out / "pc2").string(), "--obj", (out / "obj").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");                       // every frame stands alone: nothing to warn of
  const fs::path work = rig.dir() / "arm.farm";  // beside the scene, named after it
  json plan = json::parse(readText(work / "plan.json"));

  ASSERT_EQ(plan["chunks"].size(), 5u);
  const std::vector<std::pair<int, int>> frames = {{0, 6}, {7, 13}, {14, 20}, {21, 27}, {28, 30}};
  for (size_t i = 0; i < frames.size(); ++i) {
    const json& chunk = plan["chunks"][i];
    EXPECT_EQ(chunk["frames"]["first"], frames[i].first);
    EXPECT_EQ(chunk["frames"]["last"], frames[i].second);
    for (const json& word : chunk["command"]) {
      std::string text = word;
      if (text.find('/') != std::string::npos) {
        EXPECT_TRUE(fs::path(text).is_absolute()) << text;
      }
    }
  }
  EXPECT_EQ(plan["run"], json({0, 1, 2, 3, 4}));
  // Nothing is baked before the commands run.
  EXPECT_FALSE(fs::exists(out));

  for (const json& chunk : plan["chunks"]) {
    Outcome ran = runCommand(chunk["command"], rig.scratch().dir());
    ASSERT_EQ(ran.status, 0) << ran.err;
  }
  Outcome joined = runCommand(plan["join"]["command"], rig.scratch().dir());
  ASSERT_EQ(joined.status, 0) << joined.err;
  const fs::path reference = rig.reference();
  for (const char* kind : {"mdd", "pc2", "obj"}) expectSameFiles(out / kind, reference / kind);
  EXPECT_EQ(plan["join"]["outputs"],
            json({(out / "mdd" / "Skin.mdd").string(), (out / "pc2" / "Skin.pc2").string()}));
}

// The words that follow `option` in a command ("" when it lacks the option).
std::string after(const json& command, const std::string& option) {
  for (size_t w = 0; w + 1 < command.size(); ++w)
    if (command[w] == option) return command[w + 1];
  return "";
}

// With the target evaluated before its controls and the morph after its control, a frame leans on
// the two before it: every chunk but the first evaluates them first, and the bake equals one run.
TEST(FarmPlan, AnOrderInWhichFramesLagBakesWhatOneRunBakes) {
  ArmRig rig;
  json scene = json::parse(readText(TORVI_ARM_SCENE));
  scene["order"] = {"Skin", "Lower", "Upper", "Bulge"};
  const fs::path late = rig.dir() / "late.json";
  writeText(late, scene.dump());
  const fs::path out = rig.scratch() / "out", reference = rig.scratch() / "one";
  auto farm = [&](const std::vector<std::string>& more) {
    std::vector<std::string> args = {
        late.string(),          "--module", TORVI_MODULE_FILE,     "--engine", "plan", "--mdd",
        (out / "mdd").string(), "--pc2",    (out / "pc2").string()};
    args.insert(args.end(), more.begin(), more.end());
    return run(TORVI_FARM, args, rig.scratch().dir());
  };
  const fs::path work = rig.dir() / "late.farm";

  // A chunk of one frame leaves the next only one frame before it.
  Outcome small = farm({"--chunk", "1", "--frames", "10-13"});
  ASSERT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(small.err, "");  // nothing to warn of
  json plan = json::parse(readText(work / "plan.json"));
  ASSERT_EQ(plan["chunks"].size(), 4u);
  const char* warmUps[] = {"", "1", "2", "2"};
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(after(plan["chunks"][i]["command"], "--warm-up"), warmUps[i]) << "chunk " << i;
  fs::remove_all(work);

  Outcome made = farm({"--chunk", "7"});
  ASSERT_EQ(made.status, 0) << made.err;
  plan = json::parse(readText(work / "plan.json"));
  ASSERT_EQ(plan["chunks"].size(), 5u);
  for (const json& chunk : plan["chunks"]) {
    EXPECT_EQ(after(chunk["command"], "--warm-up"), chunk == plan["chunks"][0] ? "" : "2");
    Outcome ran = runCommand(chunk["command"], rig.scratch().dir());
    ASSERT_EQ(ran.status, 0) << ran.err;
  }
  Outcome joined = runCommand(plan["join"]["command"], rig.scratch().dir());
  ASSERT_EQ(joined.status, 0) << joined.err;
  Outcome one = torviRun(
      {late.string(), "--mdd", (reference / "mdd").string(), "--pc2", (reference / "pc2").string()},
      rig.scratch().dir());
  ASSERT_EQ(one.status, 0) << one.err;
  for (const char* kind : {"mdd", "pc2"}) expectSameFiles(out / kind, reference / kind);
}

// The Slurm scripts, run by bash with the variables Slurm sets, in a folder whose name holds
// everything the shell could read as code: the paths reach the tools as they are.
TEST(FarmScripts, PathsInTheScriptsAreDataWhateverTheyHold) {
  ArmRig rig(kOddName);
  const fs::path out = rig.dir() / ("out " + kOddName);
  Outcome made =
      rig.farm({"--chunk", "7", "--mdd", (out / "mdd").string(), "--pc2", (out / "pc2").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  const fs::path work = rig.dir() / "arm.farm";
  // Every task but the first warms up on the frames before its own.
  const std::string tasks = readText(work / "tasks.sbatch");
  size_t warmUps = 0;
  for (size_t at = tasks.find("--warm-up"); at != std::string::npos;
       at = tasks.find("--warm-up", at + 1))
    ++warmUps;
  EXPECT_EQ(warmUps, 4u) << tasks;
  for (int task = 0; task < 5; ++task) {
    Outcome ran = run("/usr/bin/env",
                      {"SLURM_ARRAY_TASK_ID=" + std::to_string(task), "SLURM_ARRAY_JOB_ID=7",
                       "SLURMD_NODENAME=here", "bash", (work / "tasks.sbatch").string()},
                      rig.scratch().dir());
    ASSERT_EQ(ran.status, 0) << readText(work / "logs" /
                                         ("chunk-000" + std::to_string(task) + ".log"));
  }
  EXPECT_NE(
      readText(work / "logs" / "chunk-0002.log").find("chunk 2 (frames 14-20), task 7_2 on here"),
      std::string::npos);
  Outcome joined = run("bash", {(work / "join.sbatch").string()}, rig.scratch().dir());
  ASSERT_EQ(joined.status, 0) << readText(work / "logs" / "join.log");
  const fs::path reference = rig.reference();
  expectSameFiles(out / "mdd", reference / "mdd");
  expectSameFiles(out / "pc2", reference / "pc2");
  EXPECT_EQ(pwned(rig.scratch().dir()), std::vector<fs::path>());
  // A task number the bake does not have fails.
  Outcome stray =
      run("/usr/bin/env", {"SLURM_ARRAY_TASK_ID=9", "bash", (work / "tasks.sbatch").string()},
          rig.scratch().dir());
  EXPECT_EQ(stray.status, 2);
}

class FarmResume : public ::testing::Test {
 protected:
  void SetUp() override {
    Outcome made = rig.farm(options({"--engine", "plan"}));
    ASSERT_EQ(made.status, 0) << made.err;
    plan = json::parse(readText(work / "plan.json"));
    for (const json& chunk : plan["chunks"]) {
      Outcome ran = runCommand(chunk["command"], rig.scratch().dir());
      ASSERT_EQ(ran.status, 0) << ran.err;
    }
  }
  std::vector<std::string> options(std::vector<std::string> more) {
    std::vector<std::string> all = {
        "--chunk", "7", "--mdd", (out / "mdd").string(), "--pc2", (out / "pc2").string()};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  fs::path chunkCache(int chunk, const char* kind) {
    return work / "chunks" / ("000" + std::to_string(chunk)) / kind / (std::string("Skin.") + kind);
  }
  json resumedPlan() {
    Outcome resumed = rig.farm(options({"--engine", "plan", "--resume"}));
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    return json::parse(readText(work / "plan.json"));
  }

  ArmRig rig;
  fs::path out = rig.scratch() / "out";
  fs::path work = rig.dir() / "arm.farm";
  json plan;
};

TEST_F(FarmResume, RunsOnlyTheChunksWhoseCachesAreMissingOrNotWhole) {
  EXPECT_EQ(resumedPlan()["run"], json::array());
  fs::remove(chunkCache(1, "mdd"));
  std::string cache = readText(chunkCache(3, "pc2"));
  writeText(chunkCache(3, "pc2"), cache.substr(0, cache.size() - 5));  // cut short
  EXPECT_EQ(resumedPlan()["run"], json({1, 3}));
}

TEST_F(FarmResume, RefusesAChunkCacheOfAnotherRigOrBakeAndChangesNothing) {
  // An MDD of 7 frames of 4 points: the right frames, another rig.
  std::string foreign;
  auto big32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) foreign += char((v >> shift) & 0xFF);
  };
  big32(7);
  big32(4);
  foreign += std::string(7 * 4 + 7 * 4 * 12, '\0');
  writeText(chunkCache(2, "mdd"), foreign);
  const std::string before = readText(work / "plan.json");
  Outcome refused = rig.farm(options({"--engine", "plan", "--resume"}));
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find(chunkCache(2, "mdd").string()), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("another rig"), std::string::npos) << refused.err;
  EXPECT_EQ(readText(work / "plan.json"), before);

  // Chunk 1's cache in chunk 2's place: the right rig, but other frames.
  fs::copy_file(chunkCache(1, "pc2"), chunkCache(2, "pc2"), fs::copy_options::overwrite_existing);
  fs::remove(chunkCache(2, "mdd"));
  Outcome moved = rig.farm(options({"--engine", "plan", "--resume"}));
  EXPECT_EQ(moved.status, 2);
  EXPECT_NE(moved.err.find(chunkCache(2, "pc2").string() + ": holds other frames than chunk 2"),
            std::string::npos)
      << moved.err;
  EXPECT_EQ(readText(work / "plan.json"), before);

  // A work folder of another chunking is no place to resume.
  Outcome other = rig.farm({"--chunk", "5", "--mdd", (out / "mdd").string(), "--pc2",
                            (out / "pc2").string(), "--engine", "plan", "--resume"});
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find("--resume"), std::string::npos) << other.err;
  EXPECT_EQ(readText(work / "plan.json"), before);
}

TEST_F(FarmResume, TheJoinNamesTheChunksThatAreMissingAndWritesNothing) {
  fs::remove(chunkCache(3, "mdd"));
  fs::remove(chunkCache(4, "pc2"));
  Outcome joined = runCommand(plan["join"]["command"], rig.scratch().dir());
  EXPECT_EQ(joined.status, 1);
  EXPECT_NE(joined.err.find("chunk 3 (frames 21-27), chunk 4 (frames 28-30)"), std::string::npos)
      << joined.err;
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
