// The item, object and message services over the current host's scene, and the lookup that
// hands out every service.
#include <algorithm>
#include <string>

#include "hostsim/host_internal.h"

namespace hostsim {
namespace {

// The object behind an item ID, or null for 0 and IDs the host never gave out.
Object* objectOf(HostItemId item) {
  // The host is asked for on each call, since the services are plain functions with no state of
  // their own to hold it.
  Host* host = Host::current();
  return host ? host->objectOrNull(item) : nullptr;
}

// ---- "LW Item Info", "LW Object Info", "Info Messages" ----

HostItemId itemFirst(int type, HostItemId previous) {
  Host* host = Host::current();
  // Only the start of a walk over objects is answered; with a previous item the result is null,
  // and the module goes on with itemNext.
  if (!host || type != kItemTypeObject || previous) return nullptr;
  return host->objectCount() == 0 ? nullptr : Host::itemId(0);
}

HostItemId itemNext(HostItemId item) {
  Host* host = Host::current();
  if (!host || !objectOf(item)) return nullptr;
  // IDs map to positions in the object list, so after the last of three objects next is 3, which
  // equals the count, and the walk ends with null.
  const size_t next = indexOf(item) + 1;
  return next < host->objectCount() ? Host::itemId(next) : nullptr;
}

const char* itemName(HostItemId item) {
  const Object* object = objectOf(item);
  // The pointer leads into the object's own string, so it holds only while the object stays in
  // place and its name is unchanged.
  return object ? object->name.c_str() : nullptr;
}

void itemParam(HostItemId item, int code, double time, double out[3]) {
  // The output is written in every case: an unknown item, or a parameter other than rotation,
  // gives three zeros.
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
  // A message sent while no host is current is dropped.
  if (Host* host = Host::current()) host->recordMessage(kind, line1, line2);
}
void messageInfo(const char* line1, const char* line2) { record("info", line1, line2); }
void messageError(const char* line1, const char* line2) { record("error", line1, line2); }
void messageWarning(const char* line1, const char* line2) { record("warning", line1, line2); }

HostItemInfo itemInfoService = {itemFirst, itemNext, nullptr, nullptr,  nullptr,
                                nullptr,   nullptr,  nullptr, itemName, itemParam};
HostObjectInfo objectInfoService = {objectFileName, objectPointCount};
HostMessages messagesService = {messageInfo, messageError, messageWarning};

void* lookupService(const char* name, int) {
  Host* host = Host::current();
  if (!host || !name) return nullptr;
  // Comes before the names are compared, so that names the emulator does not know are noted too.
  if (!host->services().offers(name)) return nullptr;
  const std::string service = name;
  if (service == "LW Item Info") return &itemInfoService;
  if (service == "LW Object Info") return &objectInfoService;
  if (service == "Info Messages") return &messagesService;
  if (service == "LWPanelServices") return panelServices();
  return nullptr;
}

}  // namespace

HostServiceLookup ServiceDesk::lookup() { return lookupService; }

void ServiceDesk::withhold(const std::string& name, bool withheld) {
  // Removing the name first keeps it in the list at most once, so a single release undoes repeated
  // withholding.
  withheld_.erase(std::remove(withheld_.begin(), withheld_.end(), name), withheld_.end());
  if (withheld) withheld_.push_back(name);
}

bool ServiceDesk::offers(const char* name) {
  // Noted before the check, so a request for a withheld service is recorded as well.
  lookups_.emplace_back(name);
  return std::find(withheld_.begin(), withheld_.end(), name) == withheld_.end();
}

}  // namespace hostsim
