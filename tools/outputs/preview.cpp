#include "tools/outputs/preview.h"
#include "base/names.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/names.h"
#include "tools/cache/cache.h"
#include "tools/common/page.h"
#include "tools/common/paths.h"

namespace torvi::tools {

namespace {

using nlohmann::json;

constexpr const char* kProject = "Torvi";
// The plug-in keeps a name in kNameLength bytes: a control's target is found by the characters
// of it that the field holds.
constexpr size_t kStoredName = size_t(kNameLength) - 1;

// The longest a list of point numbers 0..count-1 can be as JSON, commas included.
uint64_t pointListSize(uint64_t count) {
  uint64_t size = 2, from = 0, width = 1, bound = 10;
  while (from < count) {
    uint64_t to = std::min(count, bound);
    size += (to - from) * (width + 1);
    from = to, ++width, bound *= 10;
  }
  return size;
}

// A rest position as a key: equal coordinates give equal keys (+0 and -0 alike).
struct RestKey {
  uint32_t x, y, z;
  bool operator==(const RestKey&) const = default;
};
struct RestHash {
  size_t operator()(const RestKey& k) const {
    return size_t((uint64_t(k.x) * 0x9E3779B97F4A7C15ull) ^
                  (uint64_t(k.y) * 0xC2B2AE3D27D4EB4Full) ^
                  (uint64_t(k.z) * 0x165667B19E3779F9ull));
  }
};
std::optional<RestKey> restKey(const std::array<float, 3>& p) {
  for (float c : p)
    if (std::isnan(c)) return std::nullopt;  // NaN equals nothing
  auto bits = [](float c) { return std::bit_cast<uint32_t>(c == 0.0f ? 0.0f : c); };
  return RestKey{bits(p[0]), bits(p[1]), bits(p[2])};
}

// The objects a preview shows, with their parts: the targets first, then the controls and morph
// objects, each in the scene's order.
std::vector<std::pair<int, const char*>> shownObjects(const Scene& scene) {
  std::vector<std::pair<int, const char*>> shown;
  const std::vector<int> targets = objectsWithServer(scene, "TorviPoints");
  const std::vector<int> controls = objectsWithServer(scene, "TorviControl");
  const std::vector<int> morphs = objectsWithServer(scene, "TorviMorph");
  auto has = [](const std::vector<int>& list, int i) {
    return std::find(list.begin(), list.end(), i) != list.end();
  };
  for (int i : targets) shown.push_back({i, "target"});
  for (int i = 0; i < int(scene.objects.size()); ++i)
    if (!has(targets, i) && (has(controls, i) || has(morphs, i)))
      shown.push_back({i, has(controls, i) ? "control" : "morph"});
  return shown;
}

class PreviewOutput : public Output {
 public:
  PreviewOutput(StagedOutput& staged, std::filesystem::path path, const PreviewOptions& options,
                std::function<void(const std::string&)> tell)
      : staged_(staged),
        page_(staged.open(path)),
        path_(std::move(path)),
        options_(options),
        tell_(std::move(tell)) {}

  ~PreviewOutput() override {
    for (Shown& shown : shown_) {
      shown.writer.reset();
      shown.file.reset();
    }
  }

  void need(const Scene& scene, const Meshes& meshes,
            std::vector<SpaceNeed>& needs) const override {
    // The page, and beside it until it is written the shown objects' MDDs (3/4 of their part).
    uint64_t frameBytes = 0;
    for (auto [index, role] : shownObjects(scene))
      frameBytes += 12 * uint64_t(reportedPoints(scene, meshes, size_t(index)));
    const double frames = double(scene.frameCount());
    const double page =
        std::min(double(options_.budget) * double(kPreviewMegabyte),
                 double(pages::previewScript().size()) + frames * frameBytes * 4 / 3);
    needs.push_back({path_, page});
    needs.push_back({path_.parent_path() /
                         torvi::tools::pathFromUtf8("." + torvi::tools::utf8Path(path_.filename())),
                     page * 3 / 4});
  }

