/*
 * Splits a scene's frame range into chunks and works out the command, folders and log of each, so
 * that separate processes can bake them and a last one can join the results. makePlan() checks the
 * request and fills the plan, planJson() writes it out, and readPlan() restores it in another
 * process. Paths and commands are derived from a few stored fields whenever they are needed, so
 * the chunk that writes a file and the step that reads it agree through the same methods.
 */
#include "tools/farm/plan.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/common/text.h"
#include "tools/formats/lwo.h"

namespace torvi::tools::farm {

using nlohmann::json;

// Both ends count when the step reaches them: 1 to 10 by 4 gives 9 / 4 + 1 = 3 frames, namely 1, 5
// and 9. The first test also keeps a step of 0 out of the division, and the wider type keeps the
// difference from overflowing an int.
size_t FrameRange::count() const {
  if (step < 1 || last < first) return 0;
  return size_t((static_cast<long long>(last) - first) / step) + 1;
}

// n counts from 0 and is not checked here; it has to stay below count().
int FrameRange::at(size_t n) const {
  return int(static_cast<long long>(first) + static_cast<long long>(n) * step);
}

std::string FrameRange::text() const {
  std::string text = std::to_string(first) + "-" + std::to_string(last);
  if (step != 1) text += ":" + std::to_string(step);
  return text;
}

std::string extension(CacheFormat format) { return std::string(".") + formatName(format); }

namespace {

// Padded to four digits so that folders and logs sort in order: 7 gives "0007". From 10000 on the
// number just grows longer.
std::string number(size_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "%04zu", index);
  return text;
}

// The points torvi-run writes per frame of the object: the host's count, i.e. the scene's
// pointCount (JSON) or the points of the layer it loads.
size_t pointCount(const Scene& scene, const ObjectSpec& object) {
  // A count given by the scene wins, with a negative one taken as 0; only without it is the
  // object's file read.
  if (object.pointCount) return size_t(std::max(0, *object.pointCount));
  if (object.isNull) return 0;
  try {
    // An LWS scene refers to one layer of the file, so only that layer's points count; otherwise
    // the points of the whole file do.
    return scene.format == Scene::Format::kLws
               ? readLayerMesh(object.path, object.layer, MeshParts::kPointsOnly).points.size()
               : readMesh(object.path, MeshParts::kPointsOnly).points.size();
  } catch (const LwoError& error) {
    throw PlanError(object.path + ": " + oneLine(error.what()));
  }
}

// Always with its step: without one, torvi-run would keep the scene's own.
std::string framesArgument(const FrameRange& range) {
  return std::to_string(range.first) + "-" + std::to_string(range.last) + ":" +
         std::to_string(range.step);
}

// The plan is stored and read again by another process, whose working directory may differ, so
// relative paths would not hold.
fs::path absolute(const std::string& path) { return fs::absolute(path).lexically_normal(); }

}  // namespace

// A folder of its own for each chunk, since all chunks write caches with the same file names.
fs::path Plan::chunkFolder(const Chunk& chunk) const {
  return work / "chunks" / number(chunk.index);
}
fs::path Plan::chunkLog(const Chunk& chunk) const {
  return work / "logs" / ("chunk-" + number(chunk.index) + ".log");
}

// This order, MDD before PC2, is the one in which commands and the plan's file lists name the
// formats.
std::vector<std::pair<CacheFormat, fs::path>> Plan::caches() const {
  std::vector<std::pair<CacheFormat, fs::path>> list;
  if (mdd) list.emplace_back(CacheFormat::kMdd, *mdd);
  if (pc2) list.emplace_back(CacheFormat::kPc2, *pc2);
  return list;
}

fs::path Plan::chunkCache(const Chunk& chunk, CacheFormat format, const Target& target) const {
  return chunkFolder(chunk) / formatName(format) / (target.base + extension(format));
}

// `format` must be one that caches() returns; the folder of a format not asked for is unset and
// may not be dereferenced.
fs::path Plan::finalCache(CacheFormat format, const Target& target) const {
  return (format == CacheFormat::kMdd ? *mdd : *pc2) / (target.base + extension(format));
}

fs::path Plan::chunkObjFolder(const Chunk& chunk) const { return chunkFolder(chunk) / "obj"; }

