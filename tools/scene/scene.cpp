/*
 * Answers questions about a scene already filled in: which object has a name, which frame is the
 * nth, where an object stands at a time. Of these functions setOrder alone changes the scene,
 * turning names into the indices that order holds, each looked up through Scene::find.
 */
#include "tools/scene/scene.h"

#include "tools/common/text.h"
#include "tools/scene/hierarchy.h"

namespace torvi::tools {

int Scene::find(const std::string& name) const {
  if (names.size() == objects.size()) {
    return names.find(name);
  }
  // Where names repeat, the first object wins.
  for (size_t i = 0; i < objects.size(); ++i)
    if (objects[i].name == name) return int(i);
  return -1;
}

std::string_view Scene::sourceLine(size_t n) const {
  const size_t start = n == 0 ? 0 : sourceLineEnds[n - 1];
  return std::string_view(sourceText).substr(start, sourceLineEnds[n] - start);
}

size_t Scene::frameCount() const {
  if (step < 1 || last < first) return 0;
  // Widened before subtracting, as last - first can overflow an int; 0 to 10 by 4 gives 10 / 4 + 1
  // = 3 frames: 0, 4, 8.
  return size_t((static_cast<long long>(last) - first) / step) + 1;
}

int Scene::frameAt(size_t n) const {
  return int(static_cast<long long>(first) + static_cast<long long>(n) * step);
}

void setOrder(Scene& scene, const std::vector<std::string>& names, const std::string& where) {
  auto fail = [&](const std::string& place, const std::string& what) {
    throw SceneError(oneLine(scene.path) + ": " + place + ": " + what);
  };
  std::vector<bool> seen(scene.objects.size());
  std::vector<int> order;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string place = where + "[" + std::to_string(i) + "]";
    int index = scene.find(names[i]);
    if (index < 0) fail(place, "unknown object " + quotedName(names[i]));
    if (seen[size_t(index)]) fail(place, quotedName(names[i]) + " is listed twice");
    seen[size_t(index)] = true;
    order.push_back(index);
  }
  for (size_t i = 0; i < seen.size(); ++i)
    if (!seen[i])
      fail(where, "object " + quotedName(scene.objects[i].name) + " is missing; list every object");
  // Reached only when every check has passed, so a throw leaves the old order in place.
  scene.order = std::move(order);
}

Transform worldTransform(const Scene& scene, int object, double time) {
  return worldTransformOf<Transform>(
      scene.objects.size(), size_t(object),
      [&](size_t at) { return scene.objects[at].parentIndex; },
      [&](size_t at) {
        const Motion& motion = scene.objects[at].motion;
        return localTransform(evaluate(motion, time), motion.pivot);
      });
}

}  // namespace torvi::tools