  void start(const Scene& scene, const Meshes& meshes) override {
    scene_ = &scene;
    for (auto [index, role] : shownObjects(scene)) addShown(scene, meshes, index, role);
    std::vector<int> controls = objectsWithServer(scene, "TorviControl");
    for (int i : controls) controls_.push_back(size_t(i));

    runFrames_ = scene.frameCount();
    keep_ = framesWithinBudget();
    json frames = json::array();
    for (size_t j = 0; j < keep_; ++j) frames.push_back(scene.frameAt(kept(j)));
    std::string note;
    if (keep_ < runFrames_) {
      note = "This page keeps " + std::to_string(keep_) + " of " + std::to_string(runFrames_) +
             " frames, evenly spaced, with all their points, to stay within --preview-budget " +
             std::to_string(options_.budget) + " (MB).";
      if (tell_) tell_(path_.string() + ": " + note);
    }
    data_ = {{"project", kProject},
             {"scene", torvi::tools::utf8Path(torvi::tools::pathFromUtf8(scene.path).filename())},
             {"scenePath", scene.path},
             {"fps", scene.fps},
             {"step", scene.step},
             {"runFrames", runFrames_},
             {"frames", std::move(frames)},
             {"thinned", note.empty() ? json(nullptr) : json(note)},
             {"objects", json::array()}};
    CacheHeader header;  // the MDD --mdd writes, of the kept frames
    header.format = CacheFormat::kMdd;
    header.frames = uint32_t(keep_);
    for (size_t j = 0; j < keep_; ++j)
      header.times.push_back(float(double(scene.frameAt(kept(j))) / scene.fps));
    for (size_t s = 0; s < shown_.size(); ++s) {
      Shown& shown = shown_[s];
      const ObjectSpec& object = scene.objects[shown.index];
      header.points = uint32_t(shown.count);
      data_["objects"].push_back(
          {{"name", object.name},
           {"role", shown.role},
           {"file", object.file},
           {"points", shown.count},
           {"mdd", {"torvi-mdd-" + std::to_string(s)}},
           {"polygons",
            shown.polygons.empty() ? json(nullptr) : json("torvi-polygons-" + std::to_string(s))}});
      // The staged output removes it when the run ends, whichever way it ends.
      shown.file = staged_.openScratch(path_, shown.scratch);
      shown.writer = std::make_unique<CacheWriter>(*shown.file, header);
    }
  }

  void wants(size_t index, std::vector<bool>&, std::vector<bool>& final) const override {
    if (!isKept(index)) return;
    for (const Shown& shown : shown_) final[shown.index] = true;
  }

  void frame(const FrameResult& frame) override {
    if (next_ >= keep_ || kept(next_) != frame.index) return;
    ++next_;
    for (Shown& shown : shown_) {
      std::span<const Vec3> points = frame.objects[shown.index].final;
      if (points.size() != shown.count)
        throw OutputError(path_.string() + ": frame " + std::to_string(frame.frame) + " of " +
                          quotedName(scene_->objects[shown.index].name) + " has " +
                          std::to_string(points.size()) + " points, not " +
                          std::to_string(shown.count));
      shown.writer->frame(points);
    }
  }

  void finish(const RunResult& result) override {
    for (Shown& shown : shown_) shown.file->close();
    page_.write(pages::head("Torvi preview", pages::previewStyle(), pages::previewStyleHash(),
                            pages::previewScriptHash()));
    page_.write(pages::jsonElement("torvi-data", data_));
    // The targets' data before the code, so that it draws them while the rest is read.
    for (size_t s = 0; s < shown_.size(); ++s)
      if (shown_[s].role == "target") writeData(s);
    page_.write(pages::scriptElement(pages::previewScript()));
    for (size_t s = 0; s < shown_.size(); ++s)
      if (shown_[s].role != "target") writeData(s);
    page_.write(pages::jsonElement("torvi-run", runData(result)));
    page_.write(pages::kEnd);
  }

 private:
  struct Shown {
    size_t index = 0;  // into the scene's objects
    std::string role;
    size_t count = 0;
    std::vector<std::array<float, 3>> rest;  // targets and controls: for the seams
    std::string polygons;                    // base64 of the polygon words; empty for none
    std::filesystem::path scratch;           // the object's MDD, until the page is written
    std::unique_ptr<StreamFile> file;
    std::unique_ptr<CacheWriter> writer;
  };

