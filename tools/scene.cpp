/*
 * Turns the JSON text of a scene into a Scene whose cross-references have been resolved, and works
 * out where objects and their points stand at a frame. parseScene drives the reading: it parses
 * the text, hands the pieces to the small parse functions, and then settles what needs the whole
 * object list, namely parents, panel names and evaluation order. These functions share one
 * Checker, which carries the path and turns a fault into a SceneError saying where it is. The
 * later half reads the finished Scene: poseAt interpolates an object's sorted keys, and worldPoint
 * applies such poses up the parent chain. It relies on the sorted keys, resolved parent indices
 * and loop check that parsing leaves behind.
 */
#include "tools/scene.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace torvi::tools {
namespace {

using nlohmann::json;

// Everything below reports through fail(), which prefixes the file.
class Checker {
 public:
  explicit Checker(std::string path) : path_(std::move(path)) {}

  // Does not return, so callers can go on using a value after the check. An empty `where` stands
  // for the top level of the scene and leaves just the path and the message.
  [[noreturn]] void fail(const std::string& where, const std::string& what) const {
    throw SceneError(path_ + ": " + (where.empty() ? "" : where + ": ") + what);
  }

  // The value must already be known to be an object, since it.key() is meaningless for an array;
  // callers run object() first. A misspelt key is therefore an error and not a silently kept
  // default.
  void onlyKeys(const json& value, const std::string& where, std::set<std::string> allowed) const {
    for (auto it = value.begin(); it != value.end(); ++it)
      if (!allowed.count(it.key())) {
        std::string list;
        for (const std::string& key : allowed) list += (list.empty() ? "" : ", ") + key;
        fail(where, "unknown key \"" + it.key() + "\" (expected one of: " + list + ")");
      }
  }

