// torvi-run's JSON scenes: the objects with their files and plug-ins, keyed motion, parents and
// panel scripts, read into the scene model and checked field by field.
#include "tools/formats/json_scene.h"
#include "tools/common/paths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tools/common/file.h"
#include "tools/common/paths.h"
#include "tools/common/text.h"
#include "tools/scene/hierarchy.h"
#include "tools/scene/validate.h"

namespace torvi::tools {
namespace {

using nlohmann::json;

// Everything below reports through fail(), which prefixes the file.
class JsonFields {
 public:
  explicit JsonFields(std::string path) : path_(std::move(path)) {}

  [[noreturn]] void fail(const std::string& where, const std::string& what) const {
    throw SceneError(oneLine(path_) + ": " + (where.empty() ? "" : where + ": ") + what);
  }

  void onlyKeys(const json& value, const std::string& where, std::set<std::string> allowed) const {
    for (auto it = value.begin(); it != value.end(); ++it)
      if (!allowed.count(it.key())) {
        std::string list;
        for (const std::string& key : allowed) list += (list.empty() ? "" : ", ") + key;
        fail(where, "unknown key \"" + it.key() + "\" (expected one of: " + list + ")");
      }
  }

  const json& object(const json& value, const std::string& where) const {
    if (!value.is_object()) fail(where, "expected an object, found " + kind(value));
    return value;
  }
  const json& array(const json& value, const std::string& where) const {
    if (!value.is_array()) fail(where, "expected an array, found " + kind(value));
    return value;
  }
  double number(const json& value, const std::string& where) const {
    if (!value.is_number()) fail(where, "expected a number, found " + kind(value));
    double d = value.get<double>();
    if (!std::isfinite(d)) fail(where, "expected a finite number");
    return d;
  }
  int integer(const json& value, const std::string& where) const {
    double d = number(value, where);
    if (d != std::floor(d)) fail(where, "expected a whole number, found " + text(value));
    if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
      fail(where, text(value) + " is out of range (from -2147483648 to 2147483647)");
    return int(d);
  }
  std::string string(const json& value, const std::string& where) const {
    if (!value.is_string()) fail(where, "expected a string, found " + kind(value));
    return value.get<std::string>();
  }
  bool boolean(const json& value, const std::string& where) const {
    if (!value.is_boolean()) fail(where, "expected true or false, found " + kind(value));
    return value.get<bool>();
  }
  Vec3 vec3(const json& value, const std::string& where) const {
    if (!value.is_array() || value.size() != 3)
      fail(where, "expected an array of three numbers, found " + kind(value));
    return {number(value[0], where + "[0]"), number(value[1], where + "[1]"),
            number(value[2], where + "[2]")};
  }

  static std::string kind(const json& value) {
    if (value.is_array()) return "an array of " + std::to_string(value.size());
    if (value.is_object()) return "an object";
    if (value.is_string()) return "the string " + text(value);
    if (value.is_boolean()) return text(value);
    if (value.is_null()) return "null";
    return text(value);
  }
  // As JSON, on one line, whatever bytes a string holds.
  static std::string text(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  }

