// hostsim: a stand-in for the LightWave host. It loads a plug-in module file as the host does,
// provides the host services over a scene of objects, runs frames through the displacement
// handlers, keeps each instance's scene lines, and scripts the settings panel.
//
// Ordinary C++: errors are std::runtime_error (ModuleError for a refused module). One Host is
// current at a time, because the host services are plain C functions without a context.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/host.h"
#include "hostsim/motion.h"
#include "hostsim/panels.h"
#include "hostsim/services.h"
#include "tools/scene/hierarchy.h"
#include "tools/scene/item.h"

namespace hostsim {

struct ModuleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A loaded module file (dlopen natively, LoadLibrary on Win32). The constructor finds
// `_mod_descrip`, checks the synchronisation word, system version and machine type, and calls
// start-up (which must return non-null); any failure throws ModuleError naming the file and the
// fault. The destructor calls shut-down and unloads.
class Module {
 public:
  explicit Module(const std::string& path);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::string& path() const { return path_; }
  const HostModuleDescriptor& descriptor() const { return *descriptor_; }
  // The activation of the server with this class and name, or null.
  HostActivateFunc find(const std::string& className, const std::string& name) const;
  // Every row of the server table, in order: (class name, server name).
  std::vector<std::pair<std::string, std::string>> servers() const;

 private:
  std::string path_;
  void* library_ = nullptr;
  HostModuleDescriptor* descriptor_ = nullptr;
  void* startupResult_ = nullptr;
};

// Where the module is looked for when none is named: $TORVI_MODULE if set, else the module file
// (torvi.so, or torvi.p on Windows) beside the running program, then in the folders above it (the
// build layout, where the tools sit one folder below the module). `looked` lists the places tried.
struct ModuleSearch {
  std::string path;  // the module found, or the one beside the program
  bool found = false;
  std::vector<std::string> looked;  // the folders tried, in order
};
ModuleSearch findDefaultModule();

// findDefaultModule's path.
std::string defaultModulePath();

// An object's points at rest, in file order: read-only once made, and shared by every object
// made from the same points, so that a scene of many objects showing one file holds its points
// once.
class RestPoints {
 public:
  RestPoints() = default;
  // Implicit, so that a list of points is an object's rest points.
  RestPoints(std::vector<Vec3> points)
      : points_(std::make_shared<const std::vector<Vec3>>(std::move(points))) {}
  RestPoints(std::initializer_list<Vec3> points) : RestPoints(std::vector<Vec3>(points)) {}
  // Points someone else holds (a mesh read from a file), shared, not copied.
  explicit RestPoints(std::shared_ptr<const std::vector<Vec3>> shared)
      : points_(std::move(shared)) {}

  size_t size() const { return points_ ? points_->size() : 0; }
  bool empty() const { return size() == 0; }
  const Vec3& operator[](size_t k) const { return (*points_)[k]; }
  void assign(size_t count, const Vec3& point) { *this = std::vector<Vec3>(count, point); }

 private:
  std::shared_ptr<const std::vector<Vec3>> points_;
};

// One object of the scene: the scene model's item (its name, the point count objectPointCount
// reports, by default restPoints.size(), and its motion), with what the host holds beside it.
struct Object : torvi::tools::SceneItem {
  std::string file;             // what objectFileName reports
  RestPoints restPoints;        // points in file order
  HostItemId parent = nullptr;  // an item of the same host, or null for none

  int reportedPointCount() const { return pointCount ? *pointCount : int(restPoints.size()); }
  // Its own rotation channels (heading, pitch, bank, radians): what itemParam code 5 reports.
  Vec3 rotationAt(double time) const;
};

struct Message {
  std::string kind;  // "info", "error" or "warning"
  std::string line1;
  std::optional<std::string> line2;  // absent when the module passed null
};

// One handler instance on an object.
struct Instance {
  HostItemId object = nullptr;
  std::string server;
  HostDisplacementHandler ops{};
  void* data = nullptr;
};
// Handed out by apply and copyInstance counting up from 0, and never handed out again: an ID names
// its instance while that lives, and a destroyed one is refused however many come after it.
using InstanceId = int;

class Host {
 public:
  explicit Host(Module& module);
  ~Host();  // destroys every instance still alive
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Module& module() { return module_; }

