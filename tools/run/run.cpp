#include "tools/run/run.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "hostsim/hostsim.h"
#include "settings/control_settings.h"
#include "tools/common/paths.h"

namespace torvi::tools {
namespace {

// How many points a scene may make the host report beyond what an object file holds.
constexpr size_t kMaxReportedPoints = size_t(1) << 24;

std::string objectWhere(const Scene& scene, const ObjectSpec& object) {
  return scene.path + ": object " + quotedName(object.name);
}

void checkServers(const Scene& scene, const hostsim::Module& module) {
  std::set<std::string> handlers;
  std::string offered;
  for (const auto& [className, name] : module.servers())
    if (className == "DisplacementHandler" && handlers.insert(name).second)
      offered += (offered.empty() ? "" : ", ") + name;
  for (const ObjectSpec& object : scene.objects)
    for (const PluginSpec& plugin : object.plugins) {
      if (plugin.className != "DisplacementHandler") continue;
      if (!handlers.count(plugin.server))
        throw SceneError(objectWhere(scene, object) + ": unknown server \"" + plugin.server +
                         "\" (the module offers " + offered + ")");
      if (plugin.panel && !module.find("DisplacementInterface", plugin.server))
        throw SceneError(objectWhere(scene, object) + ": server \"" + plugin.server +
                         "\" has no settings panel");
    }
}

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

void takeMessages(hostsim::Host& host, std::optional<int> frame, RunResult& result) {
  for (const hostsim::Message& message : host.messages())
    result.messages.push_back({frame, message.kind, message.line1, message.line2});
  host.clearMessages();
}

// Calls the sink on a thread of its own, one frame behind the host.
class SinkThread {
 public:
  explicit SinkThread(FrameSink& sink) : sink_(sink), thread_([this] { work(); }) {}
  ~SinkThread() {
    {
      std::unique_lock lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  SinkThread(const SinkThread&) = delete;
  SinkThread& operator=(const SinkThread&) = delete;

  // Waits until the sink is done with the frame it was handed last, passing on what it threw.
  void waitIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !pending_ || failure_; });
    if (failure_) std::rethrow_exception(failure_);
  }
  // Hands the sink a frame; call waitIdle() first. The frame stays untouched until the next
  // waitIdle() returns.
  void post(const FrameResult& frame) {
    std::unique_lock lock(mutex_);
    pending_ = &frame;
    changed_.notify_all();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return pending_ || stopping_; });
      if (!pending_) return;
      lock.unlock();
      std::exception_ptr failure;
      try {
        sink_.frame(*pending_);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      pending_ = nullptr;
      failure_ = failure;
      changed_.notify_all();
      if (failure_) return;
    }
  }

  FrameSink& sink_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const FrameResult* pending_ = nullptr;
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace

Meshes readMeshes(const Scene& scene, const std::function<void()>& checkpoint, MeshParts parts) {
  Meshes meshes;
  const auto none = std::make_shared<const Mesh>();  // an item with no points
  // The host shows the layer the scene loaded (a JSON scene names files, not layers); the
  // plug-in reads the file itself.
  const bool layered = scene.format == Scene::Format::kLws;
  std::map<std::pair<std::string, int>, std::shared_ptr<const Mesh>> read;
  for (const ObjectSpec& object : scene.objects) {
    if (checkpoint) checkpoint();
    if (object.isNull) {
      meshes.push_back(none);
      continue;
    }
    std::shared_ptr<const Mesh>& mesh = read[{object.path, layered ? object.layer : 0}];
    if (!mesh) try {
        mesh =
            std::make_shared<const Mesh>(layered ? readLayerMesh(object.path, object.layer, parts)
                                                 : readMesh(object.path, parts));
      } catch (const LwoError& error) {
        throw SceneError(objectWhere(scene, object) + ": object file " + quotedName(object.file) +
                         " (" + quotedName(object.path) + ") " + error.what());
      }
    meshes.push_back(mesh);
    // The host may report more points than the file holds (an object edited since it was
    // saved), but not without bound: every reported point is held twice per frame.
    const size_t held = mesh->points.size();
    if (object.pointCount && size_t(*object.pointCount) > std::max(held, kMaxReportedPoints))
      throw SceneError(objectWhere(scene, object) +
                       ".pointCount: " + std::to_string(*object.pointCount) +
                       " is more than the object file's " + std::to_string(held) +
                       " points and more than " + std::to_string(kMaxReportedPoints) +
                       ", the most the emulator reports for an object whose file holds fewer");
  }
  return meshes;
}

