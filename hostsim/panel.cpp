// The settings panels as the host shows them ("LWPanelServices"), with the scripted user who
// fills them in: the desk that keeps what the user saw, and the panel sessions of a Host.
#include <algorithm>
#include <limits>

#include "hostsim/host_internal.h"

namespace hostsim {

// The module holds a pointer to the control member and hostData points at the whole struct, so the
// struct must not move in memory; that is why the panel keeps each one behind a unique_ptr.
struct EmulatedControl {
  PanelControl control{};  // what the module holds; hostData leads back here
  EmulatedPanel* panel = nullptr;
  size_t index = 0;  // into the panel record's controls
  // The value controlGet hands out. The record has its own copy of what the module last set, so an
  // entry by the user changes this one and leaves the record's number alone.
  int32_t integer = 0;
  Vec3 reals{};
};

struct EmulatedPanel {
  Host* host = nullptr;
  PanelDesk* desk = nullptr;
  size_t record = 0;  // into the desk's records
  std::vector<std::unique_ptr<EmulatedControl>> controls;
};

namespace {

EmulatedControl* controlOf(PanelControl* control) {
  return control ? static_cast<EmulatedControl*>(control->hostData) : nullptr;
}

// Looks the record up afresh through two indexes, because the record vectors can reallocate or
// close gaps. The reference must not be kept across adding a control, or creating or destroying a
// panel.
PanelControlRecord& recordOf(EmulatedControl& control) {
  return control.panel->desk->record(*control.panel).controls[control.index];
}

void controlDraw(PanelControl*, int) {}

void controlGet(PanelControl* handle, int tag, PanelControlValue* value) {
  EmulatedControl* control = controlOf(handle);
  if (!control || !value || tag != kControlValueTag) return;
  // A read counts even when the value type is not one of the three below; the caller's value is
  // then left untouched.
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
  // Type and count are noted before the switch, so an attempt with an unsupported type still shows
  // in the record, while the stored values stay as they were.
  seen.valueType = value->type;
  ++seen.setCount;
  switch (value->type) {
    case kValueInteger:
      control->integer = seen.integer = value->integer.value;
      break;
    case kValueFloat:
      // A single float clears the other two components, so nothing of an earlier vector remains.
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
  // The ID handed to the module is the address of the EmulatedPanel itself, which the other calls
  // cast back.
  Host* host = Host::current();
  return host ? host->panelDesk().create(*host, title) : nullptr;
}

void panelDestroy(PanelId id) {
  auto* panel = static_cast<EmulatedPanel*>(id);
  if (panel) panel->desk->destroy(*panel);
}

// The scripted user fills in the controls, then confirms or cancels.
int panelOpen(PanelId id, int flags) {
  auto* panel = static_cast<EmulatedPanel*>(id);
  if (!panel) return 0;
  Host& host = *panel->host;
  PanelRecord& seen = panel->desk->record(*panel);
  seen.opened = true;
  seen.openFlags = flags;
  PanelSession* session = panel->desk->session();
  int result = 0;
  // Without a scripted user the panel counts as opened and cancelled: the result stays 0 and no
  // control changes.
  if (session && session->user) {
    session->opened = true;
    const PanelUser& user = *session->user;
    for (auto& control : panel->controls) {
      PanelControlRecord& shown = seen.controls[control->index];
      const std::string& label = shown.label;
      if (shown.typeName == "LWListControl") {
        if (auto it = user.items.find(label); it != user.items.end()) {
          // An empty object name means that the user picks nothing, which gives the control the
          // value 0.
          const HostItemId item = it->second.empty() ? nullptr : host.findObject(it->second);
          // The control's value is a 32-bit integer, so an item ID has to fit in 32 bits to come
          // back unchanged.
          control->integer = static_cast<int32_t>(reinterpret_cast<intptr_t>(item));
          shown.entered = true;
          session->applied.insert("items:" + label);
        }
        // An item list takes its entry from items only. An integer or float entry with the same
        // label is not applied here, and runSession reports it if no other control takes it.
        continue;
      }
      if (auto it = user.integers.find(label); it != user.integers.end()) {
        control->integer = it->second;
        shown.entered = true;
        session->applied.insert("integers:" + label);
      }
      if (auto it = user.floats.find(label); it != user.floats.end()) {
        // Only the first component is typed in; a vector control keeps its other two.
        control->reals[0] = it->second;
        shown.entered = true;
        session->applied.insert("floats:" + label);
      }
    }
    // The entries stay in the controls even when the user cancels; the module learns of that only
    // from this result.
    result = user.confirm ? 1 : 0;
  }
  seen.openResult = result;
  return result;
}

PanelControl* panelAddControl(PanelId id, const char* typeName,
                              PanelControlDescription* description, const char* label) {
  auto* panel = static_cast<EmulatedPanel*>(id);
  if (!panel) return nullptr;
  PanelRecord& seen = panel->desk->record(*panel);
  PanelControlRecord shown;
  shown.typeName = typeName ? typeName : "";
  shown.label = label ? label : "";
  if (description) {
    for (size_t i = 0; i < shown.description.size(); ++i)
      shown.description[i] = description->word[i];
    // For this type, word 1 holds the address of an array of string pointers that ends with a
    // null.
    if (shown.typeName == "ChoiceControl" && description->word[1]) {
      const auto* const* choices = reinterpret_cast<const char* const*>(description->word[1]);
      // A list without its null end would run on; no real choice list is this long.
      for (int i = 0; i < 64 && choices[i]; ++i) shown.choices.emplace_back(choices[i]);
    }
  }
  // The record goes in before the control is made, so the control's index is the new size less
  // one: the third control gets index 2.
  seen.controls.push_back(std::move(shown));
  auto control = std::make_unique<EmulatedControl>();
  control->panel = panel;
  control->index = seen.controls.size() - 1;
  control->control.draw = controlDraw;
  control->control.controlGet = controlGet;
  control->control.controlSet = controlSet;
  control->control.hostData = control.get();
  // Moving the unique_ptr leaves the control where it is, so the hostData set above and the handle
  // returned below stay valid while the vector grows.
  panel->controls.push_back(std::move(control));
  return &panel->controls.back()->control;
}

PanelControl* panelNextControl(PanelId id, PanelControl* previous) {
  auto* panel = static_cast<EmulatedPanel*>(id);
  if (!panel || panel->controls.empty()) return nullptr;
  if (!previous) return &panel->controls.front()->control;
  // The loop stops one short of the end, so the last control, like a handle from another panel,
  // gives null and ends the module's walk.
  for (size_t i = 0; i + 1 < panel->controls.size(); ++i)
    if (&panel->controls[i]->control == previous) return &panel->controls[i + 1]->control;
  return nullptr;
}

// The entries go by position in HostPanelServices; the null slots are calls the emulator does not
// provide.
HostPanelServices panelService = {panelCreate,     panelDestroy,    panelOpen, nullptr,
                                  nullptr,         nullptr,         nullptr,   nullptr,
                                  panelAddControl, panelNextControl};

}  // namespace

HostPanelServices* panelServices() { return &panelService; }

// Defined here rather than in the header, because destroying the unique_ptrs of live_ needs the
// full EmulatedPanel type.
PanelDesk::PanelDesk() = default;
PanelDesk::~PanelDesk() = default;

// Frees the panels but does not mark their records destroyed, so the records still show which
// panels the module left open.
void PanelDesk::closeAll() { live_.clear(); }

EmulatedPanel* PanelDesk::create(Host& host, const char* title) {
  records_.push_back(PanelRecord{});
  records_.back().title = title ? title : "";
  auto panel = std::make_unique<EmulatedPanel>();
  panel->host = &host;
  panel->desk = this;
  panel->record = records_.size() - 1;
  EmulatedPanel* made = panel.get();
  live_.push_back(std::move(panel));
  // Counts panels ever made and never falls, unlike live_, which shrinks as panels are destroyed.
  ++created_;
  return made;
}

void PanelDesk::destroy(EmulatedPanel& panel) {
  // Copied out first: erasing from live_ frees the panel, and the reference is dead afterwards.
  const size_t record = panel.record;
  records_[record].destroyed = true;
  live_.erase(std::remove_if(
                  live_.begin(), live_.end(),
                  [&panel](const std::unique_ptr<EmulatedPanel>& p) { return p.get() == &panel; }),
              live_.end());
  // Outside a panel session nobody reads the record afterwards.
  if (!session_) dropRecords([record](size_t index) { return index == record; });
}

PanelRecord& PanelDesk::record(const EmulatedPanel& panel) { return records_[panel.record]; }

// Closes the gaps and gives each open panel its record's new index. With three records and index 1
// dropped, moved is {0, kDropped, 1}, so a panel on record 2 now uses 1. No open panel's record
// may be dropped, or that panel would be left with kDropped; destroy therefore removes the panel
// from live_ first.
void PanelDesk::dropRecords(const std::function<bool(size_t)>& drop) {
  constexpr size_t kDropped = std::numeric_limits<size_t>::max();
  std::vector<size_t> moved(records_.size(), kDropped);
  size_t kept = 0;
  for (size_t i = 0; i < records_.size(); ++i) {
    // Asked before anything is moved into or out of slot i, since the callback may read
    // records_[i]; kept never exceeds i, so that slot is still as it was.
    if (drop(i)) continue;
    if (kept != i) records_[kept] = std::move(records_[i]);
    moved[i] = kept++;
  }
  records_.resize(kept);
  for (auto& panel : live_) panel->record = moved[panel->record];
}

int PanelDesk::runSession(const std::function<int()>& activate, const PanelUser& user) {
  // A session shows its own panels; those of earlier ones that are closed are not kept.
  dropRecords([this](size_t index) { return records_[index].destroyed; });
  PanelSession session;
  session.user = &user;
  PanelSession* const outer = session_;
  session_ = &session;
  const int result = activate();
  session_ = outer;
  // If the module opened no panel, unused entries are not an error and only the activation's
  // result counts.
  if (session.opened) {
    // An entry for "Mode" in integers needs "integers:Mode" among those applied. The kind is part
    // of the key, so a float control with the same label does not satisfy it.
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

int Host::openPanel(InstanceId id, const PanelUser& user) {
  Instance& target = instance(id);
  HostActivateFunc activate = module_.find("DisplacementInterface", target.server);
  if (!activate)
    throw std::runtime_error("hostsim: the module has no DisplacementInterface '" + target.server +
                             "'");
  return runPanel(activate, target.data, user);
}

int Host::runPanel(HostActivateFunc activate, void* local, const PanelUser& user) {
  // Checked before the module runs: panelOpen would turn an unknown name into a null item, the
  // same as picking nothing.
  for (const auto& [label, name] : user.items)
    if (!name.empty() && !findObject(name))
      throw std::runtime_error("hostsim: the user picks '" + name + "' for '" + label +
                               "', but the scene has no such object");
  return panels_.runSession(
      [&] {
        // Clears the names noted for an earlier activation, so lookups() afterwards lists only
        // what this one asked for.
        services_.startActivation();
        CallScope calling(*this);
        return activate(version_, lookup(), local, nullptr);
      },
      user);
}

}  // namespace hostsim
