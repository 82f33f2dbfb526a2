/*
 * Presents the plug-in to the host through one descriptor, which leads to the start-up and
 * shutdown functions and to a table of servers. The host picks a row by class and name and calls
 * its activation function. The three handler activations check the version, copy a table of
 * callbacks into the host's memory and fetch the host services into the shared hostServices, so
 * activation has to succeed before callbacks that use those services run. The control server has a
 * second row, whose activation serves its settings panel.
 */
#include "module/module.h"

#include <cstdint>

#include "base/services.h"
#include "handlers/control/control.h"
#include "handlers/control/panel.h"
#include "handlers/control/scene_lines.h"
#include "handlers/handler.h"
#include "handlers/morph/morph.h"
#include "handlers/slot_owner.h"
#include "handlers/target/target.h"
#include "settings/servers.h"

namespace {
// The describe texts, each in its own buffer, as the host expects of a describe callback.
char pointsDescribeText[kNameLength];
char morphDescribeText[kNameLength];
char controlDescribeText[kNameLength];

// What startup returns: any value that is not null keeps the module loaded; the module keeps no
// state of its own behind it.
constexpr uintptr_t kStartupToken = 4;

// The reference to an array of exactly kNameLength lets only a buffer of that size be passed. The
// text returned is the shared buffer, not a copy.
const char* describeInto(char (&buffer)[kNameLength], const char* text) {
  copyName(buffer, text);
  return buffer;
}

// Each of the three services is required, and the first one missing ends the fetch. The pointers
// are stored in one global that the handlers share, so each activation replaces those of the one
// before.
int fetchServices(HostServiceLookup lookup) {
  hostServices.itemInfo = static_cast<const HostItemInfo*>(lookup("LW Item Info", 0));
  if (!hostServices.itemInfo) return kActivateFailed;
  hostServices.objectInfo = static_cast<const HostObjectInfo*>(lookup("LW Object Info", 0));
  if (!hostServices.objectInfo) return kActivateFailed;
  hostServices.messages = static_cast<const HostMessages*>(lookup("Info Messages", 0));
  return hostServices.messages ? kActivateOk : kActivateFailed;
}

int activate(int version, HostServiceLookup lookup, void* local,
             const HostDisplacementHandler& ops) {
  // Checked before local is written, so a host that is too old gets its memory back untouched.
  if (version < kHandlerVersion) return kActivateBadVersion;
  *static_cast<HostDisplacementHandler*>(local) = ops;
  // The callbacks are already in place by now; if a service is missing, the host still gets
  // kActivateFailed and has to go by that result.
  return fetchServices(lookup);
}
}  // namespace

const char* describeTorviPoints(void*) {
  return describeInto(pointsDescribeText, "TorviPoints by Halvenor ");
}
const char* describeTorviMorph(void*) { return describeInto(morphDescribeText, "Torvi Morph"); }
const char* describeTorviControl(void*) {
  return describeInto(controlDescribeText, "Torvi Control");
}

// The number is never used as an address; it only has to differ from null, which the host takes as
// a failed start-up.
void* moduleStartup() { return reinterpret_cast<void*>(kStartupToken); }

void moduleShutdown(void*) {}

int activateTorviPoints(int version, HostServiceLookup lookup, void* local, void*) {
  // The callbacks go by position in HostDisplacementHandler. Destroy, copy and save are the same
  // functions as in the morph handler, so a change to one of them affects both servers.
  const HostDisplacementHandler ops = {targetCreate,   slotOwnerDestroy, slotOwnerCopy,
                                       targetLoad,     slotOwnerSave,    targetNewTime,
                                       targetEvaluate, handlerFlags,     describeTorviPoints};
  return activate(version, lookup, local, ops);
}

int activateTorviMorph(int version, HostServiceLookup lookup, void* local, void*) {
  const HostDisplacementHandler ops = {morphCreate,   slotOwnerDestroy, slotOwnerCopy,
                                       morphLoad,     slotOwnerSave,    morphNewTime,
                                       morphEvaluate, handlerFlags,     describeTorviMorph};
  return activate(version, lookup, local, ops);
}

int activateTorviControl(int version, HostServiceLookup lookup, void* local, void*) {
  // Unlike the other two handlers, this one brings its own destroy, copy and save; only
  // handlerFlags is common to the three.
  const HostDisplacementHandler ops = {controlCreate,   controlDestroy, controlCopy,
                                       controlLoad,     controlSave,    controlNewTime,
                                       controlEvaluate, handlerFlags,   describeTorviControl};
  return activate(version, lookup, local, ops);
}

namespace {
// The row of nulls ends the table, as the host counts no rows. kControlServer stands in two rows
// that differ by class, so a name alone does not identify a server.
HostServerRecord serverTable[] = {
    {kHandlerClass, kTargetServer, activateTorviPoints},
    {kHandlerClass, kMorphServer, activateTorviMorph},
    {kHandlerClass, kControlServer, activateTorviControl},
    {kInterfaceClass, kControlServer, activateTorviControlPanel},
    {nullptr, nullptr, nullptr},
};
}  // namespace

// The module's only export; the export list (torvi.map, torvi.def) names it alone.
extern "C" {
// The host finds this by its exact name, which extern "C" keeps free of C++ mangling, and default
// visibility keeps it exported even when the build hides other symbols.
__attribute__((visibility("default"))) HostModuleDescriptor _mod_descrip = {
    kModuleSync, kModuleSystemVersion, kModuleMachine, moduleStartup, moduleShutdown, serverTable};
}