 private:
  std::string path_;
};

// nlohmann reports the byte after the offending one; users want its line and column.
std::string lineAndColumn(const std::string& text, size_t byte) {
  size_t offending = byte > 0 ? std::min(byte - 1, text.size()) : 0;
  size_t line = 1, lineStart = 0;
  // A line ends at LF, CRLF or a CR alone.
  for (size_t i = 0; i < offending; ++i)
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      lineStart = i + 1;
    }
  return std::to_string(line) + ":" + std::to_string(offending - lineStart + 1);
}

// nlohmann refuses a number beyond the range of a double without a position; find the number in
// the text to give one.
std::string outOfRange(const std::string& text, const std::string& message) {
  const size_t open = message.find('\'');
  const size_t close = open == std::string::npos ? open : message.find('\'', open + 1);
  if (close == std::string::npos) return ": a number is beyond the range of a double";
  const std::string number = message.substr(open + 1, close - open - 1);
  const size_t at = text.find(number);
  const std::string place = at == std::string::npos ? "" : ":" + lineAndColumn(text, at + 1);
  return place + ": the number " + oneLine(number) + " is beyond the range of a double";
}

// The part of a nlohmann parse message after its own position prefix.
std::string parseReason(const std::string& message) {
  size_t at = message.find(": ");
  std::string reason = at == std::string::npos ? message : message.substr(at + 2);
  return reason;
}

PanelScript parsePanel(const JsonFields& check, const json& value, const std::string& where) {
  check.object(value, where);
  check.onlyKeys(value, where, {"target", "morph", "axis", "zero", "full", "strength", "confirm"});
  PanelScript panel;
  if (value.contains("target")) panel.target = check.string(value["target"], where + ".target");
  if (value.contains("morph")) panel.morph = check.string(value["morph"], where + ".morph");
  if (value.contains("axis")) {
    const json& axis = value["axis"];
    static const std::map<std::string, int> kAxes = {{"H", 0}, {"P", 1}, {"B", 2}};
    if (axis.is_string() && kAxes.count(axis.get<std::string>()))
      panel.axis = kAxes.at(axis.get<std::string>());
    else
      check.fail(where + ".axis",
                 "expected \"H\", \"P\" or \"B\", found " + JsonFields::kind(axis));
  }
  if (value.contains("zero")) panel.zero = check.number(value["zero"], where + ".zero");
  if (value.contains("full")) panel.full = check.number(value["full"], where + ".full");
  if (value.contains("strength"))
    panel.strength = check.number(value["strength"], where + ".strength");
  if (value.contains("confirm"))
    panel.confirm = check.boolean(value["confirm"], where + ".confirm");
  return panel;
}

PluginSpec parsePlugin(const JsonFields& check, const json& value, const std::string& where) {
  check.object(value, where);
  check.onlyKeys(value, where, {"server", "loaded", "lines", "panel"});
  if (!value.contains("server")) check.fail(where, "missing \"server\"");
  PluginSpec plugin;
  plugin.server = check.string(value["server"], where + ".server");
  if (value.contains("loaded")) plugin.loaded = check.boolean(value["loaded"], where + ".loaded");
  if (value.contains("lines")) {
    const json& lines = check.array(value["lines"], where + ".lines");
    for (size_t i = 0; i < lines.size(); ++i)
      plugin.lines.push_back(check.string(lines[i], where + ".lines[" + std::to_string(i) + "]"));
    plugin.hasLines = true;
    if (!plugin.loaded) check.fail(where, "\"lines\" are read by a load, but \"loaded\" is false");
  }
  if (value.contains("panel")) plugin.panel = parsePanel(check, value["panel"], where + ".panel");
  return plugin;
}

struct JsonKey {
  double frame = 0;
  std::optional<Vec3> position, rotation, scale;
  std::string where;
};

JsonKey parseKey(const JsonFields& check, const json& value, const std::string& where) {
  check.object(value, where);
  check.onlyKeys(value, where, {"frame", "position", "rotation", "scale"});
  if (!value.contains("frame")) check.fail(where, "missing \"frame\"");
  JsonKey key;
  key.where = where;
  key.frame = check.number(value["frame"], where + ".frame");
  if (value.contains("position")) key.position = check.vec3(value["position"], where + ".position");
  if (value.contains("rotation")) key.rotation = check.vec3(value["rotation"], where + ".rotation");
  if (value.contains("scale")) key.scale = check.vec3(value["scale"], where + ".scale");
  return key;
}

// The keys become linear spans held at both ends, in seconds and radians; the position channel
// holds position + pivot, so that the host's P + R·(S ⊙ (v − pivot)) serves the JSON format.
Motion motionOf(const JsonFields& check, const std::vector<JsonKey>& keys, const Vec3& pivot,
                double fps) {
  Motion motion;
  motion.pivot = pivot;
  auto add = [&](int channel, double value, double time) {
    motion.channels[size_t(channel)].keys.push_back(
        EnvelopeKey{value, time, SpanShape::kLinear, {}});
  };
  for (const JsonKey& key : keys) {
    const double time = key.frame / fps;
    if (!std::isfinite(time))
      check.fail(key.where + ".frame", "its time (frame / fps) is not a finite number");
    for (size_t i = 0; i < 3; ++i) {
      const std::string index = "[" + std::to_string(i) + "]";
      if (key.position) {
        const double value = (*key.position)[i] + pivot[i];
        if (!std::isfinite(value))
          check.fail(key.where + ".position" + index,
                     "plus the pivot is beyond the range of numbers");
        add(kPositionX + int(i), value, time);
      }
      if (key.rotation) {
        // As the host reports degrees: × π first, then / 180.
        const double turned = (*key.rotation)[i] * std::numbers::pi;
        if (!std::isfinite(turned))
          check.fail(
              key.where + ".rotation" + index,
              "is too large to turn into radians (degrees × π is beyond the range of numbers)");
        add(kHeading + int(i), turned / 180, time);
      }
      if (key.scale) add(kScaleX + int(i), (*key.scale)[i], time);
    }
  }
  for (size_t c = 0; c < motion.channels.size(); ++c) {
    Envelope& envelope = motion.channels[c];
    envelope.pre = envelope.post = Behavior::kConstant;
    for (size_t k = 1; k < envelope.keys.size(); ++k)
      if (!(envelope.keys[k].time > envelope.keys[k - 1].time))
        check.fail(keys.front().where.substr(0, keys.front().where.rfind('[')),
                   "two keys fall at the same time " + json(envelope.keys[k].time).dump() +
                       " s at this fps");
  }
  // A position channel without keys stands at the pivot.
  for (int i = 0; i < 3; ++i) {
    Envelope& envelope = motion.channels[size_t(kPositionX + i)];
    if (envelope.keys.empty()) add(kPositionX + i, pivot[size_t(i)], 0);
  }
  return motion;
}

// An element of "objects", read: the object, and its keys in frames with its pivot, which become
// its motion once the scene's fps is known (the file may give it after the objects).
struct ReadObject {
  ObjectSpec object;
  std::vector<JsonKey> keys;
  Vec3 pivot{0, 0, 0};
};

// Reads and checks an element of "objects", field by field; with `fps`, its motion too, in its
// place among the fields, so that the first fault is the one a reader of the file meets first.
ReadObject readObject(const JsonFields& check, const json& value, const std::string& where,
                      const std::filesystem::path& directory, std::optional<double> fps) {
  check.object(value, where);
  check.onlyKeys(value, where,
                 {"name", "file", "pointCount", "motion", "pivot", "parent", "plugins"});
  if (!value.contains("name")) check.fail(where, "missing \"name\"");
  ReadObject read;
  ObjectSpec& object = read.object;
  object.name = check.string(value["name"], where + ".name");
  std::string at = "object " + quotedName(object.name);
  if (!value.contains("file")) check.fail(at, "missing \"file\"");
  object.file = check.string(value["file"], at + ".file");
  object.path = utf8Path((directory / pathFromUtf8(object.file)).lexically_normal());
  if (value.contains("pointCount")) {
    int count = check.integer(value["pointCount"], at + ".pointCount");
    if (count < 0) check.fail(at + ".pointCount", "must not be negative");
    object.pointCount = count;
  }
  Vec3& pivot = read.pivot;
  if (value.contains("pivot")) pivot = check.vec3(value["pivot"], at + ".pivot");
  std::vector<JsonKey>& keys = read.keys;
  if (value.contains("motion")) {
    const json& list = check.array(value["motion"], at + ".motion");
    for (size_t i = 0; i < list.size(); ++i)
      keys.push_back(parseKey(check, list[i], at + ".motion[" + std::to_string(i) + "]"));
    std::stable_sort(keys.begin(), keys.end(),
                     [](const JsonKey& a, const JsonKey& b) { return a.frame < b.frame; });
    for (size_t i = 1; i < keys.size(); ++i)
      if (keys[i].frame == keys[i - 1].frame)
        check.fail(at + ".motion", "two keys at frame " + json(keys[i].frame).dump());
  }
  if (fps) object.motion = motionOf(check, keys, pivot, *fps);
  if (value.contains("parent")) object.parent = check.string(value["parent"], at + ".parent");
  if (value.contains("plugins")) {
    const json& plugins = check.array(value["plugins"], at + ".plugins");
    for (size_t i = 0; i < plugins.size(); ++i)
      object.plugins.push_back(
          parsePlugin(check, plugins[i], at + ".plugins[" + std::to_string(i) + "]"));
  }
  return read;
}

std::string elementWhere(size_t i) { return "objects[" + std::to_string(i) + "]"; }

// The elements of the root's "objects", each read as soon as the parser has made it and then let
// go, so that a scene of 100,000 objects is never held as JSON all at once. The first element at
// fault is kept as JSON and the ones after it are not read: the reading of the objects, after the
// file's other fields, stops at it.
class ObjectElements {
 public:
  ObjectElements(const JsonFields& check, const std::filesystem::path& directory)
      : check_(check), directory_(directory) {}