  // Services. The interface version is handed to every activation (default 2). A withheld
  // service makes the lookup give null.
  void setInterfaceVersion(int version) { version_ = version; }
  void withholdService(const std::string& name, bool withheld = true) {
    services_.withhold(name, withheld);
  }
  // The lookup function handed to activations; it serves the current Host.
  static HostServiceLookup lookup() { return ServiceDesk::lookup(); }
  // The names asked for since the latest activation began (since construction before the
  // first), in order: what one activation looked up, without the scene's history.
  std::vector<std::string> lookups() const { return services_.lookups(); }
  ServiceDesk& services() { return services_; }

  // Scene. Items are small non-zero IDs in the order added (the host's item order).
  HostItemId addObject(Object object);
  Object& object(HostItemId item);
  const Object& object(HostItemId item) const;
  HostItemId findObject(const std::string& name) const;  // 0 when none
  // The object behind an item ID, or null for 0 and IDs this host never gave out.
  Object* objectOrNull(HostItemId item);
  size_t objectCount() const { return objects_.size(); }
  std::vector<HostItemId> objects() const;
  // The order in which runFrame evaluates objects; default: the order added.
  void setOrder(std::vector<HostItemId> order);

  // Activates a "DisplacementHandler" server into a fresh callback record; returns the
  // activation's result and the record.
  int activateHandler(const std::string& server, HostDisplacementHandler* record);
  // Applies a server to an object as the user does: activate, then create. Throws when the
  // server is unknown, its activation does not give 0 or its create gives no instance; nothing is
  // applied then.
  InstanceId apply(HostItemId object, const std::string& server);
  // Applies as a scene load does: activate, create, then load with these lines.
  InstanceId applyLoaded(HostItemId object, const std::string& server,
                         const std::vector<std::string>& lines);
  Instance& instance(InstanceId id);
  std::vector<InstanceId> instancesOn(HostItemId object) const;  // live ones, in handler order
  void destroy(InstanceId id);
  // Creates an instance of the source's server on object and copies the source into it. A
  // create that gives no instance is refused as in apply: nothing is kept and copy is not called.
  InstanceId copyInstance(InstanceId source, HostItemId object);
  int load(InstanceId id, const std::vector<std::string>& lines);
  std::vector<std::string> save(InstanceId id);

  // Opens the settings panel ("DisplacementInterface" of the instance's server) on an instance
  // with a scripted user; returns the activation's result. The panel the user saw is kept.
  // Throws when the user names an object the scene lacks, or, once a panel was opened, a label
  // that no control of the matching kind carries (a typo would otherwise pass unnoticed).
  int openPanel(InstanceId id, const PanelUser& user);
  // The same for any activation with that signature, handed `local`: openPanel's machinery
  // without the module's panel server.
  int runPanel(HostActivateFunc activate, void* local, const PanelUser& user);
  // The records of the panels still open and of those the latest openPanel or runPanel showed,
  // in the order created; a later session drops the records of panels destroyed before it.
  const std::vector<PanelRecord>& panels() const { return panels_.records(); }
  // How many panels the module has created in this host, to tell whether a session showed one.
  size_t panelsCreated() const { return panels_.created(); }
  PanelDesk& panelDesk() { return panels_; }

  // The length argument of every writeLine call of the latest save, in order (the module passes
  // its buffer size).
  const std::vector<int>& writeLengths() const { return writeLengths_; }

