/*
 * Renders a finished check record, of a pair or a whole scene, as one HTML page. The two public
 * functions walk the record and register each object with ReportPage, which reads and encodes its
 * geometry and returns an index; control entries then refer to objects by that index. Nothing is
 * written until the end, when the JSON facts go out first, then the base64 blocks of points and
 * polygons, then the script. The facts name each block by an id built from the object's index, so
 * objects_ and data_ have to grow together.
 */
#include "tools/check/bind_report.h"

#include <cstring>
#include <map>
#include <optional>

#include "tools/check/check_reader.h"
#include "tools/common/page.h"
#include "tools/common/staged.h"
#include "tools/formats/lwo.h"

namespace torvi::tools::check {

namespace {

using nlohmann::json;

constexpr const char* kProject = "Torvi";

// The objects the page draws (each once, however many controls use it) and its controls.
class ReportPage {
 public:
  // The object's index in the page; its rest points are read with the plug-in's reader (a file
  // that cannot be read is drawn with what could be read of it).
  int object(const std::string& name, const std::string& file, const char* role) {
    // Name and file together make the key: one file used under two names in a scene is two
    // objects, and the same pair again returns the first index without reading the file twice.
    for (size_t i = 0; i < objects_.size(); ++i)
      if (objects_[i]["name"] == name && objects_[i]["file"] == file) return int(i);
    const int index = int(objects_.size());
    Data data;
    try {
      const PointList list = readPoints(file);
      // Three 4-byte floats a point, with no padding: component c of point k starts at k * 12 + c
      // * 4, so the z of point 2 is at byte 32.
      std::string bytes(list.points.size() * 12, '\0');
      for (size_t k = 0; k < list.points.size(); ++k) {
        const float xyz[3] = {float(list.points[k].x), float(list.points[k].y),
                              float(list.points[k].z)};
        for (int c = 0; c < 3; ++c) putLittle(bytes, k * 12 + size_t(c) * 4, bits(xyz[c]));
      }
      // Set only after the read has succeeded, so a throw from readPoints leaves no points and a
      // count of 0. The count has to stand before polygons() is called, which checks the polygons'
      // indexes against it.
      data.points = encode(bytes);
      data.count = list.points.size();
      if (std::strcmp(role, "target") == 0) data.polygons = polygons(file, data.count);
    } catch (const std::exception&) {
      // Missing or unreadable: the check says so; the page draws nothing of it.
    }
    const std::string id = std::to_string(index);
    objects_.push_back(
        {{"name", name},
         {"file", file},
         {"role", role},
         {"points", data.count},
         {"positions", "torvi-points-" + id},
         {"polygons", data.polygons.empty() ? json(nullptr) : json("torvi-polygons-" + id)}});
    data_.push_back(std::move(data));
    return index;
  }

  // One control's entry: the record's facts in full, and where its objects stand in the page.
  void control(const std::string& name, const std::string& targetName, std::optional<int> target,
               int controlObject, std::optional<int> morph, const json& check, bool binds, bool ok,
               const std::vector<std::string>& reasons) {
    // A check that is not an object gives nulls and empty lists. When it is one, it must hold
    // control, matched, unmatched and shared, since a const json does not create a key that is
    // absent.
    json entry = {{"control", name},
                  {"target", targetName},
                  {"points", check.is_object() ? check["control"]["points"] : json(nullptr)},
                  {"matched", check.is_object() ? check["matched"] : json(nullptr)},
                  {"unmatched", check.is_object() ? check["unmatched"]["first"] : json::array()},
                  {"shared", check.is_object() ? check["shared"]["first"] : json::array()},
                  {"binds", binds},
                  {"ok", ok},
                  {"reasons", reasons},
                  {"controlObject", controlObject},
                  {"targetObject", target ? json(*target) : json(nullptr)},
                  {"morphObject", morph ? json(*morph) : json(nullptr)}};
    if (check.is_object() && check.contains("morph") && check["morph"].is_object())
      entry["morph"] = check["morph"];
    controls_.push_back(std::move(entry));
  }

  void write(const std::filesystem::path& path, const std::string& title, const json& summary) {
    StagedOutput staged;
    StreamFile& page = staged.open(path);
    page.write(pages::head("Torvi bind report", pages::reportStyle(), pages::reportStyleHash(),
                           pages::reportScriptHash()));
    page.write(pages::jsonElement("torvi-data", {{"project", kProject},
                                                 {"title", title},
                                                 {"summary", summary},
                                                 {"objects", objects_},
                                                 {"controls", controls_}}));
    // A points block is written even when it is empty, since object() gives its id in every case;
    // a polygons block only where object() gave an id and not null.
    for (size_t i = 0; i < data_.size(); ++i) {
      const std::string id = std::to_string(i);
      page.write(pages::base64Open("torvi-points-" + id));
      page.write(data_[i].points);
      page.write(pages::kBase64Close);
      if (!data_[i].polygons.empty()) {
        page.write(pages::base64Open("torvi-polygons-" + id));
        page.write(data_[i].polygons);
        page.write(pages::kBase64Close);
      }
    }
    // After the data elements, so that they are already in the document when the browser reaches
    // the script.
    page.write(pages::scriptElement(pages::reportScript()));
    page.write(pages::kEnd);
    staged.commit();
  }