  void addShown(const Scene& scene, const Meshes& meshes, int i, const char* role) {
    const ObjectSpec& object = scene.objects[size_t(i)];
    const Mesh& mesh = meshes[size_t(i)];
    Shown shown;
    shown.index = size_t(i);
    shown.role = role;
    shown.count = reportedPoints(scene, meshes, size_t(i));
    if (shown.count > size_t(std::numeric_limits<int32_t>::max()))
      throw OutputError(path_.string() + ": " + std::to_string(shown.count) + " points of " +
                        quotedName(object.name) + " are more than a point cache can count");
    if (shown.role != "morph")
      for (size_t k = 0; k < shown.count && k < mesh.points.size(); ++k)
        shown.rest.push_back(
            {float(mesh.points[k][0]), float(mesh.points[k][1]), float(mesh.points[k][2])});
    // Little-endian words: the polygon count, then per polygon its size and point numbers; only
    // polygons over the points the host reports.
    std::vector<uint32_t> words{0};
    for (std::span<const uint32_t> polygon : mesh.polygons) {
      if (polygon.empty() ||
          std::any_of(polygon.begin(), polygon.end(), [&](uint32_t k) { return k >= shown.count; }))
        continue;
      ++words[0];
      words.push_back(uint32_t(polygon.size()));
      words.insert(words.end(), polygon.begin(), polygon.end());
    }
    if (words[0] > 0) {
      std::string bytes(words.size() * 4, '\0');
      for (size_t w = 0; w < words.size(); ++w)
        for (int b = 0; b < 4; ++b) bytes[w * 4 + size_t(b)] = char((words[w] >> (8 * b)) & 0xFF);
      pages::Base64 encoder;
      encoder.add(bytes.data(), bytes.size(), shown.polygons);
      encoder.finish(shown.polygons);
    }
    shown_.push_back(std::move(shown));
  }

  // The j-th kept frame, as an index into the run.
  size_t kept(size_t j) const {
    if (keep_ >= runFrames_) return j;
    if (keep_ == 1) return 0;
    return size_t(std::llround(double(j) * double(runFrames_ - 1) / double(keep_ - 1)));
  }
  bool isKept(size_t index) const {
    if (keep_ >= runFrames_) return index < runFrames_;
    if (keep_ == 1) return index == 0;
    const double j = double(index) * double(keep_ - 1) / double(runFrames_ - 1);
    for (double guess : {std::floor(j), std::ceil(j)})
      if (guess >= 0 && guess < double(keep_) && kept(size_t(guess)) == index) return true;
    return false;
  }

  // The most frames the page can keep within its budget: the page's code and geometry, then per
  // frame every shown object's points in base64, its time and its number in the frame list.
  size_t framesWithinBudget() const {
    const uint64_t budget = uint64_t(options_.budget) * kPreviewMegabyte;
    uint64_t fixed = pages::head("Torvi preview", pages::previewStyle(), "", "").size() + 200 +
                     pages::scriptElement(pages::previewScript()).size() + pages::kEnd.size();
    fixed += 4096 + pages::scriptJson(scene_->path).size() * 2;  // the data, but its frame list
    uint64_t perFrame = 12;                                      // a frame number in the list
    for (const Shown& shown : shown_) {
      fixed += 512 + pages::scriptJson(scene_->objects[shown.index].name).size() +
               pages::scriptJson(scene_->objects[shown.index].file).size() + shown.polygons.size() +
               16;  // the elements, the MDD header's counts
      perFrame += 4 * (4 + 12 * uint64_t(shown.count)) / 3 + 4;
      if (shown.role == "target") fixed += pointListSize(shown.count);  // its seam points
    }
    const uint64_t oneFrame = fixed + perFrame;
    if (oneFrame > budget) {
      const uint64_t needed = (oneFrame + kPreviewMegabyte - 1) / kPreviewMegabyte;
      throw OutputError("--preview-budget " + std::to_string(options_.budget) +
                        ": too small for one frame of this preview, which needs at least " +
                        std::to_string(needed) + " MB");
    }
    return size_t(std::min<uint64_t>(runFrames_, (budget - fixed) / perFrame));
  }

