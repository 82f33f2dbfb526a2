// torvi-run's outputs end to end: the point caches read back, render-farm chunks that give the
// numbers of one run, a .lws scene saved back byte for byte around its plug-in blocks, nothing
// left behind by a run that fails late, and hostile options and names.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "kept_run.h"
#include "tools/formats/scene_file.h"
#include "tools/outputs/output.h"
#include "tools/outputs/table.h"
#include "tools_support.h"

namespace {

using namespace tools_test;

// ---- tiny readers of the two cache formats -------------------------------------------------

struct Cache {
  int32_t frames = 0, points = 0;
  std::vector<float> times;              // MDD: seconds per frame
  float firstFrame = 0, sampleRate = 0;  // PC2
  std::vector<float> values;             // frames × points × 3
  bool wellFormed = false;
};

uint32_t be32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
         uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}
uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at + 3])) << 24 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at]));
}
float asFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

Cache readMdd(const fs::path& path) {
  std::string b = readText(path);
  Cache c;
  if (b.size() < 8) return c;
  c.frames = int32_t(be32(b, 0));
  c.points = int32_t(be32(b, 4));
  size_t size = 8 + 4 * size_t(c.frames) + 12 * size_t(c.frames) * size_t(c.points);
  if (b.size() != size) return c;
  for (int32_t f = 0; f < c.frames; ++f) c.times.push_back(asFloat(be32(b, 8 + 4 * size_t(f))));
  for (size_t at = 8 + 4 * size_t(c.frames); at < b.size(); at += 4)
    c.values.push_back(asFloat(be32(b, at)));
  c.wellFormed = true;
  return c;
}

Cache readPc2(const fs::path& path) {
  std::string b = readText(path);
  Cache c;
  if (b.size() < 32 || b.compare(0, 12, std::string("POINTCACHE2\0", 12)) != 0 || le32(b, 12) != 1)
    return c;
  c.points = int32_t(le32(b, 16));
  c.firstFrame = asFloat(le32(b, 20));
  c.sampleRate = asFloat(le32(b, 24));
  c.frames = int32_t(le32(b, 28));
  if (b.size() != 32 + 12 * size_t(c.frames) * size_t(c.points)) return c;
  for (size_t at = 32; at < b.size(); at += 4) c.values.push_back(asFloat(le32(b, at)));
  c.wellFormed = true;
  return c;
}

// A target of two stacked squares and a control holding the upper one, turning and moving over
// frames 0-12: every frame is a different shape.
class Outputs : public ::testing::Test {
 protected:
  void SetUp() override {
    Points target = square(0), upper = square(1);
    target.insert(target.end(), upper.begin(), upper.end());
    writeObject(scratch / "target.lwo", target, {{0, 1, 2, 3}, {4, 5, 6, 7}});
    writeObject(scratch / "control.lwo", upper, {{0, 1, 2, 3}});
  }

  json scene(const std::string& target = "Target") const {
    return json::parse(R"({"fps": 24, "frames": {"first": 0, "last": 12},
      "order": ["Control", ")" +
                       target + R"("],
      "objects": [
        {"name": ")" + target +
                       R"(", "file": "target.lwo", "plugins": [{"server": "TorviPoints"}]},
        {"name": "Control", "file": "control.lwo",
         "motion": [{"frame": 0, "position": [0, 0, 0], "rotation": [0, 0, 0]},
                    {"frame": 12, "position": [1.5, 0, 5], "rotation": [30, 0, 90]}],
         "plugins": [{"server": "TorviControl",
                      "lines": [")" +
                       target + R"(", "none", "2", "0.000000", "1.570955", "1.000000"]}]}]})");
  }
  fs::path writeScene(const json& value) const {
    writeText(scratch / "scene.json", value.dump(1));
    return scratch / "scene.json";
  }
  Outcome runWith(const std::vector<std::string>& args) {
    std::vector<std::string> all = {(scratch / "scene.json").string()};
    all.insert(all.end(), args.begin(), args.end());
    return torviRun(all, scratch.dir());
  }
  Scratch scratch;
};