  // Hands back the reference it was given, so a check can wrap an expression. The result lives no
  // longer than the parsed document.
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
  // JSON does not tell whole numbers from others here: 3 and 3.0 both give 3, while 3.5 is
  // refused.
  int integer(const json& value, const std::string& where) const {
    double d = number(value, where);
    // The range is tested on the double before the cast, because converting a double that does not
    // fit an int is undefined behaviour.
    if (d != std::floor(d) || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max())
      fail(where, "expected a whole number, found " + value.dump());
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
  // The size is tested before indexing, and the elements go through number() so that a bad one is
  // named by its place, such as "pivot[1]".
  Vec3 vec3(const json& value, const std::string& where) const {
    if (!value.is_array() || value.size() != 3)
      fail(where, "expected an array of three numbers, found " + kind(value));
    return {number(value[0], where + "[0]"), number(value[1], where + "[1]"),
            number(value[2], where + "[2]")};
  }

  // Describes a value for an error message: containers by their shape alone, so a large one does
  // not flood the message, and scalars as written in JSON.
  static std::string kind(const json& value) {
    if (value.is_array()) return "an array of " + std::to_string(value.size());
    if (value.is_object()) return "an object";
    if (value.is_string()) return "the string " + value.dump();
    if (value.is_boolean()) return value.dump();
    if (value.is_null()) return "null";
    return value.dump();
  }

 private:
  std::string path_;
};

// nlohmann reports the byte after the offending one; users want its line and column.
std::string lineAndColumn(const std::string& text, size_t byte) {
  // Turns the count into a zero-based index. A byte of 0 gives the start of the text, and the cap
  // at text.size() covers input that ends too soon.
  size_t offending = byte > 0 ? std::min(byte - 1, text.size()) : 0;
  size_t line = 1, lineStart = 0;
  for (size_t i = 0; i < offending; ++i)
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  // Both numbers count from 1, and the column counts bytes. For an open brace, a newline, a space
  // and an x, byte 4 gives index 3 and a line start of 2, hence "2:2".
  return std::to_string(line) + ":" + std::to_string(offending - lineStart + 1);
}

// The part of a nlohmann parse message after its own position prefix.
std::string parseReason(const std::string& message) {
  // A message without ": " is kept whole.
  size_t at = message.find(": ");
  std::string reason = at == std::string::npos ? message : message.substr(at + 2);
  return reason;
}

// Keys left out keep their optional empty, so "not touched by the user" stays distinct from a
// typed 0 or an empty name. Object names are not looked up here, as the objects they mean may not
// be read yet; parseScene does that afterwards.
PanelScript parsePanel(const Checker& check, const json& value, const std::string& where) {
  check.object(value, where);
  check.onlyKeys(value, where, {"target", "morph", "axis", "zero", "full", "strength", "confirm"});
  PanelScript panel;
  // The contains() test has to come first: operator[] on a const json must not be given a key that
  // is absent.
  if (value.contains("target")) panel.target = check.string(value["target"], where + ".target");
  if (value.contains("morph")) panel.morph = check.string(value["morph"], where + ".morph");
  if (value.contains("axis")) {
    const json& axis = value["axis"];
    static const std::map<std::string, int> kAxes = {{"H", 0}, {"P", 1}, {"B", 2}};
    if (axis.is_string() && kAxes.count(axis.get<std::string>()))
      panel.axis = kAxes.at(axis.get<std::string>());
    else
      check.fail(where + ".axis", "expected \"H\", \"P\" or \"B\", found " + Checker::kind(axis));
  }
  if (value.contains("zero")) panel.zero = check.number(value["zero"], where + ".zero");
  if (value.contains("full")) panel.full = check.number(value["full"], where + ".full");
  if (value.contains("strength"))
    panel.strength = check.number(value["strength"], where + ".strength");
  if (value.contains("confirm"))
    panel.confirm = check.boolean(value["confirm"], where + ".confirm");
  return panel;
}

// Reads one handler entry. "server" is required, and the rest falls back to the defaults of
// PluginSpec.
PluginSpec parsePlugin(const Checker& check, const json& value, const std::string& where) {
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
    // Set even for an empty array, so "lines": [] can be told from no "lines" at all.
    plugin.hasLines = true;
    // "loaded" was read above, whatever the key order in the file, so this sees its final value.
    if (!plugin.loaded) check.fail(where, "\"lines\" are read by a load, but \"loaded\" is false");
  }
  if (value.contains("panel")) plugin.panel = parsePanel(check, value["panel"], where + ".panel");
  return plugin;
}

// A key needs a frame, which may be fractional, but may carry any subset of the channels. An
// absent channel stays empty, and channelAt passes over the key for it.
MotionKey parseKey(const Checker& check, const json& value, const std::string& where) {
  check.object(value, where);
  check.onlyKeys(value, where, {"frame", "position", "rotation", "scale"});
  if (!value.contains("frame")) check.fail(where, "missing \"frame\"");
  MotionKey key;
  key.frame = check.number(value["frame"], where + ".frame");
  if (value.contains("position")) key.position = check.vec3(value["position"], where + ".position");
  if (value.contains("rotation")) key.rotation = check.vec3(value["rotation"], where + ".rotation");
  if (value.contains("scale")) key.scale = check.vec3(value["scale"], where + ".scale");
  return key;
}

// Faults are placed by array index until the name is known, and by the name after that, which is
// easier to find in a long scene.
ObjectSpec parseObject(const Checker& check, const json& value, const std::string& where,
                       const std::filesystem::path& directory) {
  check.object(value, where);
  check.onlyKeys(value, where,
                 {"name", "file", "pointCount", "motion", "pivot", "parent", "plugins"});
  if (!value.contains("name")) check.fail(where, "missing \"name\"");
  ObjectSpec object;
  object.name = check.string(value["name"], where + ".name");
  std::string at = "object \"" + object.name + "\"";
  if (!value.contains("file")) check.fail(at, "missing \"file\"");
  object.file = check.string(value["file"], at + ".file");
  // An absolute file replaces the directory, as operator/ does for paths. The normalising is
  // purely textual and does not touch the disk: "scenes" with "../a.lwo" becomes "a.lwo".
  object.path = (directory / object.file).lexically_normal().string();
  if (value.contains("pointCount")) {
    int count = check.integer(value["pointCount"], at + ".pointCount");
    if (count < 0) check.fail(at + ".pointCount", "must not be negative");
    object.pointCount = count;
  }
  if (value.contains("motion")) {
    const json& keys = check.array(value["motion"], at + ".motion");
    for (size_t i = 0; i < keys.size(); ++i)
      object.motion.push_back(parseKey(check, keys[i], at + ".motion[" + std::to_string(i) + "]"));
    // channelAt depends on this order, and sorting also puts equal frames side by side, so
    // comparing neighbours is enough to find duplicates.
    std::stable_sort(object.motion.begin(), object.motion.end(),
                     [](const MotionKey& a, const MotionKey& b) { return a.frame < b.frame; });
    // Two keys on one frame that both carry a channel would make channelAt divide 0 by 0 at that
    // frame.
    for (size_t i = 1; i < object.motion.size(); ++i)
      if (object.motion[i].frame == object.motion[i - 1].frame)
        check.fail(at + ".motion", "two keys at frame " + json(object.motion[i].frame).dump());
  }
  if (value.contains("pivot")) object.pivot = check.vec3(value["pivot"], at + ".pivot");
  if (value.contains("parent")) object.parent = check.string(value["parent"], at + ".parent");
  if (value.contains("plugins")) {
    const json& plugins = check.array(value["plugins"], at + ".plugins");
    for (size_t i = 0; i < plugins.size(); ++i)
      object.plugins.push_back(
          parsePlugin(check, plugins[i], at + ".plugins[" + std::to_string(i) + "]"));
  }
  return object;
}

}  // namespace