namespace {

// Every object as an item of the host, in scene order, and the evaluation order.
std::vector<HostItemId> addItems(hostsim::Host& host, const Scene& scene, const Meshes& meshes) {
  std::vector<HostItemId> items;
  for (size_t i = 0; i < scene.objects.size(); ++i) {
    const ObjectSpec& described = scene.objects[i];
    // The scene's item as it was read, with the file's points; items are handed out in the
    // order added, so a parent's ID is known before it is added.
    items.push_back(host.addObject(hostsim::Object{
        described,
        described.isNull ? std::string()
                         : pluginFilePath(std::filesystem::absolute(pathFromUtf8(described.path))),
        hostsim::RestPoints(
            std::shared_ptr<const std::vector<Vec3>>(meshes.shared(i), &meshes.shared(i)->points)),
        described.parentIndex >= 0 ? hostsim::Host::itemId(size_t(described.parentIndex))
                                   : nullptr}));
  }
  std::vector<HostItemId> order;
  for (int index : scene.order) order.push_back(items[size_t(index)]);
  host.setOrder(order);
  return items;
}

// Per object, per plug-in of its ObjectSpec: the instance run for it (none for other classes).
using Instances = std::vector<std::vector<std::optional<hostsim::InstanceId>>>;

// As a scene load: every instance is created and loaded before any panel opens. Plug-ins of
// other classes are kept in the scene but not run.
Instances applyPlugins(hostsim::Host& host, const Scene& scene,
                       const std::vector<HostItemId>& items, RunResult& result) {
  struct PendingPanel {
    hostsim::InstanceId id;
    const PanelScript* script;
    std::string where;
  };
  std::vector<PendingPanel> panels;
  Instances instances(scene.objects.size());
  for (size_t i = 0; i < scene.objects.size(); ++i) {
    const ObjectSpec& described = scene.objects[i];
    for (const PluginSpec& plugin : described.plugins) {
      if (plugin.className != "DisplacementHandler") {
        instances[i].push_back(std::nullopt);
        continue;
      }
      hostsim::InstanceId id = plugin.loaded
                                   ? host.applyLoaded(items[i], plugin.server, plugin.lines)
                                   : host.apply(items[i], plugin.server);
      instances[i].push_back(id);
      if (plugin.panel)
        panels.push_back(
            {id, &*plugin.panel, objectWhere(scene, described) + ": " + plugin.server});
    }
  }
  takeMessages(host, std::nullopt, result);
  for (const PendingPanel& panel : panels) {
    // The emulator refuses a scripted value that found no control (it would silently leave a
    // setting alone) and an object the scene lacks; the message gains the plug-in's place.
    try {
      host.openPanel(panel.id, panelUser(*panel.script));
    } catch (const std::runtime_error& refused) {
      throw std::runtime_error(panel.where + ": " + refused.what());
    }
  }
  takeMessages(host, std::nullopt, result);
  return instances;
}

// What the sink is handed of each frame: just the points it reads, in object order. They are
// taken from the host's frame by swapping storage with the sink's previous frame, which it is done
// with by then, so nothing is copied and a run holds the same storage from its first frame to its
// last. The host keeps only the positions the sink reads.
class FrameCopy {
 public:
  FrameCopy(hostsim::Host& host, const std::vector<HostItemId>& items)
      : host_(host), items_(items), hostPoints_(items.size()), final_(items.size()) {
    for (size_t i = 0; i < items.size(); ++i) indexOf_[items[i]] = i;
    wantsHost_.resize(items.size());
    wantsFinal_.resize(items.size());
    frame_.objects.resize(items.size());
  }

  // Before the host makes frame n, while the sink is idle: asks it what it reads of that frame.
  void prepare(const FrameSink& sink, size_t n) {
    std::fill(wantsHost_.begin(), wantsHost_.end(), false);
    std::fill(wantsFinal_.begin(), wantsFinal_.end(), false);
    sink.wants(n, wantsHost_, wantsFinal_);
    for (size_t i = 0; i < items_.size(); ++i)
      host_.keepPositions(items_[i], wantsHost_[i], wantsFinal_[i]);
  }

  // Takes what the sink reads of the host's frame n, which prepare(n) asked for; valid until the
  // next call. The host's frame gets storage the sink is done with.
  const FrameResult& take(size_t n, int number, double time,
                          std::vector<hostsim::Host::ObjectFrame>& evaluated) {
    frame_.index = n;
    frame_.frame = number;
    frame_.time = time;
    for (ObjectResult& object : frame_.objects) object = ObjectResult{};
    for (hostsim::Host::ObjectFrame& one : evaluated) {
      auto found = indexOf_.find(one.object);
      if (found == indexOf_.end()) continue;
      const size_t i = found->second;
      frame_.objects[i].rotation = one.rotation;
      if (wantsHost_[i]) {
        handOver(one.host, hostPoints_[i]);
        frame_.objects[i].host = hostPoints_[i];
      }
      if (wantsFinal_[i]) {
        handOver(one.final, final_[i]);
        frame_.objects[i].final = final_[i];
      }
    }
    return frame_;
  }

