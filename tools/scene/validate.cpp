#include "tools/scene/validate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tools/scene/hierarchy.h"

namespace torvi::tools {
namespace {

// Bounds of a transform: the length of what its linear part makes of a unit vector, and the
// length of its offset. For an object's own transform R·S with R a rotation, the first is its
// largest scale; down a chain of parents both compose without growing with the depth.
struct Reach {
  double linear = 0, offset = 0;
};

void grow(double& most, double value) {
  most = std::isnan(value) ? std::numeric_limits<double>::infinity() : std::max(most, value);
}

// Sampled where an object's motion turns: the ends of the frames and its own keys between them.
Reach ownReach(const Motion& motion, double start, double end, std::vector<double>& times) {
  times.assign({start, end});
  for (const Envelope& channel : motion.channels)
    for (const EnvelopeKey& key : channel.keys)
      if (key.time > start && key.time < end) times.push_back(key.time);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  Reach reach;
  for (double time : times) {
    const ChannelValues values = evaluate(motion, time);
    const Transform own = localTransform(values, motion.pivot);
    for (double scale : values.scale) grow(reach.linear, std::fabs(scale));
    grow(reach.offset, std::hypot(own.m[0][3], own.m[1][3], own.m[2][3]));
  }
  return reach;
}

std::optional<SceneFault> checkMotion(const Scene& scene, const std::vector<int>& parents,
                                      const ParentOrder& order) {
  const double start = std::min(scene.first, scene.last) / scene.fps;
  const double end = std::max(scene.first, scene.last) / scene.fps;
  std::vector<Reach> world(scene.objects.size());
  std::vector<double> times;
  for (size_t item : order.order()) {
    const Reach own = ownReach(scene.objects[item].motion, start, end, times);
    const int parent = parents[item];
    if (parent == kNoParent) {
      world[item] = own;
    } else {
      const Reach& above = world[size_t(parent)];
      world[item] = {above.linear * own.linear, above.offset + above.linear * own.offset};
    }
  }
  for (size_t i = 0; i < world.size(); ++i)
    if (!(world[i].linear <= kTransformLimit) || !(world[i].offset <= kTransformLimit))
      return SceneFault{i, SceneFault::Field::kMotion, 0,
                        "its position, scale and pivot, through its parents, carry its points "
                        "beyond 1e300"};
  return std::nullopt;
}

// A panel of the object that names no object of the scene.
std::optional<SceneFault> checkPanels(const Scene& scene, size_t object) {
  const std::vector<PluginSpec>& plugins = scene.objects[object].plugins;
  for (size_t p = 0; p < plugins.size(); ++p) {
    if (!plugins[p].panel) continue;
    for (const std::optional<std::string>* name :
         {&plugins[p].panel->target, &plugins[p].panel->morph})
      if (*name && !name->value().empty() && scene.find(name->value()) < 0)
        return SceneFault{object, SceneFault::Field::kPanel, p,
                          "unknown object " + quotedName(name->value())};
  }
  return std::nullopt;
}

}  // namespace

std::optional<SceneFault> validateScene(Scene& scene) {
  // One pass over the objects resolves and lists the parents and finds the first panel at fault,
  // which is told only when nothing before it in the order of checks is.
  std::vector<int> parents(scene.objects.size());
  std::optional<SceneFault> panel;
  for (size_t i = 0; i < scene.objects.size(); ++i) {
    ObjectSpec& object = scene.objects[i];
    if (object.parent && object.parentIndex < 0) {
      object.parentIndex = scene.find(*object.parent);
      if (object.parentIndex < 0)
        return SceneFault{i, SceneFault::Field::kParent, 0,
                          "unknown object " + quotedName(*object.parent)};
    }
    parents[i] = object.parentIndex;
    if (!panel) panel = checkPanels(scene, i);
  }
  const ParentOrder order(parents);
  if (const std::optional<size_t> loop = order.loop())
    return SceneFault{*loop, SceneFault::Field::kParent, 0, "the parents form a loop"};
  if (std::optional<SceneFault> fault = checkMotion(scene, parents, order)) return fault;
  return panel;
}

}  // namespace torvi::tools