// A linear search that returns the first match. parseScene refuses duplicate names, so in a parsed
// scene it is the sole match.
int Scene::find(const std::string& name) const {
  for (size_t i = 0; i < objects.size(); ++i)
    if (objects[i].name == name) return int(i);
  return -1;
}

// The counter is wider than int, so the step past a `last` near the int limit cannot overflow. The
// step must be at least 1, which parseScene ensures, or the loop would not end.
std::vector<int> Scene::frames() const {
  std::vector<int> result;
  for (long long frame = first; frame <= last; frame += step) result.push_back(int(frame));
  return result;
}

// Agrees with frames() without building it: first 1, last 10, step 4 gives 9 / 4 = 2, plus 1 is 3,
// for frames 1, 5 and 9. The subtraction is done in 64 bits because the range may exceed an int.
size_t Scene::frameCount() const {
  return last < first ? 0 : size_t((int64_t(last) - first) / step) + 1;
}

// The frame at position n, counted from 0; n is not checked against frameCount(). With first 1 and
// step 4, n = 2 gives 9.
int Scene::frameAt(size_t n) const { return int(int64_t(first) + int64_t(n) * step); }

// Works on a local list and assigns it at the end, so a throw leaves the scene's previous order as
// it was. With unknown, repeated and missing names all refused, the result is a permutation of the
// object indices.
void setOrder(Scene& scene, const std::vector<std::string>& names, const std::string& where) {
  std::vector<bool> seen(scene.objects.size());
  std::vector<int> order;
  for (const std::string& name : names) {
    int index = scene.find(name);
    if (index < 0) throw SceneError(where + ": unknown object \"" + name + "\"");
    if (seen[size_t(index)]) throw SceneError(where + ": \"" + name + "\" is listed twice");
    seen[size_t(index)] = true;
    order.push_back(index);
  }
  for (size_t i = 0; i < seen.size(); ++i)
    if (!seen[i])
      throw SceneError(where + ": object \"" + scene.objects[i].name +
                       "\" is missing; list every object");
  scene.order = std::move(order);
}

