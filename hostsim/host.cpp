// The emulated host's scene and its frames: the objects and their evaluation order, and each
// frame's transforms and handler calls, with the time spent inside the handlers. The services, the
// panels, the instances and the scene text have files of their own.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>

#include "hostsim/host_internal.h"
#include "tools/scene/hierarchy.h"

namespace hostsim {

HostItemId Host::itemId(size_t index) {
  return reinterpret_cast<HostItemId>(kFirstItem + static_cast<intptr_t>(index));
}

Host::Host(Module& module) : module_(module) { registerHost(*this); }

Host::~Host() {
  {
    CallScope calling(*this);
    for (auto& [id, instance] : instances_)
      if (instance.ops.destroy) instance.ops.destroy(instance.data);
    instances_.clear();
    handlersOn_.clear();
    panels_.closeAll();
  }
  unregisterHost(*this);
}

void Host::recordMessage(const std::string& kind, const char* line1, const char* line2) {
  Message message;
  message.kind = kind;
  message.line1 = line1 ? line1 : "";
  if (line2) message.line2 = std::string(line2);
  messages_.push_back(std::move(message));
}

HostItemId Host::addObject(Object object) {
  objects_.push_back(std::move(object));
  return itemId(objects_.size() - 1);
}

Object& Host::object(HostItemId item) {
  const intptr_t index = reinterpret_cast<intptr_t>(item) - kFirstItem;
  if (index < 0 || static_cast<size_t>(index) >= objects_.size())
    throw std::out_of_range("hostsim: no object with item ID " +
                            std::to_string(reinterpret_cast<intptr_t>(item)));
  return objects_[static_cast<size_t>(index)];
}

const Object& Host::object(HostItemId item) const { return const_cast<Host*>(this)->object(item); }

Object* Host::objectOrNull(HostItemId item) {
  if (!item) return nullptr;
  const size_t index = indexOf(item);
  return index < objects_.size() ? &objects_[index] : nullptr;
}

HostItemId Host::findObject(const std::string& name) const {
  for (size_t i = 0; i < objects_.size(); ++i)
    if (objects_[i].name == name) return itemId(i);
  return nullptr;
}

std::vector<HostItemId> Host::objects() const {
  std::vector<HostItemId> items;
  for (size_t i = 0; i < objects_.size(); ++i) items.push_back(itemId(i));
  return items;
}

void Host::setOrder(std::vector<HostItemId> order) {
  for (HostItemId item : order) object(item);  // throws for an unknown item
  order_ = std::move(order);
}

Host::HeldRecords Host::held() const {
  HeldRecords held;
  held.instances = instances_.size();
  held.handlerLists = handlersOn_.size();
  for (const auto& [item, ids] : handlersOn_) held.handlerEntries += ids.size();
  held.panelRecords = panels_.records().size();
  held.openPanels = panels_.open();
  held.lookups = services_.lookups().size();
  held.writeLengths = writeLengths_.size();
  return held;
}

std::vector<Host::ObjectFrame> Host::runFrame(int frame, double time) {
  std::vector<ObjectFrame> frames;
  runFrame(frame, time, frames);
  return frames;
}

namespace {

// The parents of every object as indices (kNoParent for none); throws for an item the host never
// gave out.
void parentIndices(const std::vector<Object>& objects, std::vector<int>& parents) {
  parents.resize(objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    const HostItemId parent = objects[i].parent;
    const intptr_t at = reinterpret_cast<intptr_t>(parent) - kFirstItem;
    if (parent && (at < 0 || static_cast<size_t>(at) >= objects.size()))
      throw std::runtime_error("hostsim: the parent of '" + objects[i].name +
                               "' is not an object of this host");
    parents[i] = parent ? static_cast<int>(at) : torvi::tools::kNoParent;
  }
}

[[noreturn]] void parentLoop(const Object& object) {
  throw std::runtime_error("hostsim: the parents of '" + object.name + "' form a loop");
}

// One handler's evaluate call for each of the `reported` points, in point order. Each point's
// position is from[k], or with no `from` the host's: the world transform of its rest position
// (the origin beyond the rest points). Each result goes to to[k], or nowhere with no `to`. The
// points go through a block at a time, made before the block's calls and handed on after them,
// so the time the calls take (what this gives) holds none of the host's own work on the points,
// and the block stays in the nearest cache.
std::chrono::nanoseconds evaluatePoints(Instance& handler, const RestPoints& rest, size_t resting,
                                        size_t reported, const Transform& world, const Vec3* from,
                                        Vec3* to) {
  constexpr size_t kBlock = 512;
  std::array<Vec3, kBlock> block;
  HostDisplacementAccess access{};
  const Vec3 origin{};
  const Transform local = world;
  std::chrono::nanoseconds inside{};
  for (size_t first = 0; first < reported; first += kBlock) {
    const size_t count = std::min(kBlock, reported - first);
    if (from)
      std::copy(from + first, from + first + count, block.begin());
    else
      for (size_t j = 0; j < count; ++j)
        block[j] = local.apply(first + j < resting ? rest[first + j] : origin);
    const auto start = std::chrono::steady_clock::now();
    for (size_t j = 0; j < count; ++j) {
      const size_t k = first + j;
      const Vec3& at = k < resting ? rest[k] : origin;
      for (size_t c = 0; c < 3; ++c) {
        access.restPosition[c] = at[c];
        access.position[c] = block[j][c];
      }
      handler.ops.evaluate(handler.data, &access);
      block[j] = Vec3{access.position[0], access.position[1], access.position[2]};
    }
    inside += std::chrono::steady_clock::now() - start;
    if (to) std::copy(block.begin(), block.begin() + count, to + first);
  }
  return inside;
}

}  // namespace

// Every object's transform once per frame, parents first: its own, composed with its parent's.
void Host::frameTransforms(double time) {
  parentIndices(objects_, frameParents_);
  frameOrder_.build(frameParents_);
  if (const std::optional<size_t> loop = frameOrder_.loop()) parentLoop(objects_[*loop]);
  frameRotation_.resize(objects_.size());
  torvi::tools::worldTransforms(
      frameParents_, frameOrder_,
      [&](size_t index) {
        const ChannelValues values = evaluate(objects_[index].motion, time);
        frameRotation_[index] = values.rotation;
        return localTransform(values, objects_[index].motion.pivot);
      },
      frameWorld_);
}

void Host::keepPositions(HostItemId item, bool host, bool final) {
  object(item);  // throws for an unknown item
  const size_t index = indexOf(item);
  if (dropped_.size() < objects_.size()) dropped_.resize(objects_.size());
  dropped_[index] = Dropped{!host, !final};
}

void Host::runFrame(int frame, double time, std::vector<ObjectFrame>& frames) {
  frameTransforms(time);
  const size_t count = order_.empty() ? objects_.size() : order_.size();
  frames.resize(count);
  CallScope calling(*this);
  for (size_t n = 0; n < count; ++n) {
    const HostItemId item = order_.empty() ? itemId(n) : order_[n];
    const Object& scene = object(item);
    const size_t index = indexOf(item);
    const Transform& world = frameWorld_[index];
    const size_t reported = static_cast<size_t>(std::max(0, scene.reportedPointCount()));
    const size_t resting = std::min(reported, scene.restPoints.size());
    const Dropped dropped = index < dropped_.size() ? dropped_[index] : Dropped{};
    const std::vector<InstanceId> handlers = instancesOn(item);
    size_t evaluating = 0;
    for (InstanceId id : handlers)
      if (instance(id).ops.evaluate) ++evaluating;
    // Chained handlers hand each other the points through `final`, whether it is kept or not.
    const bool stored = !dropped.final || evaluating > 1;
    ObjectFrame& result = frames[n];
    result.object = item;
    result.world = world;
    result.rotation = frameRotation_[index];
    result.host.resize(dropped.host ? 0 : reported);
    result.final.resize(stored ? reported : 0);
    std::vector<Vec3>& positions = result.final;

    // The host's positions; points the host reports beyond the file's rest are at the origin.
    // Kept ones are made first; otherwise each is made as the first handler is handed it.
    auto hostAt = [&](size_t k) { return world.apply(k < resting ? scene.restPoints[k] : Vec3{}); };
    if (!dropped.host)
      for (size_t k = 0; k < reported; ++k) result.host[k] = hostAt(k);
    bool called = false;
    for (InstanceId id : handlers) {
      Instance& handler = instance(id);
      if (handler.ops.newTime) {
        const auto start = std::chrono::steady_clock::now();
        handler.ops.newTime(handler.data, item, frame, time);
        handlerTime_ += std::chrono::steady_clock::now() - start;
      }
      if (!handler.ops.evaluate) continue;
      // Flag 1 asks for the points in world coordinates, the only space this host hands out.
      const int flags = handler.ops.flags ? handler.ops.flags(handler.data) : 0;
      if (!(flags & kFlagWorldCoordinates))
        throw std::runtime_error("hostsim: '" + handler.server + "' on '" + scene.name +
                                 "' asks for its points in object coordinates (flags " +
                                 std::to_string(flags) + "); this host hands world ones only");
      // The first handler takes the host's positions, each later one its predecessor's results.
      const Vec3* from = called ? positions.data() : dropped.host ? nullptr : result.host.data();
      handlerTime_ += evaluatePoints(handler, scene.restPoints, resting, reported, world, from,
                                     stored ? positions.data() : nullptr);
      called = true;
    }
    if (!called && stored)
      for (size_t k = 0; k < reported; ++k)
        positions[k] = dropped.host ? hostAt(k) : result.host[k];
    if (dropped.final) positions.clear();  // it held the chain's points; its storage stays
  }
}

// ---- motions --------------------------------------------------------------------------------

Vec3 Object::rotationAt(double time) const {
  return Vec3{motion.channels[kHeading].evaluate(time), motion.channels[kPitch].evaluate(time),
              motion.channels[kBank].evaluate(time)};
}

}  // namespace hostsim