 private:
  // The host's points become the sink's, and the host gets the sink's storage back. Storage for
  // the host's next frame is made as the first is handed over, so that a run holds from its first
  // frame all it holds at its last.
  static void handOver(std::vector<Vec3>& host, std::vector<Vec3>& sink) {
    if (sink.size() < host.size()) sink.resize(host.size());
    sink.swap(host);
  }

  hostsim::Host& host_;
  const std::vector<HostItemId>& items_;
  std::map<HostItemId, size_t> indexOf_;
  std::vector<std::vector<Vec3>> hostPoints_, final_;
  std::vector<bool> wantsHost_, wantsFinal_;
  FrameResult frame_;
};

// Every frame through the host and into the sink, which works on a frame while the host makes
// the next one.
void runFrames(hostsim::Host& host, const Scene& scene, const std::vector<HostItemId>& items,
               FrameSink& sink, const std::function<void(size_t, size_t)>& progress,
               const std::function<void()>& checkpoint, RunResult& result) {
  FrameCopy copy(host, items);
  std::vector<hostsim::Host::ObjectFrame> evaluated;
  const size_t count = scene.frameCount();
  host.resetHandlerTime();
  const auto began = std::chrono::steady_clock::now();
  {
    SinkThread sinkThread(sink);
    if (count > 0) copy.prepare(sink, 0);
    for (size_t n = 0; n < count; ++n) {
      if (checkpoint) checkpoint();
      const int number = scene.frameAt(n);
      const double time = double(number) / scene.fps;
      host.runFrame(number, time, evaluated);
      takeMessages(host, number, result);
      sinkThread.waitIdle();
      const FrameResult& taken = copy.take(n, number, time, evaluated);
      // The sink is asked about the next frame while it is idle.
      if (n + 1 < count) copy.prepare(sink, n + 1);
      sinkThread.post(taken);
      if (progress) progress(n + 1, count);
    }
    sinkThread.waitIdle();
  }
  result.frameSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  result.handlerSeconds = std::chrono::duration<double>(host.handlerTime()).count();
}

}  // namespace

RunResult runScene(const Scene& scene, const std::string& modulePath, FrameSink& sink,
                   const std::function<void(size_t, size_t)>& progress,
                   const std::function<void()>& checkpoint) {
  RunResult result;
  const Meshes meshes = readMeshes(scene, checkpoint, meshPartsFor(sink));
  hostsim::Module module(modulePath);
  checkServers(scene, module);
  hostsim::Host host(module);
  const std::vector<HostItemId> items = addItems(host, scene, meshes);
  const Instances instances = applyPlugins(host, scene, items, result);

  if (checkpoint) checkpoint();
  sink.start(scene, meshes);
  runFrames(host, scene, items, sink, progress, checkpoint, result);

  result.savedLines.resize(scene.objects.size());
  for (size_t i = 0; i < scene.objects.size(); ++i)
    for (const std::optional<hostsim::InstanceId>& id : instances[i])
      result.savedLines[i].push_back(id ? std::optional(host.save(*id)) : std::nullopt);
  return result;
}

namespace {

// Hands the sink the frames after the warm-up ones, counted from the first of them.
class WarmedUpSink : public FrameSink {
 public:
  WarmedUpSink(FrameSink& sink, const Scene& scene, size_t skip)
      : sink_(sink), scene_(scene), skip_(skip) {}
  void start(const Scene&, const Meshes& meshes) override { sink_.start(scene_, meshes); }
  void wants(size_t index, std::vector<bool>& host, std::vector<bool>& final) const override {
    if (index >= skip_) sink_.wants(index - skip_, host, final);
  }
  bool readsPolygons() const override { return sink_.readsPolygons(); }
  void frame(const FrameResult& frame) override {
    if (frame.index < skip_) return;
    shifted_ = frame;
    shifted_.index -= skip_;
    sink_.frame(shifted_);
  }

 private:
  FrameSink& sink_;
  const Scene& scene_;
  size_t skip_;
  FrameResult shifted_;
};

}  // namespace

RunResult runWarmedUp(const Scene& evaluated, const Scene& scene, size_t warmUp,
                      const std::string& modulePath, FrameSink& sink,
                      const std::function<void(size_t, size_t)>& progress,
                      const std::function<void()>& checkpoint) {
  WarmedUpSink warmed(sink, scene, warmUp);
  RunResult result = runScene(
      evaluated, modulePath, warmed,
      [&](size_t done, size_t total) {
        if (progress && done > warmUp) progress(done - warmUp, total - warmUp);
      },
      checkpoint);
  const int own = scene.frameAt(0);
  std::erase_if(result.messages,
                [&](const ShownMessage& message) { return message.frame && *message.frame < own; });
  return result;
}

}  // namespace torvi::tools