  // The parser's callback: false lets go of what it was given.
  bool take(int depth, json::parse_event_t event, json& parsed) {
    using Event = json::parse_event_t;
    if (depth == 1 && event == Event::key) {
      objectsNext_ = parsed == "objects";
    } else if (depth == 1 && event == Event::array_start && objectsNext_) {
      // A later "objects" takes the place of an earlier one, as in the file's JSON.
      count_ = 0;
      read_.clear();
      faulty_.reset();
      inside_ = true;
    } else if (depth == 1 && event == Event::array_end) {
      inside_ = false;
    } else if (depth == 2 && inside_ &&
               (event == Event::object_end || event == Event::array_end || event == Event::value)) {
      const size_t i = count_++;
      if (faulty_) return false;
      try {
        read_.push_back(readObject(check_, parsed, elementWhere(i), directory_, std::nullopt));
      } catch (const SceneError&) {
        faulty_ = std::move(parsed);
      }
      return false;
    }
    return true;
  }

  size_t count() const { return count_; }
  // Element i, with its motion at this fps; throws the first fault in it.
  ObjectSpec object(size_t i, double fps) {
    if (i < read_.size()) {
      ReadObject& read = read_[i];
      read.object.motion = motionOf(check_, read.keys, read.pivot, fps);
      return std::move(read.object);
    }
    readObject(check_, *faulty_, elementWhere(i), directory_, fps);
    throw std::logic_error(elementWhere(i) + " was read twice with two results");
  }