 private:
  struct Data {
    std::string points, polygons;  // base64
    size_t count = 0;
  };

  static uint32_t bits(float value) {
    uint32_t out;
    std::memcpy(&out, &value, 4);
    return out;
  }
  // Lowest byte first whatever the byte order of the machine: 1.0f, bits 0x3F800000, becomes 00 00
  // 80 3F.
  static void putLittle(std::string& bytes, size_t at, uint32_t value) {
    for (int b = 0; b < 4; ++b) bytes[at + size_t(b)] = char((value >> (8 * b)) & 0xFF);
  }
  static std::string encode(const std::string& bytes) {
    pages::Base64 encoder;
    std::string out;
    encoder.add(bytes.data(), bytes.size(), out);
    encoder.finish(out);
    return out;
  }
  // The target's polygons over its points, from the tools' reader, as the preview holds them.
  static std::string polygons(const std::string& file, size_t count) {
    Mesh mesh;
    try {
      mesh = readMesh(file);
    } catch (const std::exception&) {
      return {};
    }
    // words[0] counts the polygons kept; each follows as its size and then its point indexes. A
    // single triangle over points 0, 1 and 2 gives 1, 3, 0, 1, 2.
    std::vector<uint32_t> words{0};
    for (const std::vector<uint32_t>& polygon : mesh.polygons) {
      // The points and the polygons come from two readers that may not agree on the count, so a
      // polygon with an index past the points is dropped whole, as is an empty one.
      bool inside = !polygon.empty();
      for (uint32_t k : polygon) inside = inside && k < count;
      if (!inside) continue;
      ++words[0];
      words.push_back(uint32_t(polygon.size()));
      words.insert(words.end(), polygon.begin(), polygon.end());
    }
    if (words[0] == 0) return {};
    std::string bytes(words.size() * 4, '\0');
    for (size_t w = 0; w < words.size(); ++w) putLittle(bytes, w * 4, words[w]);
    return encode(bytes);
  }

  json objects_ = json::array(), controls_ = json::array();
  std::vector<Data> data_;
};

// A value that is not a list gives no strings, and items that are not strings are passed over
// instead of throwing.
std::vector<std::string> strings(const json& list) {
  std::vector<std::string> out;
  if (list.is_array())
    for (const json& item : list)
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace

void writePairReport(const std::filesystem::path& path, const json& report) {
  ReportPage page;
  const std::string targetFile = report["target"]["file"], controlFile = report["control"]["file"];
  const int target = page.object(targetFile, targetFile, "target");
  const int control = page.object(controlFile, controlFile, "control");
  std::optional<int> morph;
  if (report.contains("morph") && report["morph"].is_object() && report["morph"].contains("file")) {
    const std::string morphFile = report["morph"]["file"];
    morph = page.object(morphFile, morphFile, "morph");
  }
  page.control(controlFile, targetFile, target, control, morph, report, report["binds"],
               report["ok"], strings(report["reasons"]));
  const std::string title = std::filesystem::path(controlFile).filename().string() + " on " +
                            std::filesystem::path(targetFile).filename().string();
  page.write(path, title, {{"ok", report["ok"]}, {"binds", report["binds"]}});
}

void writeSceneReport(const std::filesystem::path& path, const Scene& scene, const json& report) {
  ReportPage page;
  auto fileOf = [&](const std::string& name) -> std::optional<std::string> {
    int i = scene.find(name);
    if (i < 0 || scene.objects[size_t(i)].path.empty()) return std::nullopt;
    return scene.objects[size_t(i)].path;
  };
  for (const json& entry : report["controls"]) {
    const std::string name = entry["object"];
    // The conditional makes a copy, since one branch is a temporary; the reference keeps that copy
    // alive for the rest of the loop body.
    const json& check = entry.contains("check") ? entry["check"] : json();
    // The file the check read, or else the path the scene gives; with neither, an empty path is
    // registered, so that controlObject still has an index.
    const std::string controlFile =
        check.is_object() ? check["control"]["file"].get<std::string>() : fileOf(name).value_or("");
    std::string targetName;
    std::optional<int> target, morph;
    if (entry["target"].is_object() && entry["target"]["name"].is_string())
      targetName = entry["target"]["name"];
    if (check.is_object()) target = page.object(targetName, check["target"]["file"], "target");
    const int control = page.object(name, controlFile, "control");
    if (check.is_object() && check.contains("morph") && check["morph"].is_object() &&
        check["morph"].contains("file") && entry["morph"].is_object())
      morph = page.object(entry["morph"]["name"], check["morph"]["file"], "morph");
    // The entry's faults come first and the check's reasons follow where they are not already
    // listed: faults A and reasons A, B give A, B.
    std::vector<std::string> reasons = strings(entry["faults"]);
    if (check.is_object())
      for (const std::string& reason : strings(check["reasons"]))
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end())
          reasons.push_back(reason);
    page.control(name, targetName, target, control, morph, check, entry["binds"], entry["ok"],
                 reasons);
  }
  page.write(path, std::filesystem::path(scene.path).filename().string(),
             {{"ok", report["ok"]}, {"binds", report["binds"]}, {"summary", report["summary"]}});
}

}  // namespace torvi::tools::check