  // An object's polygons and MDD, each as an element of base64.
  void writeData(size_t s) {
    const Shown& shown = shown_[s];
    if (!shown.polygons.empty()) {
      page_.write(pages::base64Open("torvi-polygons-" + std::to_string(s)));
      page_.write(shown.polygons);
      page_.write(pages::kBase64Close);
    }
    page_.write(pages::base64Open("torvi-mdd-" + std::to_string(s)));
    std::ifstream in(shown.scratch, std::ios::binary);
    std::vector<char> buffer(size_t(3) << 18);
    std::string encoded;
    pages::Base64 encoder;
    while (in) {
      in.read(buffer.data(), std::streamsize(buffer.size()));
      encoded.clear();
      encoder.add(buffer.data(), size_t(in.gcount()), encoded);
      page_.write(encoded);
    }
    if (in.bad() || !in.eof())
      throw OutputError(path_.string() + ": cannot be written: its frames could not be read back");
    encoded.clear();
    encoder.finish(encoded);
    page_.write(encoded);
    page_.write(pages::kBase64Close);
  }

  // What the run found: its messages, and per target the points that more than one bound control
  // drives. A control binds only when every one of its points has a target point at exactly its
  // rest position; it drives the lowest-numbered such point.
  json runData(const RunResult& result) const {
    json messages = messagesJson(*scene_, result);
    json seams = json::array();
    for (size_t s = 0; s < shown_.size(); ++s) {
      const Shown& target = shown_[s];
      if (target.role != "target") continue;
      const std::string name = scene_->objects[target.index].name.substr(0, kStoredName);
      std::unordered_map<RestKey, uint32_t, RestHash> lowest;
      for (size_t t = target.rest.size(); t-- > 0;)
        if (auto key = restKey(target.rest[t])) lowest[*key] = uint32_t(t);
      std::vector<uint8_t> drivers(target.rest.size(), 0);
      for (size_t c : controls_) {
        const Shown* control = find(c);
        if (control == nullptr || control->index == target.index || savedTarget(result, c) != name)
          continue;
        std::vector<uint32_t> driven;
        bool full = true;
        for (const auto& p : control->rest) {
          auto key = restKey(p);
          auto found = key ? lowest.find(*key) : lowest.end();
          if (found == lowest.end()) {
            full = false;
            break;
          }
          driven.push_back(found->second);
        }
        if (!full || control->rest.size() < control->count) continue;
        std::sort(driven.begin(), driven.end());
        driven.erase(std::unique(driven.begin(), driven.end()), driven.end());
        for (uint32_t t : driven)
          if (drivers[t] < 2) ++drivers[t];
      }
      json points = json::array();
      for (size_t t = 0; t < drivers.size(); ++t)
        if (drivers[t] >= 2) points.push_back(t);
      seams.push_back({{"object", s}, {"points", std::move(points)}});
    }
    // What the run found wrong with the rig, as torvi-run tells it: each finding's line and hints.
    json findings = json::array();
    for (const json& finding : result.findings)
      findings.push_back({{"message", finding.value("message", "")},
                          {"hints", finding.value("hints", json::array())}});
    return {{"messages", std::move(messages)},
            {"findings", std::move(findings)},
            {"seams", std::move(seams)}};
  }

  const Shown* find(size_t index) const {
    for (const Shown& shown : shown_)
      if (shown.index == index) return &shown;
    return nullptr;
  }

  // The target a TorviControl's save named after the run (its first line), cut as the plug-in
  // keeps it; empty when it was not run.
  std::string savedTarget(const RunResult& result, size_t object) const {
    if (object >= result.savedLines.size()) return {};
    const auto& plugins = scene_->objects[object].plugins;
    for (size_t p = 0; p < plugins.size() && p < result.savedLines[object].size(); ++p)
      if (plugins[p].server == "TorviControl" && result.savedLines[object][p] &&
          !result.savedLines[object][p]->empty())
        return result.savedLines[object][p]->front().substr(0, kStoredName);
    return {};
  }

  StagedOutput& staged_;
  StreamFile& page_;
  std::filesystem::path path_;
  PreviewOptions options_;
  std::function<void(const std::string&)> tell_;
  const Scene* scene_ = nullptr;
  std::vector<Shown> shown_;
  std::vector<size_t> controls_;
  size_t runFrames_ = 0, keep_ = 0, next_ = 0;
  json data_;
};

}  // namespace

std::unique_ptr<Output> previewOutput(StagedOutput& staged, const std::filesystem::path& path,
                                      const PreviewOptions& options,
                                      std::function<void(const std::string&)> tell) {
  return std::make_unique<PreviewOutput>(staged, path, options, std::move(tell));
}

}  // namespace torvi::tools