 private:
  const JsonFields& check_;
  std::filesystem::path directory_;
  bool objectsNext_ = false, inside_ = false;
  size_t count_ = 0;
  std::vector<ReadObject> read_;  // every element before the one at fault
  std::optional<json> faulty_;
};

}  // namespace

Scene parseJsonScene(const std::string& text, const std::string& path) {
  JsonFields check(path);
  json root;
  ObjectElements elements(check, pathFromUtf8(path).parent_path());
  try {
    root = json::parse(
        text,
        [&](int depth, json::parse_event_t event, json& parsed) {
          return elements.take(depth, event, parsed);
        },
        true, /*ignore_comments=*/true);
  } catch (const json::parse_error& error) {
    throw SceneError(oneLine(path) + ":" + lineAndColumn(text, error.byte) +
                     ": JSON syntax error: " + oneLine(parseReason(error.what())));
  } catch (const json::out_of_range& error) {
    throw SceneError(oneLine(path) + outOfRange(text, error.what()));
  } catch (const json::exception& error) {
    throw SceneError(oneLine(path) +
                     ": cannot be read as JSON: " + oneLine(parseReason(error.what())));
  }
  check.object(root, "");
  check.onlyKeys(root, "", {"fps", "frames", "order", "objects"});

  Scene scene;
  scene.format = Scene::Format::kJson;
  scene.path = path;
  scene.sourceText = text;
  if (root.contains("fps")) {
    scene.fps = check.number(root["fps"], "fps");
    if (scene.fps <= 0) check.fail("fps", "must be greater than 0");
    // Any frame's time is frame / fps: a rate this small makes them infinite.
    if (!std::isfinite(1 / scene.fps))
      check.fail("fps", JsonFields::text(root["fps"]) +
                            " is too small: a frame's time (frame / fps) would be infinite");
  }
  if (root.contains("frames")) {
    const json& frames = check.object(root["frames"], "frames");
    check.onlyKeys(frames, "frames", {"first", "last", "step"});
    if (frames.contains("first")) scene.first = check.integer(frames["first"], "frames.first");
    scene.last = scene.first;
    if (frames.contains("last")) scene.last = check.integer(frames["last"], "frames.last");
    if (frames.contains("step")) scene.step = check.integer(frames["step"], "frames.step");
    if (scene.step < 0)
      check.fail("frames.step", "is negative (" + std::to_string(scene.step) +
                                    "); frames run from first to last, so step must be at least 1");
    if (scene.step == 0) check.fail("frames.step", "is 0; it must be at least 1");
    if (scene.last < scene.first)
      check.fail("frames", "last (" + std::to_string(scene.last) + ") is before first (" +
                               std::to_string(scene.first) + ")");
  }
  // Times grow with the frame, so the ends of the range bound them all.
  for (int frame : {scene.first, scene.last})
    if (!std::isfinite(double(frame) / scene.fps))
      check.fail("fps", json(scene.fps).dump() + " makes the time of frame " +
                            std::to_string(frame) + " (frame / fps) infinite");

  if (!root.contains("objects")) check.fail("", "missing \"objects\"");
  check.array(root["objects"], "objects");
  scene.objects.reserve(elements.count());
  scene.names.reserve(elements.count());
  for (size_t i = 0; i < elements.count(); ++i) {
    ObjectSpec object = elements.object(i, scene.fps);
    if (!scene.names.insert(object.name))
      check.fail("objects", "two objects are named " + quotedName(object.name));
    scene.objects.push_back(std::move(object));
  }

  if (std::optional<SceneFault> fault = validateScene(scene)) {
    const ObjectSpec& object = scene.objects[fault->object];
    std::string where = "object " + quotedName(object.name);
    switch (fault->field) {
      case SceneFault::Field::kParent:
        where += ".parent";
        break;
      case SceneFault::Field::kMotion:
        where += ".motion";
        break;
      case SceneFault::Field::kPanel:
        where += ": " + oneLine(object.plugins[fault->plugin].server) + " panel";
        break;
    }
    check.fail(where, fault->what);
  }

  if (root.contains("order")) {
    const json& order = check.array(root["order"], "order");
    std::vector<std::string> names;
    for (size_t i = 0; i < order.size(); ++i)
      names.push_back(check.string(order[i], "order[" + std::to_string(i) + "]"));
    setOrder(scene, names, "order");
  } else {
    for (size_t i = 0; i < scene.objects.size(); ++i) scene.order.push_back(int(i));
  }
  return scene;
}

}  // namespace torvi::tools