std::vector<std::string> Plan::chunkCommand(const Chunk& chunk) const {
  std::vector<std::string> command = {programs.torviRun.string(),
                                      scene.string(),
                                      "--module",
                                      programs.module.string(),
                                      "--frames",
                                      framesArgument(chunk.frames),
                                      "--no-progress"};
  // A chunk after the first evaluates the frames before its own first, as one run did.
  const size_t before =
      size_t((static_cast<long long>(chunk.frames.first) - frames.first) / frames.step);
  // `before` counts steps, not frame numbers: in a range from 1 by 5, a chunk starting at 51 has
  // 50 / 5 = 10 frames before it. The division relies on a step of at least 1, which makePlan()
  // ensures by refusing an empty range. A warm-up of 0 adds no option.
  if (size_t warmUp = warmUpFor(before))
    command.insert(command.end(), {"--warm-up", std::to_string(warmUp)});
  for (const auto& [format, folder] : caches()) {
    command.push_back(std::string("--") + formatName(format));
    // Must stay the folder that chunkCache() builds its paths on, or the files would be looked for
    // in the wrong place.
    command.push_back((chunkFolder(chunk) / formatName(format)).string());
  }
  if (obj) {
    command.push_back("--obj");
    command.push_back(chunkObjFolder(chunk).string());
  }
  return command;
}

// The join gets nothing but the plan file, so that file has to be written before this command
// runs.
std::vector<std::string> Plan::joinCommand() const {
  return {programs.torviFarm.string(), "--join", planFile().string()};
}

std::string Plan::describe(const Chunk& chunk) const {
  return "chunk " + std::to_string(chunk.index) + " (frames " + chunk.frames.text() + ")";
}

// Writes nothing to disk, though it may read object files to count their points. Any problem with
// the request is thrown as a PlanError before a plan is returned.
Plan makePlan(const Scene& scene, const Request& request, const Programs& programs) {
  Plan plan;
  plan.scene = absolute(request.scene);
  plan.frames = {scene.first, scene.last, scene.step};
  plan.fps = scene.fps;
  plan.programs = programs;
  if (!request.mdd.empty()) plan.mdd = absolute(request.mdd);
  if (!request.pc2.empty()) plan.pc2 = absolute(request.pc2);
  if (!request.obj.empty()) plan.obj = absolute(request.obj);
  if (!plan.mdd && !plan.pc2 && !plan.obj)
    throw PlanError("nothing to bake: give --mdd DIR, --pc2 DIR or --obj DIR");
  // By default the work folder lies beside the scene: /shots/a.lws gets /shots/a.farm.
  plan.work = request.work.empty()
                  ? plan.scene.parent_path() / (plan.scene.stem().string() + ".farm")
                  : absolute(request.work);

  const size_t frames = plan.frames.count();
  // For an empty range `frames` is 0 and no chunk size passes, so the code below can count on at
  // least one frame and a step of at least 1.
  if (request.chunkFrames < 1 || request.chunkFrames > frames)
    throw PlanError("--chunk " + std::to_string(request.chunkFrames) + ": expected 1 to " +
                    std::to_string(frames) + ", the frames of the range " + plan.frames.text());
  plan.chunkFrames = request.chunkFrames;

  std::vector<int> indices = objectsWithServer(scene, "TorviPoints");
  if (indices.empty())
    throw PlanError(scene.path + ": no object carries TorviPoints, so there is nothing to bake");
  std::vector<std::string> bases = fileBaseNames(scene, indices);
  // indices and bases run in parallel: bases[t] is the file name for the object at indices[t].
  for (size_t t = 0; t < indices.size(); ++t) {
    const ObjectSpec& object = scene.objects[size_t(indices[t])];
    plan.targets.push_back({object.name, bases[t], pointCount(scene, object)});
  }

  // The last chunk takes what is left: frames 1 to 10 in chunks of 4 give 1-4, 5-8 and 9-10. Each
  // end is a frame that is really baked, so with a step above 1 the last chunk may end before the
  // scene's own last frame.
  for (size_t start = 0, index = 0; start < frames; start += plan.chunkFrames, ++index) {
    size_t end = std::min(frames, start + plan.chunkFrames);
    plan.chunks.push_back(
        {index, {plan.frames.at(start), plan.frames.at(end - 1), plan.frames.step}});
  }
  return plan;
}

namespace {

json rangeJson(const FrameRange& range) {
  return {{"first", range.first}, {"last", range.last}, {"step", range.step}};
}

FrameRange rangeFrom(const json& value) {
  return {value.at("first").get<int>(), value.at("last").get<int>(), value.at("step").get<int>()};
}

// An output not asked for is written as null rather than left out, because readPlan() requires the
// key.
json optionalPath(const std::optional<fs::path>& path) {
  return path ? json(path->string()) : json(nullptr);
}

std::optional<fs::path> optionalPathFrom(const json& value) {
  if (value.is_null()) return std::nullopt;
  return fs::path(value.get<std::string>());
}

}  // namespace