  // How many records the host holds now: none of these grows with instances, panels or calls
  // that have come and gone.
  struct HeldRecords {
    size_t instances = 0;       // live instances
    size_t handlerLists = 0;    // objects with live handlers
    size_t handlerEntries = 0;  // entries of those lists
    size_t panelRecords = 0;    // panels()
    size_t openPanels = 0;      // panels created and not destroyed
    size_t lookups = 0;         // lookups()
    size_t writeLengths = 0;    // writeLengths()
  };
  HeldRecords held() const;

  // The ID of the object added index-th (0 first); what the host hands out.
  static HostItemId itemId(size_t index);

  // One frame at a time: for each object in order, each of its handlers in turn gets newTime,
  // then one evaluate per reported point, in point order; handlers on one object are chained.
  // Every object's channels are evaluated once per frame and composed, through its parents,
  // into one transform, which is applied to each rest point.
  struct ObjectFrame {
    HostItemId object = nullptr;
    Transform world;          // the object's world transform at the frame's time
    Vec3 rotation{};          // its own rotation channels then, as itemParam reports them
    std::vector<Vec3> host;   // positions handed to the first handler; empty when not kept
    std::vector<Vec3> final;  // positions after the last handler; empty when not kept
  };
  std::vector<ObjectFrame> runFrame(int frame, double time);
  // The same into a caller's frames, one per evaluated object in order; their vectors keep
  // their storage, so a caller that reuses them across frames makes the host allocate nothing
  // per point.
  void runFrame(int frame, double time, std::vector<ObjectFrame>& frames);
  // Which of an object's positions runFrame keeps in its frame: the host's (`host`) and the
  // final ones (`final`); both unless told otherwise. The handlers are called for every point
  // all the same; a caller that reads only some of the positions saves the passes that store
  // the others.
  void keepPositions(HostItemId item, bool host, bool final);

  // Time spent inside the module's handlers in runFrame (each instance's newTime and its
  // evaluate calls), summed over every frame since the host was made or the last reset.
  std::chrono::nanoseconds handlerTime() const { return handlerTime_; }
  void resetHandlerTime() { handlerTime_ = {}; }

  // Messages the module showed, in order.
  const std::vector<Message>& messages() const { return messages_; }
  void clearMessages() { messages_.clear(); }

  // Whole scene: every live instance's lines, objects by name. loadScene applies each instance
  // in the text to the object of that name (which must exist) as a scene load does.
  std::string saveScene();
  void loadScene(const std::string& text);

  // Used by the C service functions: while a Host calls into the module it is the current one;
  // otherwise the most recently constructed live Host is.
  static Host* current();
  void recordMessage(const std::string& kind, const char* line1, const char* line2);

 private:
  Module& module_;
  int version_ = 2;
  ServiceDesk services_;
  std::vector<Object> objects_;
  std::vector<HostItemId> order_;
  std::map<InstanceId, Instance> instances_;  // live ones only
  InstanceId nextInstance_ = 0;
  std::map<HostItemId, std::vector<InstanceId>> handlersOn_;  // live ones, in handler order
  std::vector<Message> messages_;
  PanelDesk panels_;
  std::vector<int> writeLengths_;
  // Per-frame scratch of runFrame, kept so that frames reuse it.
  std::vector<Transform> frameWorld_;
  std::vector<Vec3> frameRotation_;  // each object's own rotation channels in this frame
  std::vector<int> frameParents_;
  // By object index, what runFrame does not keep; objects beyond keep all.
  struct Dropped {
    bool host = false, final = false;
  };
  std::vector<Dropped> dropped_;
  torvi::tools::ParentOrder frameOrder_;
  std::chrono::nanoseconds handlerTime_{};
  // Fills frameWorld_ and frameRotation_ for every object at a time; throws for a parent that is
  // not an object of this host and for parents that form a loop.
  void frameTransforms(double time);

  // Creates made's instance on its object (copying copyFrom into it when given) and keeps it.
  InstanceId createAndKeep(Instance made, void* copyFrom);
  void forgetHandler(HostItemId item, InstanceId id);
};

}  // namespace hostsim