// The order of the steps matters: objects are all read before parents, panel names and "order" are
// resolved, so a scene may refer to an object that is listed later.
Scene parseScene(const std::string& text, const std::string& path) {
  Checker check(path);
  json root;
  try {
    // No callback, exceptions on, and comments in the scene text accepted.
    root = json::parse(text, nullptr, true, /*ignore_comments=*/true);
  } catch (const json::parse_error& error) {
    throw SceneError(path + ":" + lineAndColumn(text, error.byte) +
                     ": JSON syntax error: " + parseReason(error.what()));
  }
  check.object(root, "");
  check.onlyKeys(root, "", {"fps", "frames", "order", "objects"});

  Scene scene;
  scene.path = path;
  if (root.contains("fps")) {
    scene.fps = check.number(root["fps"], "fps");
    if (scene.fps <= 0) check.fail("fps", "must be greater than 0");
  }
  if (root.contains("frames")) {
    const json& frames = check.object(root["frames"], "frames");
    check.onlyKeys(frames, "frames", {"first", "last", "step"});
    if (frames.contains("first")) scene.first = check.integer(frames["first"], "frames.first");
    // Set before "last" is read, so a scene that gives just "first": 5 runs the single frame 5.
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

  if (!root.contains("objects")) check.fail("", "missing \"objects\"");
  const json& objects = check.array(root["objects"], "objects");
  std::filesystem::path directory = std::filesystem::path(path).parent_path();
  for (size_t i = 0; i < objects.size(); ++i) {
    ObjectSpec object =
        parseObject(check, objects[i], "objects[" + std::to_string(i) + "]", directory);
    // Looked up before the object is added, so it cannot match itself. Unique names are what let
    // parents, panels and the order refer to objects by name.
    if (scene.find(object.name) >= 0)
      check.fail("objects", "two objects are named \"" + object.name + "\"");
    scene.objects.push_back(std::move(object));
  }

  for (ObjectSpec& object : scene.objects) {
    // parentIndex keeps its default of -1, which ends the walks up the chain.
    if (!object.parent) continue;
    object.parentIndex = scene.find(*object.parent);
    if (object.parentIndex < 0)
      check.fail("object \"" + object.name + "\".parent",
                 "unknown object \"" + *object.parent + "\"");
  }
  // Climbs from each object in turn. worldPoint follows the same indices until -1 and would never
  // finish on a loop.
  for (size_t i = 0; i < scene.objects.size(); ++i) {
    int at = int(i);
    for (size_t depth = 0; at >= 0; ++depth) {
      // A chain without a loop visits at most as many objects as there are. For two objects that
      // are each other's parent, depth goes 0, 1, 2 and fails at 3.
      if (depth > scene.objects.size())
        check.fail("object \"" + scene.objects[i].name + "\".parent", "the parents form a loop");
      at = scene.objects[size_t(at)].parentIndex;
    }
  }
  // A name left out or empty needs no object; any other must exist, and may be that of the object
  // itself.
  for (const ObjectSpec& object : scene.objects)
    for (const PluginSpec& plugin : object.plugins)
      if (plugin.panel)
        for (const std::optional<std::string>* name : {&plugin.panel->target, &plugin.panel->morph})
          if (*name && !name->value().empty() && scene.find(name->value()) < 0)
            check.fail("object \"" + object.name + "\": " + plugin.server + " panel",
                       "unknown object \"" + name->value() + "\"");

  // Applies the rules of setOrder, but reports an unknown or repeated name by its position in the
  // array.
  if (root.contains("order")) {
    const json& order = check.array(root["order"], "order");
    std::vector<bool> seen(scene.objects.size());
    for (size_t i = 0; i < order.size(); ++i) {
      std::string where = "order[" + std::to_string(i) + "]";
      std::string name = check.string(order[i], where);
      int index = scene.find(name);
      if (index < 0) check.fail(where, "unknown object \"" + name + "\"");
      if (seen[size_t(index)]) check.fail(where, "\"" + name + "\" is listed twice");
      seen[size_t(index)] = true;
      scene.order.push_back(index);
    }
    for (size_t i = 0; i < seen.size(); ++i)
      if (!seen[i])
        check.fail("order",
                   "object \"" + scene.objects[i].name + "\" is missing; list every object");
  } else {
    // Without "order" the objects are evaluated as listed.
    for (size_t i = 0; i < scene.objects.size(); ++i) scene.order.push_back(int(i));
  }
  return scene;
}

Scene loadSceneFile(const std::string& path) {
  // Binary mode keeps the bytes as they are on disk, so the offsets behind reported columns match
  // the file.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SceneError(path + ": cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw SceneError(path + ": cannot be read");
  return parseScene(text.str(), path);
}

namespace {

// One channel of the keys that carry it, at a frame.
Vec3 channelAt(const std::vector<MotionKey>& keys, std::optional<Vec3> MotionKey::*channel,
               double frame, const Vec3& missing) {
  // The nearest keys on either side that carry this channel. The keys must be in frame order:
  // `before` keeps being overwritten up to the last one at or before the frame, while `after`
  // stays at the first one at or after it.
  const MotionKey* before = nullptr;
  const MotionKey* after = nullptr;
  for (const MotionKey& key : keys) {
    if (!(key.*channel)) continue;
    if (key.frame <= frame) before = &key;
    if (key.frame >= frame && !after) after = &key;
  }
  if (!before && !after) return missing;
  // Outside the keyed range the nearest key's value is held. A frame exactly on a key makes both
  // pointers the same, and returning here avoids a zero divisor below.
  if (!before) return *(after->*channel);
  if (!after || after == before) return *(before->*channel);
  const Vec3& a = *(before->*channel);
  const Vec3& b = *(after->*channel);
  // The two frames differ by now, so t lies strictly between 0 and 1. With keys at 0 and 10 whose
  // x is 0 and 5, frame 4 gives t = 0.4 and x = 2.
  double t = (frame - before->frame) / (after->frame - before->frame);
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

}  // namespace

// Channels are independent, so position may be interpolated between different keys than rotation.
Pose poseAt(const ObjectSpec& object, double frame) {
  Pose pose;
  pose.position = channelAt(object.motion, &MotionKey::position, frame, {0, 0, 0});
  // Angles are interpolated as plain numbers in degrees and converted afterwards. From 350 to 10
  // the heading goes back through 180 and does not take the short way across 360.
  Vec3 degrees = channelAt(object.motion, &MotionKey::rotation, frame, {0, 0, 0});
  for (int i = 0; i < 3; ++i)
    pose.rotation[size_t(i)] = degrees[size_t(i)] * std::numbers::pi / 180;
  // The fallback is 1 and not 0, which would collapse the object onto its pivot.
  pose.scale = channelAt(object.motion, &MotionKey::scale, frame, {1, 1, 1});
  return pose;
}

// Bank is applied first, then pitch, then heading, and the order cannot be swapped, as rotations
// do not commute. Angles are in radians. A heading of a quarter turn alone takes (0, 0, 1) to (1,
// 0, 0).
Vec3 rotateHpb(const Vec3& hpb, const Vec3& v) {
  double ch = std::cos(hpb[0]), sh = std::sin(hpb[0]);
  double cp = std::cos(hpb[1]), sp = std::sin(hpb[1]);
  double cb = std::cos(hpb[2]), sb = std::sin(hpb[2]);
  // Rz(b)
  Vec3 a{cb * v[0] - sb * v[1], sb * v[0] + cb * v[1], v[2]};
  // Rx(p)
  Vec3 b{a[0], cp * a[1] - sp * a[2], sp * a[1] + cp * a[2]};
  // Ry(h)
  return {ch * b[0] + sh * b[2], b[1], -sh * b[0] + ch * b[2]};
}

// Applies the object's own transform first and then those of its parents, all at the same frame,
// with each result serving as the point for the next level up. A negative index returns v
// unchanged.
Vec3 worldPoint(const Scene& scene, int object, double frame, const Vec3& v) {
  Vec3 p = v;
  for (int at = object; at >= 0; at = scene.objects[size_t(at)].parentIndex) {
    const ObjectSpec& described = scene.objects[size_t(at)];
    Pose pose = poseAt(described, frame);
    // Scale and rotation act about the pivot, so it is subtracted here and added back after
    // turning. With pivot x 1, scale 2 and no motion, a point at x 2 gives 2 * (2 - 1) + 1 = 3.
    Vec3 scaled{pose.scale[0] * (p[0] - described.pivot[0]),
                pose.scale[1] * (p[1] - described.pivot[1]),
                pose.scale[2] * (p[2] - described.pivot[2])};
    Vec3 turned = rotateHpb(pose.rotation, scaled);
    for (size_t i = 0; i < 3; ++i) p[i] = pose.position[i] + described.pivot[i] + turned[i];
  }
  return p;
}

}  // namespace torvi::tools
