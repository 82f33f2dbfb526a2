// The emulated host: services over a scene of objects, handler instances, frames, scene streams
// and a whole-scene text, and the panel services with a scripted user.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>

#include "hostsim/hostsim.h"
#include "tools/scene/hierarchy.h"

namespace hostsim {

// ---- panel emulation state --------------------------------------------------------------------

struct EmulatedControl {
  PanelControl control{};  // what the module holds; hostData leads back here
  EmulatedPanel* panel = nullptr;
  size_t index = 0;  // into the panel record's controls
  int32_t integer = 0;
  Vec3 reals{};
};

struct EmulatedPanel {
  Host* host = nullptr;
  size_t record = 0;  // into Host::panels_
  std::vector<std::unique_ptr<EmulatedControl>> controls;
};

struct PanelSession {
  const PanelUser* user = nullptr;
  std::set<std::string> applied;  // labels the user's entries reached
  bool opened = false;
};

// The C service functions reach the host's private state through here.
struct HostAccess {
  static std::vector<std::string>& lookups(Host& host) { return host.lookups_; }
  static const std::vector<std::string>& withheld(Host& host) { return host.withheld_; }
  static std::vector<Object>& objects(Host& host) { return host.objects_; }
  static std::vector<PanelRecord>& panels(Host& host) { return host.panels_; }
  static std::vector<std::unique_ptr<EmulatedPanel>>& livePanels(Host& host) {
    return host.livePanels_;
  }
  static PanelSession* session(Host& host) { return host.panelSession_; }
  static void countPanel(Host& host) { ++host.panelsCreated_; }
  static void dropPanelRecord(Host& host, size_t record) {
    host.dropPanelRecords([record](size_t index) { return index == record; });
  }
  static std::vector<int>& writeLengths(Host& host) { return host.writeLengths_; }
};

namespace {

constexpr intptr_t kFirstItem = 0x1000;

Host*& newestHost() {
  static Host* host = nullptr;
  return host;
}

Host*& callingHost() {
  static Host* host = nullptr;
  return host;
}

// Makes a host the current one while it calls into the module, so services answer from the
// scene of the host that made the call even when another Host was constructed later.
class Calling {
 public:
  explicit Calling(Host& host) : saved_(callingHost()) { callingHost() = &host; }
  ~Calling() { callingHost() = saved_; }
  Calling(const Calling&) = delete;
  Calling& operator=(const Calling&) = delete;

