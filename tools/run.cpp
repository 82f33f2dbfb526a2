/*
 * Plays a scene through the host emulator and collects the outcome in memory. Object files are
 * read first, then the module is loaded and the scene's servers are checked against it, so these
 * faults stop the run before any item exists. Items are added next, then plug-in instances, then
 * scripted panels are opened, and only then are frames evaluated. The scene's objects, the meshes,
 * the item IDs and each frame's results share one index, so each step must keep an entry for
 * objects without points too.
 */
#include "tools/run.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "hostsim/hostsim.h"

namespace torvi::tools {
namespace {

// How many points a scene may make the host report beyond what an object file holds.
constexpr size_t kMaxReportedPoints = size_t(1) << 24;

std::string objectWhere(const Scene& scene, const ObjectSpec& object) {
  return scene.path + ": object " + quotedName(object.name);
}

// Server names are compared exactly, and only those of class DisplacementHandler count as
// handlers.
void checkServers(const Scene& scene, const hostsim::Module& module) {
  std::set<std::string> handlers;
  std::string offered;
  // The set drops repeated names while the text keeps the module's order: A, B, A is offered as
  // "A, B".
  for (const auto& [className, name] : module.servers())
    if (className == "DisplacementHandler" && handlers.insert(name).second)
      offered += (offered.empty() ? "" : ", ") + name;
  for (const ObjectSpec& object : scene.objects)
    for (const PluginSpec& plugin : object.plugins) {
      if (!handlers.count(plugin.server))
        throw SceneError(objectWhere(scene, object) + ": unknown server \"" + plugin.server +
                         "\" (the module offers " + offered + ")");
      // A panel is a second server, of another class but under the handler's name. It is required
      // only where the scene scripts a panel.
      if (plugin.panel && !module.find("DisplacementInterface", plugin.server))
        throw SceneError(objectWhere(scene, object) + ": server \"" + plugin.server +
                         "\" has no settings panel");
    }
}

// Only values present in the script get an entry, keyed by the control's label, so an unscripted
// control is neither filled nor checked for later.
hostsim::PanelUser panelUser(const PanelScript& script) {
  hostsim::PanelUser user;
  if (script.target) user.items[kLabelTarget] = *script.target;
  if (script.morph) user.items[kLabelMorph] = *script.morph;
  if (script.axis) user.integers[kLabelAxis] = *script.axis;
  if (script.zero) user.floats[kLabelZero] = *script.zero;
  if (script.full) user.floats[kLabelFull] = *script.full;
  if (script.strength) user.floats[kLabelStrength] = *script.strength;
  user.confirm = script.confirm;
  return user;
}

// A scripted value that found no control would silently leave a setting alone.
void checkPanelLabels(const hostsim::PanelUser& user, const hostsim::PanelRecord& panel,
                      const std::string& where) {
  std::set<std::string> labels;
  for (const hostsim::PanelControlRecord& control : panel.controls) labels.insert(control.label);
  // The match is exact, including the run of spaces in a label such as "Rotation for   0% morph".
  auto check = [&](const std::string& label) {
    if (!labels.count(label))
      throw std::runtime_error(where + ": the settings panel has no control labelled \"" + label +
                               "\"");
  };
  for (const auto& entry : user.items) check(entry.first);
  for (const auto& entry : user.integers) check(entry.first);
  for (const auto& entry : user.floats) check(entry.first);
}

// Clearing the host's list after copying keeps a message from being recorded again under a later
// frame.
void takeMessages(hostsim::Host& host, std::optional<int> frame, RunResult& result) {
  for (const hostsim::Message& message : host.messages())
    result.messages.push_back({frame, message.kind, message.line1, message.line2});
  host.clearMessages();
}

}  // namespace

RunResult runScene(const Scene& scene, const std::string& modulePath,
                   const std::function<void(size_t, size_t)>& progress) {
  RunResult result;
  for (const ObjectSpec& object : scene.objects) {
    if (object.isNull) {
      // The empty mesh keeps result.meshes in step with scene.objects, which are indexed together
      // below.
      result.meshes.emplace_back();  // an item with no points
      continue;
    }
    try {
      // The host shows the layer the scene loaded; the plug-in reads the file itself.
      result.meshes.push_back(scene.format == Scene::Format::kLws
                                  ? readLayerMesh(object.path, object.layer)
                                  : readMesh(object.path));
    } catch (const LwoError& error) {
      throw SceneError(objectWhere(scene, object) + ": object file " + quotedName(object.file) +
                       " (" + quotedName(object.path) + ") " + error.what());
    }
    // The host may report more points than the file holds (an object edited since it was
    // saved), but not without bound: every reported point is held twice per frame.
    const size_t held = result.meshes.back().points.size();
    // The limit is the larger of the two counts: with 100 points in the file up to 16777216 may be
    // reported, with 20000000 in the file up to 20000000.
    if (object.pointCount && size_t(*object.pointCount) > std::max(held, kMaxReportedPoints))
      throw SceneError(objectWhere(scene, object) +
                       ".pointCount: " + std::to_string(*object.pointCount) +
                       " is more than the object file's " + std::to_string(held) +
                       " points and more than " + std::to_string(kMaxReportedPoints) +
                       ", the most the emulator reports for an object whose file holds fewer");
  }

  // Declared before the host, so it is destroyed after the host that was built on it.
  hostsim::Module module(modulePath);
  checkServers(scene, module);
  hostsim::Host host(module);

  std::vector<HostItemId> items;
  for (size_t i = 0; i < scene.objects.size(); ++i) {
    const ObjectSpec& described = scene.objects[i];
    hostsim::Object object;
    object.name = described.name;
    if (!described.isNull) object.file = std::filesystem::absolute(described.path).string();
    // Copied, not moved, because the meshes are also part of the result.
    object.restPoints = result.meshes[i].points;
    object.pointCount = described.pointCount;
    object.motion = described.motion;
    // Items are handed out in the order added, so a parent's ID is known before it is added.
    if (described.parentIndex >= 0)
      object.parent = hostsim::Host::itemId(size_t(described.parentIndex));
    items.push_back(host.addObject(std::move(object)));
  }
  std::vector<HostItemId> order;
  // scene.order holds indices into scene.objects, turned here into the host's item IDs.
  for (int index : scene.order) order.push_back(items[size_t(index)]);
  host.setOrder(order);

  // As a scene load: every instance is created and loaded before any panel opens.
  struct PendingPanel {
    hostsim::InstanceId id;
    // Points into the scene, which the caller keeps alive for the whole call.
    const PanelScript* script;
    std::string where;
  };
  std::vector<PendingPanel> panels;
  for (size_t i = 0; i < scene.objects.size(); ++i) {
    const ObjectSpec& described = scene.objects[i];
    for (const PluginSpec& plugin : described.plugins) {
      // A loaded plug-in starts from the lines kept in the scene, any other from a new instance.
      hostsim::InstanceId id = plugin.loaded
                                   ? host.applyLoaded(items[i], plugin.server, plugin.lines)
                                   : host.apply(items[i], plugin.server);
      if (plugin.panel)
        panels.push_back(
            {id, &*plugin.panel, objectWhere(scene, described) + ": " + plugin.server});
    }
  }
  takeMessages(host, std::nullopt, result);
  for (const PendingPanel& panel : panels) {
    hostsim::PanelUser user = panelUser(*panel.script);
    const size_t before = host.panelsCreated();
    host.openPanel(panel.id, user);
    // The last record belongs to this call only if the count grew. Otherwise it would be an
    // earlier panel's, or there would be none to read. The labels are known only once the panel
    // exists, so a wrong one is reported after the panel has run.
    if (host.panelsCreated() > before) checkPanelLabels(user, host.panels().back(), panel.where);
  }
  takeMessages(host, std::nullopt, result);

  const size_t frameCount = scene.frameCount();
  for (size_t n = 0; n < frameCount; ++n) {
    FrameResult frame;
    frame.frame = scene.frameAt(n);
    // Time follows the scene's frame number, not the loop counter: frame 15 at 30 frames per
    // second is 0.5 seconds.
    frame.time = double(frame.frame) / scene.fps;
    // Sized for the whole scene up front, so an object the host does not return keeps empty point
    // lists.
    frame.objects.resize(scene.objects.size());
    for (const hostsim::Host::ObjectFrame& evaluated : host.runFrame(frame.frame, frame.time)) {
      // Results are matched by item ID, since the host's order need not be the scene's. An ID that
      // is not among the items is skipped.
      size_t index = 0;
      while (index < items.size() && items[index] != evaluated.object) ++index;
      if (index == items.size()) continue;
      frame.objects[index].host = evaluated.host;
      frame.objects[index].final = evaluated.final;
    }
    // Rotation is asked for separately, so objects missing from the evaluated list get theirs too.
    for (size_t i = 0; i < scene.objects.size(); ++i)
      frame.objects[i].rotation = host.object(items[i]).rotationAt(frame.time);
    // Taken before the next frame runs, so messages carry the number of the frame that raised
    // them.
    takeMessages(host, frame.frame, result);
    result.frames.push_back(std::move(frame));
    // Called once the frame is stored, with a count from 1, so the last call reports the total as
    // done.
    if (progress) progress(n + 1, frameCount);
  }
  // Saved after the last frame, so changes the instances made while running are included.
  result.savedScene = host.saveScene();
  return result;
}

}  // namespace torvi::tools