// The commands, logs and file lists are there for whoever runs the plan; readPlan() does not read
// them but derives them again. `toRun` is written as given, without a check against the chunks.
json planJson(const Plan& plan, const std::vector<size_t>& toRun) {
  json chunks = json::array();
  for (const Chunk& chunk : plan.chunks) {
    json caches = json::array();
    for (const auto& [format, folder] : plan.caches())
      for (const Target& target : plan.targets)
        caches.push_back(plan.chunkCache(chunk, format, target).string());
    chunks.push_back({{"index", chunk.index},
                      {"frames", rangeJson(chunk.frames)},
                      {"command", plan.chunkCommand(chunk)},
                      {"log", plan.chunkLog(chunk).string()},
                      {"caches", caches}});
  }
  json targets = json::array();
  for (const Target& target : plan.targets)
    targets.push_back({{"name", target.name}, {"file", target.base}, {"points", target.points}});
  json finals = json::array();
  for (const auto& [format, folder] : plan.caches())
    for (const Target& target : plan.targets)
      finals.push_back(plan.finalCache(format, target).string());
  // The number after torviFarmPlan is what readPlan() tests for, and the keys below must match the
  // ones it asks for.
  return {
      {"torviFarmPlan", 1},
      {"scene", plan.scene.string()},
      {"frames", rangeJson(plan.frames)},
      {"fps", plan.fps},
      {"chunkFrames", plan.chunkFrames},
      {"work", plan.work.string()},
      {"outputs",
       {{"mdd", optionalPath(plan.mdd)},
        {"pc2", optionalPath(plan.pc2)},
        {"obj", optionalPath(plan.obj)}}},
      {"programs",
       {{"torvi-run", plan.programs.torviRun.string()},
        {"torvi-cache", plan.programs.torviCache.string()},
        {"torvi-farm", plan.programs.torviFarm.string()},
        {"module", plan.programs.module.string()}}},
      {"targets", targets},
      {"chunks", chunks},
      {"run", toRun},
      {"join",
       {{"after", "every chunk in run has ended well"},
        {"command", plan.joinCommand()},
        {"log", plan.joinLog().string()},
        {"outputs", finals}}},
  };
}

Plan readPlan(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw PlanError(file.string() + ": cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  try {
    json doc = json::parse(text.str());
    // The test for an object comes first, since value() throws on any other kind of JSON. A
    // missing marker counts as 0 and is refused.
    if (!doc.is_object() || doc.value("torviFarmPlan", 0) != 1)
      throw PlanError(file.string() + ": not a plan written by torvi-farm");
    Plan plan;
    plan.scene = doc.at("scene").get<std::string>();
    plan.work = doc.at("work").get<std::string>();
    plan.frames = rangeFrom(doc.at("frames"));
    plan.fps = doc.at("fps").get<double>();
    plan.chunkFrames = doc.at("chunkFrames").get<size_t>();
    const json& outputs = doc.at("outputs");
    plan.mdd = optionalPathFrom(outputs.at("mdd"));
    plan.pc2 = optionalPathFrom(outputs.at("pc2"));
    plan.obj = optionalPathFrom(outputs.at("obj"));
    const json& programs = doc.at("programs");
    plan.programs = {
        programs.at("torvi-run").get<std::string>(), programs.at("torvi-cache").get<std::string>(),
        programs.at("torvi-farm").get<std::string>(), programs.at("module").get<std::string>()};
    for (const json& target : doc.at("targets"))
      plan.targets.push_back({target.at("name").get<std::string>(),
                              target.at("file").get<std::string>(),
                              target.at("points").get<size_t>()});
    for (const json& chunk : doc.at("chunks"))
      plan.chunks.push_back({chunk.at("index").get<size_t>(), rangeFrom(chunk.at("frames"))});
    // A chunk's index names its folder and also serves as its position in the list, so the two
    // have to agree: 0, 1, 2 and so on without gaps.
    for (size_t i = 0; i < plan.chunks.size(); ++i)
      if (plan.chunks[i].index != i)
        throw PlanError(file.string() + ": its chunks are out of order");
    return plan;
  } catch (const json::exception& error) {
    throw PlanError(file.string() + ": not a plan written by torvi-farm (" + oneLine(error.what()) +
                    ")");
  }
}

// Compares what decides the content and place of the results. The chunks are left out because they
// follow from the frame range and chunkFrames, and of the programs only the module counts.
bool sameBake(const Plan& plan, const Plan& other) {
  auto targetsEqual = [&] {
    if (plan.targets.size() != other.targets.size()) return false;
    // Compared position by position, so the same targets in another order count as a different
    // bake.
    for (size_t t = 0; t < plan.targets.size(); ++t)
      if (plan.targets[t].name != other.targets[t].name ||
          plan.targets[t].base != other.targets[t].base ||
          plan.targets[t].points != other.targets[t].points)
        return false;
    return true;
  };
  return plan.scene == other.scene && plan.work == other.work && plan.frames == other.frames &&
         plan.fps == other.fps && plan.chunkFrames == other.chunkFrames && plan.mdd == other.mdd &&
         plan.pc2 == other.pc2 && plan.obj == other.obj &&
         plan.programs.module == other.programs.module && targetsEqual();
}

}  // namespace torvi::tools::farm