 private:
  Host* saved_;
};

// The object behind an item ID, or null for 0 and IDs the host never gave out.
Object* objectOf(HostItemId item) {
  Host* host = Host::current();
  if (!host) return nullptr;
  std::vector<Object>& objects = HostAccess::objects(*host);
  const intptr_t index = reinterpret_cast<intptr_t>(item) - kFirstItem;
  if (index < 0 || static_cast<size_t>(index) >= objects.size()) return nullptr;
  return &objects[static_cast<size_t>(index)];
}

// ---- "LW Item Info", "LW Object Info", "Info Messages" ----

HostItemId itemFirst(int type, HostItemId previous) {
  Host* host = Host::current();
  if (!host || type != kItemTypeObject || previous) return nullptr;
  return HostAccess::objects(*host).empty() ? nullptr : Host::itemId(0);
}

HostItemId itemNext(HostItemId item) {
  Host* host = Host::current();
  if (!host || !objectOf(item)) return nullptr;
  const size_t next = static_cast<size_t>(reinterpret_cast<intptr_t>(item) - kFirstItem) + 1;
  return next < HostAccess::objects(*host).size() ? Host::itemId(next) : nullptr;
}

const char* itemName(HostItemId item) {
  const Object* object = objectOf(item);
  return object ? object->name.c_str() : nullptr;
}

void itemParam(HostItemId item, int code, double time, double out[3]) {
  Vec3 value{};
  const Object* object = objectOf(item);
  if (object && code == kItemParamRotation) value = object->rotationAt(time);
  out[0] = value[0];
  out[1] = value[1];
  out[2] = value[2];
}

const char* objectFileName(HostItemId item) {
  const Object* object = objectOf(item);
  return object ? object->file.c_str() : nullptr;
}

int objectPointCount(HostItemId item) {
  const Object* object = objectOf(item);
  return object ? object->reportedPointCount() : 0;
}

void record(const char* kind, const char* line1, const char* line2) {
  if (Host* host = Host::current()) host->recordMessage(kind, line1, line2);
}
void messageInfo(const char* line1, const char* line2) { record("info", line1, line2); }
void messageError(const char* line1, const char* line2) { record("error", line1, line2); }
void messageWarning(const char* line1, const char* line2) { record("warning", line1, line2); }

HostItemInfo itemInfoService = {itemFirst, itemNext, nullptr, nullptr,  nullptr,
                                nullptr,   nullptr,  nullptr, itemName, itemParam};
HostObjectInfo objectInfoService = {objectFileName, objectPointCount};
HostMessages messagesService = {messageInfo, messageError, messageWarning};

// ---- "LWPanelServices" ----

EmulatedControl* controlOf(PanelControl* control) {
  return control ? static_cast<EmulatedControl*>(control->hostData) : nullptr;
}

PanelControlRecord& recordOf(EmulatedControl& control) {
  return HostAccess::panels(*control.panel->host)[control.panel->record].controls[control.index];
}

void controlDraw(PanelControl*, int) {}

void controlGet(PanelControl* handle, int tag, PanelControlValue* value) {
  EmulatedControl* control = controlOf(handle);
  if (!control || !value || tag != kControlValueTag) return;
  ++recordOf(*control).getCount;
  switch (value->type) {
    case kValueInteger:
      value->integer.value = control->integer;
      break;
    case kValueFloat:
      value->real.value = control->reals[0];
      break;
    case kValueFloatVector:
      for (int i = 0; i < 3; ++i) value->vector.value[i] = control->reals[static_cast<size_t>(i)];
      break;
    default:
      break;
  }
}

void controlSet(PanelControl* handle, int tag, PanelControlValue* value) {
  EmulatedControl* control = controlOf(handle);
  if (!control || !value || tag != kControlValueTag) return;
  PanelControlRecord& seen = recordOf(*control);
  seen.valueType = value->type;
  ++seen.setCount;
  switch (value->type) {
    case kValueInteger:
      control->integer = seen.integer = value->integer.value;
      break;
    case kValueFloat:
      control->reals = seen.reals = Vec3{value->real.value, 0.0, 0.0};
      break;
    case kValueFloatVector:
      control->reals = seen.reals =
          Vec3{value->vector.value[0], value->vector.value[1], value->vector.value[2]};
      break;
    default:
      break;
  }
}

PanelId panelCreate(const char* title, void*) {
  Host* host = Host::current();
  if (!host) return nullptr;
  std::vector<PanelRecord>& records = HostAccess::panels(*host);
  records.push_back(PanelRecord{});
  records.back().title = title ? title : "";
  auto panel = std::make_unique<EmulatedPanel>();
  panel->host = host;
  panel->record = records.size() - 1;
  EmulatedPanel* id = panel.get();
  HostAccess::livePanels(*host).push_back(std::move(panel));
  HostAccess::countPanel(*host);
  return id;
}

void panelDestroy(PanelId id) {
  auto* panel = static_cast<EmulatedPanel*>(id);
  if (!panel) return;
  Host& host = *panel->host;
  const size_t record = panel->record;
  HostAccess::panels(host)[record].destroyed = true;
  auto& live = HostAccess::livePanels(host);
  live.erase(
      std::remove_if(live.begin(), live.end(),
                     [panel](const std::unique_ptr<EmulatedPanel>& p) { return p.get() == panel; }),
      live.end());
  // Outside a panel session nobody reads the record afterwards.
  if (!HostAccess::session(host)) HostAccess::dropPanelRecord(host, record);
}

// The scripted user fills in the controls, then confirms or cancels.
int panelOpen(PanelId id, int flags) {
  auto* panel = static_cast<EmulatedPanel*>(id);
  if (!panel) return 0;
  Host& host = *panel->host;
  PanelRecord& seen = HostAccess::panels(host)[panel->record];
  seen.opened = true;
  seen.openFlags = flags;
  PanelSession* session = HostAccess::session(host);
  int result = 0;
  if (session && session->user) {
    session->opened = true;
    const PanelUser& user = *session->user;
    for (auto& control : panel->controls) {
      PanelControlRecord& shown = seen.controls[control->index];
      const std::string& label = shown.label;
      if (shown.typeName == "LWListControl") {
        if (auto it = user.items.find(label); it != user.items.end()) {
          const HostItemId item = it->second.empty() ? nullptr : host.findObject(it->second);
          control->integer = static_cast<int32_t>(reinterpret_cast<intptr_t>(item));
          shown.entered = true;
          session->applied.insert("items:" + label);
        }
        continue;
      }
      if (auto it = user.integers.find(label); it != user.integers.end()) {
        control->integer = it->second;
        shown.entered = true;
        session->applied.insert("integers:" + label);
      }
      if (auto it = user.floats.find(label); it != user.floats.end()) {
        control->reals[0] = it->second;
        shown.entered = true;
        session->applied.insert("floats:" + label);
      }
    }
    result = user.confirm ? 1 : 0;
  }
  seen.openResult = result;
  return result;
}

PanelControl* panelAddControl(PanelId id, const char* typeName,
                              PanelControlDescription* description, const char* label) {
  auto* panel = static_cast<EmulatedPanel*>(id);
  if (!panel) return nullptr;
  PanelRecord& seen = HostAccess::panels(*panel->host)[panel->record];
  PanelControlRecord shown;
  shown.typeName = typeName ? typeName : "";
  shown.label = label ? label : "";
  if (description) {
    for (size_t i = 0; i < shown.description.size(); ++i)
      shown.description[i] = description->word[i];
    if (shown.typeName == "ChoiceControl" && description->word[1]) {
      const auto* const* choices = reinterpret_cast<const char* const*>(description->word[1]);
      // A list without its null end would run on; no real choice list is this long.
      for (int i = 0; i < 64 && choices[i]; ++i) shown.choices.emplace_back(choices[i]);
    }
  }
  seen.controls.push_back(std::move(shown));
  auto control = std::make_unique<EmulatedControl>();
  control->panel = panel;
  control->index = seen.controls.size() - 1;
  control->control.draw = controlDraw;
  control->control.controlGet = controlGet;
  control->control.controlSet = controlSet;
  control->control.hostData = control.get();
  panel->controls.push_back(std::move(control));
  return &panel->controls.back()->control;
}

PanelControl* panelNextControl(PanelId id, PanelControl* previous) {
  auto* panel = static_cast<EmulatedPanel*>(id);
  if (!panel || panel->controls.empty()) return nullptr;
  if (!previous) return &panel->controls.front()->control;
  for (size_t i = 0; i + 1 < panel->controls.size(); ++i)
    if (&panel->controls[i]->control == previous) return &panel->controls[i + 1]->control;
  return nullptr;
}

HostPanelServices panelService = {panelCreate,     panelDestroy,    panelOpen, nullptr,
                                  nullptr,         nullptr,         nullptr,   nullptr,
                                  panelAddControl, panelNextControl};

void* lookupService(const char* name, int) {
  Host* host = Host::current();
  if (!host || !name) return nullptr;
  HostAccess::lookups(*host).emplace_back(name);
  const auto& withheld = HostAccess::withheld(*host);
  if (std::find(withheld.begin(), withheld.end(), name) != withheld.end()) return nullptr;
  const std::string service = name;
  if (service == "LW Item Info") return &itemInfoService;
  if (service == "LW Object Info") return &objectInfoService;
  if (service == "Info Messages") return &messagesService;
  if (service == "LWPanelServices") return &panelService;
  return nullptr;
}

// ---- scene streams ----

struct LineReader {
  const std::vector<std::string>* lines;
  size_t next = 0;
};

int readLine(void* handle, char* buffer, int length) {
  auto* reader = static_cast<LineReader*>(handle);
  if (!reader || reader->next >= reader->lines->size() || !buffer || length <= 0) return -1;
  const std::string& line = (*reader->lines)[reader->next++];
  const size_t count = std::min(line.size(), static_cast<size_t>(length - 1));
  std::memcpy(buffer, line.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

struct LineWriter {
  Host* host;
  std::vector<std::string> lines;
};

void writeLine(void* handle, const char* buffer, int length) {
  auto* writer = static_cast<LineWriter*>(handle);
  if (!writer) return;
  HostAccess::writeLengths(*writer->host).push_back(length);
  if (!buffer) return;
  // Up to the NUL and never past it, nor past the length the module gave.
  size_t count = 0;
  while ((length <= 0 || count < static_cast<size_t>(length)) && buffer[count] != '\0') ++count;
  writer->lines.emplace_back(buffer, count);
}

// ---- the whole-scene text ----
// "hostsim scene 1", then per object "object <n>:<name>", per instance on it
// "instance <n>:<server> <lines>" and each line as "<n>:<text>"; every text is counted, so any
// characters round-trip.

constexpr const char* kSceneHeader = "hostsim scene 1\n";

void putCounted(std::string& out, const std::string& text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

class SceneReader {
 public:
  explicit SceneReader(const std::string& text) : text_(text) {}
  bool atEnd() const { return at_ >= text_.size(); }
  void expect(const std::string& word) {
    if (text_.compare(at_, word.size(), word) != 0) fail("expected '" + word + "'");
    at_ += word.size();
  }
  bool peek(const std::string& word) const { return text_.compare(at_, word.size(), word) == 0; }
  size_t number() {
    const size_t start = at_;
    size_t value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      if (value > text_.size()) fail("number out of range");
      value = value * 10 + static_cast<size_t>(text_[at_] - '0');
      ++at_;
    }
    if (at_ == start) fail("expected a number");
    return value;
  }
  std::string counted() {
    const size_t length = number();
    expect(":");
    if (length > text_.size() - at_) fail("text runs past the end");
    std::string value = text_.substr(at_, length);
    at_ += length;
    return value;
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("scene text, byte " + std::to_string(at_) + ": " + what);
  }

 private:
  const std::string& text_;
  size_t at_ = 0;
};

struct SceneInstance {
  std::string server;
  std::vector<std::string> lines;
};
struct SceneObject {
  std::string name;
  std::vector<SceneInstance> instances;
};

}  // namespace

// ---- Host ----------------------------------------------------------------------------------

HostItemId Host::itemId(size_t index) {
  return reinterpret_cast<HostItemId>(kFirstItem + static_cast<intptr_t>(index));
}

Host::Host(Module& module) : module_(module), previous_(newestHost()) { newestHost() = this; }

Host::~Host() {
  {
    Calling calling(*this);
    for (auto& [id, instance] : instances_)
      if (instance.ops.destroy) instance.ops.destroy(instance.data);
    instances_.clear();
    handlersOn_.clear();
    livePanels_.clear();
  }
  if (newestHost() == this) {
    newestHost() = previous_;
  } else {
    for (Host* host = newestHost(); host; host = host->previous_)
      if (host->previous_ == this) {
        host->previous_ = previous_;
        break;
      }
  }
  if (callingHost() == this) callingHost() = nullptr;
}

Host* Host::current() { return callingHost() ? callingHost() : newestHost(); }

HostServiceLookup Host::lookup() { return lookupService; }

void Host::withholdService(const std::string& name, bool withheld) {
  withheld_.erase(std::remove(withheld_.begin(), withheld_.end(), name), withheld_.end());
  if (withheld) withheld_.push_back(name);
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

int Host::activateHandler(const std::string& server, HostDisplacementHandler* record) {
  HostActivateFunc activate = module_.find("DisplacementHandler", server);
  if (!activate)
    throw std::runtime_error("hostsim: the module has no DisplacementHandler '" + server + "'");
  lookups_.clear();
  Calling calling(*this);
  return activate(version_, lookup(), record, nullptr);
}

InstanceId Host::apply(HostItemId item, const std::string& server) {
  object(item);
  Instance instance;
  instance.object = item;
  instance.server = server;
  const int result = activateHandler(server, &instance.ops);
  if (result != 0)
    throw std::runtime_error("hostsim: activation of '" + server + "' gave " +
                             std::to_string(result));
  if (!instance.ops.create) throw std::runtime_error("hostsim: '" + server + "' has no create");
  return keep(std::move(instance), nullptr);
}

InstanceId Host::keep(Instance made, void* copyFrom) {
  if (nextInstance_ == std::numeric_limits<InstanceId>::max())
    throw std::runtime_error("hostsim: every instance ID has been handed out");
  const InstanceId id = nextInstance_;
  const HostItemId item = made.object;
  // Both records are made before the module's create: once it has made an instance, no failed
  // allocation here can leave that instance without an owner.
  Instance& instance = instances_.emplace(id, std::move(made)).first->second;
  std::vector<InstanceId>* handlers = nullptr;
  try {
    handlers = &handlersOn_[item];
    handlers->reserve(handlers->size() + 1);
  } catch (...) {
    instances_.erase(id);
    forgetHandler(item, id);
    throw;
  }
  {
    Calling calling(*this);
    instance.data = instance.ops.create(nullptr, item);
    if (instance.data && copyFrom) instance.ops.copy(copyFrom, instance.data);
  }
  // A handler that could not make its instance is not applied.
  if (!instance.data) {
    const std::string server = instance.server;
    instances_.erase(id);
    forgetHandler(item, id);
    throw std::runtime_error("hostsim: create of '" + server + "' on '" + object(item).name +
                             "' gave no instance");
  }
  handlers->push_back(id);
  ++nextInstance_;
  return id;
}

void Host::forgetHandler(HostItemId item, InstanceId id) {
  auto list = handlersOn_.find(item);
  if (list == handlersOn_.end()) return;
  std::vector<InstanceId>& ids = list->second;
  ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
  if (ids.empty()) handlersOn_.erase(list);
}

InstanceId Host::applyLoaded(HostItemId item, const std::string& server,
                             const std::vector<std::string>& lines) {
  const InstanceId id = apply(item, server);
  load(id, lines);
  return id;
}

Instance& Host::instance(InstanceId id) {
  auto found = instances_.find(id);
  if (found == instances_.end())
    throw std::out_of_range("hostsim: no live instance " + std::to_string(id));
  return found->second;
}

std::vector<InstanceId> Host::instancesOn(HostItemId item) const {
  auto list = handlersOn_.find(item);
  return list == handlersOn_.end() ? std::vector<InstanceId>{} : list->second;
}

void Host::destroy(InstanceId id) {
  Instance& target = instance(id);
  {
    Calling calling(*this);
    if (target.ops.destroy) target.ops.destroy(target.data);
  }
  forgetHandler(target.object, id);
  instances_.erase(id);
}

InstanceId Host::copyInstance(InstanceId source, HostItemId item) {
  object(item);
  const Instance& from = instance(source);
  if (!from.ops.copy) throw std::runtime_error("hostsim: '" + from.server + "' has no copy");
  Instance copy;
  copy.object = item;
  copy.server = from.server;
  copy.ops = from.ops;
  return keep(std::move(copy), from.data);
}

Host::HeldRecords Host::held() const {
  HeldRecords held;
  held.instances = instances_.size();
  held.handlerLists = handlersOn_.size();
  for (const auto& [item, ids] : handlersOn_) held.handlerEntries += ids.size();
  held.panelRecords = panels_.size();
  held.openPanels = livePanels_.size();
  held.lookups = lookups_.size();
  held.writeLengths = writeLengths_.size();
  return held;
}

void Host::dropPanelRecords(const std::function<bool(size_t)>& drop) {
  constexpr size_t kDropped = std::numeric_limits<size_t>::max();
  std::vector<size_t> moved(panels_.size(), kDropped);
  size_t kept = 0;
  for (size_t i = 0; i < panels_.size(); ++i) {
    if (drop(i)) continue;
    if (kept != i) panels_[kept] = std::move(panels_[i]);
    moved[i] = kept++;
  }
  panels_.resize(kept);
  for (auto& panel : livePanels_) panel->record = moved[panel->record];
}

int Host::load(InstanceId id, const std::vector<std::string>& lines) {
  Instance& target = instance(id);
  LineReader reader{&lines};
  const HostLoadState state = {nullptr, &reader, readLine};
  Calling calling(*this);
  return target.ops.load(target.data, &state);
}

std::vector<std::string> Host::save(InstanceId id) {
  Instance& target = instance(id);
  writeLengths_.clear();
  LineWriter writer{this, {}};
  const HostSaveState state = {nullptr, &writer, writeLine};
  Calling calling(*this);
  target.ops.save(target.data, &state);
  return std::move(writer.lines);
}

int Host::openPanel(InstanceId id, const PanelUser& user) {
  Instance& target = instance(id);
  HostActivateFunc activate = module_.find("DisplacementInterface", target.server);
  if (!activate)
    throw std::runtime_error("hostsim: the module has no DisplacementInterface '" + target.server +
                             "'");
  return runPanel(activate, target.data, user);
}

int Host::runPanel(HostActivateFunc activate, void* local, const PanelUser& user) {
  for (const auto& [label, name] : user.items)
    if (!name.empty() && !findObject(name))
      throw std::runtime_error("hostsim: the user picks '" + name + "' for '" + label +
                               "', but the scene has no such object");
  // A session shows its own panels; those of earlier ones that are closed are not kept.
  dropPanelRecords([this](size_t index) { return panels_[index].destroyed; });
  PanelSession session;
  session.user = &user;
  PanelSession* const outer = panelSession_;
  panelSession_ = &session;
  lookups_.clear();
  int result = 0;
  {
    Calling calling(*this);
    result = activate(version_, lookup(), local, nullptr);
  }
  panelSession_ = outer;
  if (session.opened) {
    auto check = [&](const char* kind, const auto& entries) {
      for (const auto& entry : entries)
        if (!session.applied.count(std::string(kind) + ":" + entry.first))
          throw std::runtime_error("hostsim: the panel has no " + std::string(kind) +
                                   " control labelled '" + entry.first + "'");
    };
    check("items", user.items);
    check("integers", user.integers);
    check("floats", user.floats);
  }
  return result;
}

std::vector<Host::ObjectFrame> Host::runFrame(int frame, double time) {
  std::vector<ObjectFrame> frames;
  runFrame(frame, time, frames);
  return frames;
}

namespace {

size_t indexOf(HostItemId item) {
  return static_cast<size_t>(reinterpret_cast<intptr_t>(item) - kFirstItem);
}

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

Transform ownTransform(const Object& object, double time) {
  return localTransform(evaluate(object.motion, time), object.motion.pivot);
}

}  // namespace

Transform Host::worldTransform(HostItemId item, double time) const {
  const size_t index = indexOf(item);
  object(item);  // throws for an unknown item
  std::vector<int> parents;
  parentIndices(objects_, parents);
  if (const std::optional<size_t> loop = torvi::tools::ParentOrder(parents).loop())
    parentLoop(objects_[*loop]);
  return torvi::tools::worldTransformOf<Transform>(
      parents.size(), index, [&](size_t at) { return parents[at]; },
      [&](size_t at) { return ownTransform(objects_[at], time); });
}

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

void Host::runFrame(int frame, double time, std::vector<ObjectFrame>& frames) {
  frameTransforms(time);
  const size_t count = order_.empty() ? objects_.size() : order_.size();
  frames.resize(count);
  Calling calling(*this);
  for (size_t n = 0; n < count; ++n) {
    const HostItemId item = order_.empty() ? itemId(n) : order_[n];
    const Object& scene = object(item);
    const size_t index = indexOf(item);
    const Transform& world = frameWorld_[index];
    const size_t reported = static_cast<size_t>(std::max(0, scene.reportedPointCount()));
    const size_t resting = std::min(reported, scene.restPoints.size());
    ObjectFrame& result = frames[n];
    result.object = item;
    result.world = world;
    result.rotation = frameRotation_[index];
    result.host.resize(reported);
    result.final.resize(reported);
    // Points the host reports beyond the file's rest at the origin.
    for (size_t k = 0; k < resting; ++k)
      result.final[k] = result.host[k] = world.apply(scene.restPoints[k]);
    for (size_t k = resting; k < reported; ++k)
      result.final[k] = result.host[k] = world.apply(Vec3{});
    std::vector<Vec3>& positions = result.final;
    for (InstanceId id : instancesOn(item)) {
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
      const auto start = std::chrono::steady_clock::now();
      HostDisplacementAccess access{};
      for (size_t k = 0; k < positions.size(); ++k) {
        const Vec3& rest = k < resting ? scene.restPoints[k] : Vec3{};
        for (size_t c = 0; c < 3; ++c) {
          access.restPosition[c] = rest[c];
          access.position[c] = positions[k][c];
        }
        handler.ops.evaluate(handler.data, &access);
        positions[k] = Vec3{access.position[0], access.position[1], access.position[2]};
      }
      handlerTime_ += std::chrono::steady_clock::now() - start;
    }
  }
}

std::string Host::saveScene() {
  std::string out = kSceneHeader;
  for (HostItemId item : objects()) {
    const std::vector<InstanceId> ids = instancesOn(item);
    if (ids.empty()) continue;
    out += "object ";
    putCounted(out, object(item).name);
    out += '\n';
    for (InstanceId id : ids) {
      const std::vector<std::string> lines = save(id);
      out += "instance ";
      putCounted(out, instance(id).server);
      out += ' ' + std::to_string(lines.size()) + '\n';
      for (const std::string& line : lines) {
        putCounted(out, line);
        out += '\n';
      }
    }
  }
  return out;
}

void Host::loadScene(const std::string& text) {
  SceneReader reader(text);
  reader.expect(kSceneHeader);
  std::vector<SceneObject> scene;
  while (!reader.atEnd()) {
    reader.expect("object ");
    SceneObject entry;
    entry.name = reader.counted();
    reader.expect("\n");
    while (!reader.atEnd() && reader.peek("instance ")) {
      reader.expect("instance ");
      SceneInstance instance;
      instance.server = reader.counted();
      reader.expect(" ");
      const size_t count = reader.number();
      reader.expect("\n");
      for (size_t i = 0; i < count; ++i) {
        instance.lines.push_back(reader.counted());
        reader.expect("\n");
      }
      entry.instances.push_back(std::move(instance));
    }
    scene.push_back(std::move(entry));
  }

  // Objects are found by name; the k-th object of a name in the text is the k-th of that name
  // in the host, so objects that share a name keep their own instances.
  std::map<std::string, size_t> seen;
  std::vector<HostItemId> items;
  for (const SceneObject& entry : scene) {
    size_t wanted = seen[entry.name]++;
    HostItemId found = nullptr;
    for (size_t i = 0; i < objects_.size() && !found; ++i)
      if (objects_[i].name == entry.name && wanted-- == 0) found = itemId(i);
    if (!found)
      throw std::runtime_error("hostsim: the scene names object '" + entry.name +
                               "', which the host does not have");
    items.push_back(found);
  }
  for (size_t i = 0; i < scene.size(); ++i)
    for (const SceneInstance& instance : scene[i].instances)
      applyLoaded(items[i], instance.server, instance.lines);
}

// ---- motions --------------------------------------------------------------------------------

Vec3 Object::rotationAt(double time) const {
  return Vec3{motion.channels[kHeading].evaluate(time), motion.channels[kPitch].evaluate(time),
              motion.channels[kBank].evaluate(time)};
}

void setPose(Object& object, const Vec3& position, const Vec3& rotation) {
  object.motion = constantMotion(position, rotation);
}

}  // namespace hostsim