TEST_F(Outputs, MddAndPc2HoldEachFramesFinalPointsAsFloats) {
  writeScene(scene());
  Outcome outcome =
      runWith({"--frames", "2-12:5", "--json", (scratch / "run.json").string(), "--mdd",
               (scratch / "mdd").string(), "--pc2", (scratch / "pc2").string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  json run = json::parse(readText(scratch / "run.json"));
  ASSERT_EQ(run["frames"].size(), 3u);  // 2, 7, 12

  Cache mdd = readMdd(scratch / "mdd" / "Target.mdd");
  Cache pc2 = readPc2(scratch / "pc2" / "Target.pc2");
  ASSERT_TRUE(mdd.wellFormed);
  ASSERT_TRUE(pc2.wellFormed);
  EXPECT_EQ(mdd.frames, 3);
  EXPECT_EQ(mdd.points, 8);
  EXPECT_EQ(mdd.times, (std::vector<float>{float(2.0 / 24), float(7.0 / 24), float(12.0 / 24)}));
  EXPECT_EQ(pc2.frames, 3);
  EXPECT_EQ(pc2.points, 8);
  EXPECT_EQ(pc2.firstFrame, 2.0f);
  EXPECT_EQ(pc2.sampleRate, 5.0f);
  std::vector<float> expected;
  for (const json& frame : run["frames"])
    for (const json& point : frame["objects"][0]["final"])
      for (const json& c : point) expected.push_back(float(c.get<double>()));
  EXPECT_EQ(mdd.values, expected);
  EXPECT_EQ(pc2.values, expected);
  // The control's motion reached the skin: turned and moved, (0, 1, 0) stands at z 5 + sin 30°.
  EXPECT_FLOAT_EQ(mdd.values[2 * 24 + 4 * 3 + 2], 5.5f);
  // Only the targets get caches.
  EXPECT_FALSE(fs::exists(scratch / "mdd" / "Control.mdd"));
}

// A farm's chunks, each its own run, give the same numbers as one run over all the frames.
TEST_F(Outputs, ChunksGiveTheNumbersOfOneRun) {
  writeScene(scene());
  auto runRange = [&](const std::string& range, const std::string& name) {
    Outcome outcome =
        runWith({"--frames", range, "--json", (scratch / (name + ".json")).string(), "--mdd",
                 (scratch / name / "mdd").string(), "--pc2", (scratch / name / "pc2").string()});
    EXPECT_EQ(outcome.status, 0) << range << ": " << outcome.err;
  };
  runRange("0-12", "whole");
  runRange("0-4", "a");
  runRange("5-9", "b");
  runRange("10-12", "c");
  json whole = json::parse(readText(scratch / "whole.json"));
  Cache mdd = readMdd(scratch / "whole" / "mdd" / "Target.mdd");
  Cache pc2 = readPc2(scratch / "whole" / "pc2" / "Target.pc2");
  ASSERT_TRUE(mdd.wellFormed && pc2.wellFormed);
  size_t frame = 0;
  for (const char* name : {"a", "b", "c"}) {
    SCOPED_TRACE(name);
    json chunk = json::parse(readText(scratch / (std::string(name) + ".json")));
    Cache chunkMdd = readMdd(scratch / name / "mdd" / "Target.mdd");
    Cache chunkPc2 = readPc2(scratch / name / "pc2" / "Target.pc2");
    ASSERT_TRUE(chunkMdd.wellFormed && chunkPc2.wellFormed);
    const size_t count = chunk["frames"].size();
    const size_t floats = count * 8 * 3;
    for (size_t f = 0; f < count; ++f) EXPECT_EQ(chunk["frames"][f], whole["frames"][frame + f]);
    EXPECT_EQ(chunkMdd.times, std::vector<float>(mdd.times.begin() + long(frame),
                                                 mdd.times.begin() + long(frame + count)));
    std::vector<float> slice(mdd.values.begin() + long(frame * 24),
                             mdd.values.begin() + long(frame * 24 + floats));
    EXPECT_EQ(chunkMdd.values, slice);
    EXPECT_EQ(chunkPc2.values, slice);
    EXPECT_EQ(chunkPc2.firstFrame, float(frame));
    EXPECT_EQ(chunkPc2.values, std::vector<float>(pc2.values.begin() + long(frame * 24),
                                                  pc2.values.begin() + long(frame * 24 + floats)));
    frame += count;
  }
  EXPECT_EQ(frame, whole["frames"].size());
}

TEST_F(Outputs, OrderOverridesTheScenesOrder) {
  writeScene(scene());
  Outcome outcome =
      runWith({"--order", "Target,Control", "--json", (scratch / "run.json").string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  json run = json::parse(readText(scratch / "run.json"));
  // Evaluated before its control, the target shows the control's previous frame.
  for (size_t f = 1; f < run["frames"].size(); ++f)
    EXPECT_EQ(run["frames"][f]["objects"][0]["final"][4],
              run["frames"][f - 1]["objects"][1]["host"][0]);
}

// A .lws scene saved back: every line outside the plug-in blocks as read (odd spacing, keywords
// the reader skips, other plug-in classes), each TorviControl block as its save writes it, with the
// file's own line ends. LF, CRLF and CR alone (the host's older files) run alike.
TEST_F(Outputs, SaveWritesALwsSceneBackByteForByteOutsideItsTorviBlocks) {
  const std::string head =
      "LWSC\n5\n\nFirstFrame 0\nLastFrame 3\nFrameStep 1\nFramesPerSecond 24\n"
      "SomethingUnknown   1 2  3\n"
      "LoadObjectLayer 1 10000000 target.lwo\n"
      "Plugin DisplacementHandler 1 TorviPoints\nEndPlugin\n"
      "Plugin CustomObjHandler 1 SomeoneElses\n  keep   this\nEndPlugin\n"
      "\nLoadObjectLayer 1 10000001 control.lwo\n"
      "Plugin DisplacementHandler 1 TorviControl\n";
  // The panel's own rounding of the angle: what the load reads is not what the save writes.
  const std::string block = "target\nnone\n2\n0\n1.5709551\n1\n";
  const std::string saveWrites = "target\nnone\n2\n0.000000\n1.570955\n1.000000\n";
  const std::string tail = "EndPlugin\n\nAddNullObject 20000000 Null\nShadowOptions 7\n";
  auto withEnds = [](std::string text, const std::string& end) {
    std::string out;
    for (char c : text) out += c == '\n' ? end : std::string(1, c);
    return out;
  };
  std::optional<json> firstFrames;
  for (const std::string end : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(end == "\n" ? "LF" : end == "\r\n" ? "CRLF" : "CR");
    writeText(scratch / "scene.lws", withEnds(head + block + tail, end));
    Outcome outcome =
        torviRun({(scratch / "scene.lws").string(), "--save", (scratch / "saved.lws").string(),
                  "--json", (scratch / "run.json").string()},
                 scratch.dir());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readText(scratch / "saved.lws"), withEnds(head + saveWrites + tail, end));
    // --json lists every object and null, in file order, and every frame is the same whatever
    // the line ends.
    json run = json::parse(readText(scratch / "run.json"));
    std::vector<std::string> names;
    for (const json& object : run["frames"][0]["objects"]) names.push_back(object["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"target", "control", "Null"}));
    if (!firstFrames) firstFrames = run["frames"];
    EXPECT_EQ(run["frames"], *firstFrames);
  }
}

// Any failure, however late, leaves nothing of what the run was asked to write.
TEST_F(Outputs, ALateFailureLeavesNoOutputBehind) {
  writeScene(scene());
  fs::create_directories(scratch / "kept");
  struct Case {
    std::string name;
    std::string prefix;  // shell commands before the run
    std::function<void()> prepare;
    std::string expected;
  } cases[] = {
      // A disk that fills up: no file may grow past a few kB, which the JSON does.
      {"full disk", "ulimit -f 12; trap '' XFSZ; ", [] {}, "cannot be written"},
      // The OBJ file of frame 10 cannot be made: frames 0-9 are written by then.
      {"output found late", "",
       [&] { fs::create_directories(scratch / "kept" / "obj" / "Target.0010.obj"); },
       "Target.0010.obj: is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    std::vector<std::string> before = scratch.files();
    std::vector<std::string> args = {(scratch / "scene.json").string(),
                                     "--json",
                                     (scratch / "new" / "run.json").string(),
                                     "--obj",
                                     (scratch / "kept" / "obj").string(),
                                     "--mdd",
                                     (scratch / "new" / "mdd").string(),
                                     "--pc2",
                                     (scratch / "pc2").string(),
                                     "--png",
                                     (scratch / "new" / "sheet.png").string(),
                                     "--save",
                                     (scratch / "saved.txt").string()};
    std::string command = c.prefix + quote(TORVI_RUN) + " --module " + quote(TORVI_MODULE_FILE);
    for (const std::string& arg : args) command += " " + quote(arg);
    fs::path err = scratch.dir().parent_path() / (scratch.dir().filename().string() + ".err");
    int raw = std::system(("(" + command + ") 2>" + quote(err.string())).c_str());
    std::string message = readText(err);
    fs::remove(err);
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2) << message;
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(scratch.files(), before);
  }
}

// The JSON writer writes what is not a finite number as null, and every finite one so that it
// reads back as the same double.
TEST(JsonOutput, NonFiniteNumbersAreNullAndTheRestReadBackExactly) {
  Scratch scratch;
  torvi::tools::Scene scene;
  scene.path = "scene.json";
  scene.objects.resize(1);
  scene.objects[0].name = "A";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<torvi::tools::Vec3> host = {{0.1, 1.0 / 3, 1e-300}, {nan, inf, -inf}};
  std::vector<torvi::tools::Vec3> final = {{5e-324, -0.0, 1.7976931348623157e308}, {1, 2, 3}};
  {
    torvi::tools::StagedOutput staged;
    std::unique_ptr<torvi::tools::Output> output =
        torvi::tools::jsonOutput(staged, scratch / "out.json");
    output->start(scene, {});
    torvi::tools::FrameResult frame;
    frame.objects.push_back({{inf, nan, 0.5}, host, final});
    output->frame(frame);
    output->finish({});
    staged.commit();
  }
  json out = json::parse(readText(scratch / "out.json"));
  const json& object = out["frames"][0]["objects"][0];
  EXPECT_EQ(object["rotation"], json::parse("[null, null, 0.5]"));
  EXPECT_EQ(object["host"][1], json::parse("[null, null, null]"));
  EXPECT_EQ(object["host"][0].get<std::vector<double>>(),
            (std::vector<double>{0.1, 1.0 / 3, 1e-300}));
  EXPECT_EQ(object["final"][0].get<std::vector<double>>(),
            (std::vector<double>{5e-324, -0.0, 1.7976931348623157e308}));
  EXPECT_TRUE(std::signbit(object["final"][0][1].get<double>()));
}

// Hostile options: each refused with exit status 2 and one line that names the option, before
// anything is written.
TEST_F(Outputs, HostileOptionsAreRefusedInOneLineNamingTheOption) {
  writeScene(scene());
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"--tile", "1000000000"}, "--tile 1000000000: expected a whole number from 64 to 4096"},
      {{"--tile", "99999999999999999999"}, "--tile 99999999999999999999: expected"},
      {{"--tile", "-5"}, "--tile -5: expected"},
      {{"--tile", "12px"}, "--tile 12px: expected"},
      {{"--columns", "2147483647"}, "--columns 2147483647: expected a whole number from 0"},
      {{"--max-tiles", "0"}, "--max-tiles 0: expected a whole number from 1"},
      {{"--tile", "4096", "--columns", "9", "--max-tiles", "9"},
       "the contact sheet would be 36864 by"},
      {{"--frames", "5-1"}, "--frames 5-1: the last frame is before the first"},
      {{"--frames", "0-99999999999"}, "--frames 0-99999999999: frame numbers are whole numbers"},
      {{"--frames", "0-10:0"}, "--frames 0-10:0: the step is 1 or more"},
      {{"--frames", "ten"}, "--frames ten: expected FIRST-LAST or FIRST-LAST:STEP"},
      {{"--order", "Target,Nobody"}, "--order[1]: unknown object \"Nobody\""},
      {{"--order", "Target"}, "object \"Control\" is missing"},
      {{"--order", "Target,Control,Target"}, "\"Target\" is listed twice"},
      {{"--json", (scratch / "same").string(), "--save", (scratch / "same").string()},
       "same: is asked for twice"},
      {{"--json", scratch.dir().string()}, ": is a directory, not a file"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> before = scratch.files();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--png", (scratch / "out" / "s.png").string(), "--mdd",
                             (scratch / "out" / "mdd").string()});
    Outcome outcome = runWith(args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(c.expected), std::string::npos) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(scratch.files(), before);
  }
}

// The scene's motion is bounded over its own frames when it is read; frames asked for beyond them
// are bounded again, as a key there may carry the points further.
TEST_F(Outputs, FramesBeyondTheScenesOwnAreBoundedToo) {
  json value = scene();
  value["objects"][1]["motion"].push_back(
      {{"frame", 1000}, {"position", {1e302, 0, 0}}, {"rotation", {0, 0, 0}}});
  writeScene(value);
  Outcome within = runWith({"--frames", "0-12"});
  EXPECT_EQ(within.status, 0) << within.err;
  Outcome beyond = runWith({"--frames", "0-1000", "--json", (scratch / "run.json").string()});
  EXPECT_EQ(beyond.status, 2);
  EXPECT_NE(beyond.err.find("--frames 0-1000: \"Control\": its position, scale and pivot, through "
                            "its parents, carry its points beyond 1e300"),
            std::string::npos)
      << beyond.err;
  EXPECT_FALSE(fs::exists(scratch / "run.json"));
}

// Target names that are no file names: two that map to one file get two, a long one is cut for
// the file but kept whole inside.
TEST_F(Outputs, TargetNamesGetDistinctShortFileNamesAndStayWholeInside) {
  json value = scene("A!");
  value["objects"].push_back(
      {{"name", "a?"}, {"file", "target.lwo"}, {"plugins", {{{"server", "TorviPoints"}}}}});
  const std::string longName(300, 'L');
  value["objects"].push_back(
      {{"name", longName}, {"file", "target.lwo"}, {"plugins", {{{"server", "TorviPoints"}}}}});
  value["order"] = {"Control", "A!", "a?", longName};
  value["frames"] = {{"first", 0}, {"last", 1}};
  writeScene(value);
  Outcome outcome =
      runWith({"--obj", (scratch / "obj").string(), "--mdd", (scratch / "mdd").string(), "--json",
               (scratch / "run.json").string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> caches;
  for (const auto& entry : fs::directory_iterator(scratch / "mdd"))
    caches.push_back(entry.path().filename().string());
  std::sort(caches.begin(), caches.end());
  ASSERT_EQ(caches.size(), 3u);
  EXPECT_EQ(caches[0], "A_.mdd");
  EXPECT_EQ(caches[1], "L" + std::string(162, 'L') + "~" + caches[1].substr(164, 16) + ".mdd");
  EXPECT_EQ(caches[2], "a_~2.mdd");
  for (const std::string& name : caches) EXPECT_LE(name.size(), 200u);
  size_t objs = 0;
  bool whole = false;
  for (const auto& entry : fs::directory_iterator(scratch / "obj")) {
    ++objs;
    if (entry.path().filename().string().rfind("LLL", 0) == 0)
      whole = readText(entry.path()).find("o " + longName + "\n") != std::string::npos;
  }
  EXPECT_EQ(objs, 6u);
  EXPECT_TRUE(whole);
  json run = json::parse(readText(scratch / "run.json"));
  EXPECT_EQ(run["frames"][0]["objects"][3]["name"], longName);
}

// Names that are not UTF-8 (Latin-1 here, in an object's file name and in the scene's folder):
// the JSON frames carry U+FFFD in their place, and the files on disk keep their bytes.
TEST_F(Outputs, NamesThatAreNotUtf8AreReplacedInTheJsonOnly) {
  const fs::path folder = scratch / "sc\xE8nes";
  fs::create_directories(folder);
  fs::copy_file(scratch / "target.lwo", folder / "Sk\xF6n.lwo");
  const std::string text =
      "LWSC\n5\nLastFrame 1\nLoadObjectLayer 1 10000000 Sk\xF6n.lwo\n"
      "Plugin DisplacementHandler 1 TorviPoints\nEndPlugin\n";
  writeText(folder / "scene.lws", text);
  Outcome outcome =
      torviRun({(folder / "scene.lws").string(), "--json", (scratch / "run.json").string(),
                "--save", (folder / "saved.lws").string()},
               scratch.dir());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const json run = json::parse(readText(scratch / "run.json"));
  EXPECT_EQ(run["frames"][0]["objects"][0]["name"], "Sk\xEF\xBF\xBDn");
  const std::string scenePath = run["scene"];
  EXPECT_NE(scenePath.find("sc\xEF\xBF\xBDnes/scene.lws"), std::string::npos) << scenePath;
  EXPECT_EQ(readText(folder / "saved.lws"), text);
}

// The run loop hands each frame to the outputs as it is made: a sink sees them in order, once.
TEST_F(Outputs, TheSinkSeesEveryFrameInOrder) {
  writeScene(scene());
  KeptRun kept =
      runKept(torvi::tools::loadSceneFile((scratch / "scene.json").string()), TORVI_MODULE_FILE);
  ASSERT_EQ(kept.frames.size(), 13u);
  for (size_t f = 0; f < kept.frames.size(); ++f) {
    EXPECT_EQ(kept.frames[f].frame, int(f));
    ASSERT_EQ(kept.frames[f].objects.size(), 2u);
    EXPECT_EQ(kept.frames[f].objects[0].final.size(), 8u);
  }
  // Frames are their own: the last differs from the first.
  EXPECT_NE(kept.frames.front().objects[0].final[4], kept.frames.back().objects[0].final[4]);
  EXPECT_GT(kept.result.handlerSeconds, 0);
  EXPECT_GE(kept.result.frameSeconds, kept.result.handlerSeconds);
}

}  // namespace

namespace {

// torvi-run's output options come from the outputs' table: each entry is an option, with its
// help and its settings (and their defaults).
TEST(OutputTable, EveryEntryIsAnOptionOfTorviRun) {
  Scratch scratch;
  Outcome help = torviRun({"--help"}, scratch.dir());
  ASSERT_EQ(help.status, 0) << help.err;
  for (const torvi::tools::OutputKind& kind : torvi::tools::outputKinds()) {
    SCOPED_TRACE(kind.option);
    EXPECT_NE(help.out.find(kind.option + " " + kind.value), std::string::npos) << help.out;
    EXPECT_NE(help.out.find(kind.help), std::string::npos) << help.out;
    for (const torvi::tools::OutputSetting& setting : kind.settings) {
      EXPECT_NE(help.out.find(setting.option + " N=" + std::to_string(setting.fallback)),
                std::string::npos)
          << help.out;
      EXPECT_NE(help.out.find(setting.help), std::string::npos) << help.out;
    }
  }
  EXPECT_GE(torvi::tools::outputKinds().size(), 6u);
}

}  // namespace
