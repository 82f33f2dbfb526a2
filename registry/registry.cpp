#include "registry/registry.h"

#include <cstring>

#include "module/memory.h"

RegistrySlot pointRegistry[kRegistrySlots];
int registryInitialised;

namespace {
void makeFree(RegistrySlot& slot) {
  slot.pointCount = 0;
  copyName(slot.name, "none");
  slot.positions = nullptr;
  slot.visitCounts = nullptr;
  slot.written = nullptr;
}

void refuse(SlotOwner* owner, bool warn) {
  owner->slot = -1;
  owner->state = 0;
  if (warn) hostServices.messages->messageWarning("Max Torvi Objects Exceeded", nullptr);
}
}  // namespace

void registryInit() {
  for (RegistrySlot& slot : pointRegistry) {
    makeFree(slot);
    slot.claimCount = 0;
  }
  registryInitialised = 1;
}

void registryRegister(SlotOwner* owner) {
  // A slot with no points would count as free while held, and could get a second owner.
  if (owner->pointCount <= 0) return refuse(owner, false);

  int index = 0;
  while (index < kRegistrySlots && pointRegistry[index].pointCount != 0) ++index;
  if (index == kRegistrySlots) return refuse(owner, true);

  const size_t count = static_cast<size_t>(owner->pointCount);
  auto* positions = static_cast<Position*>(memoryAllocateRaw(count, sizeof(Position)));
  auto* visits = static_cast<uint8_t*>(memoryAllocate(count, 1));
  auto* written = static_cast<uint8_t*>(memoryAllocate(count, 1));
  if (!positions || !visits || !written) {
    memoryFree(positions);
    memoryFree(visits);
    memoryFree(written);
    return refuse(owner, true);
  }

  RegistrySlot& slot = pointRegistry[index];
  slot.pointCount = owner->pointCount;
  slot.positions = positions;
  slot.visitCounts = visits;
  slot.written = written;
  ++slot.claimCount;
  copyName(slot.name, hostServices.itemInfo->itemName(owner->item));
  owner->slot = index;
  owner->state = 1;
}

void registryRelease(int index) {
  if (index < 0 || index >= kRegistrySlots) return;
  RegistrySlot& slot = pointRegistry[index];
  memoryFree(slot.positions);
  memoryFree(slot.visitCounts);
  memoryFree(slot.written);
  makeFree(slot);
}

void registryReleaseOwned(SlotOwner* owner) {
  if (owner->state == 1) registryRelease(owner->slot);
  owner->slot = -1;
  owner->state = 0;
}

int registryFind(const char* name) {
  int found = -1;
  for (int index = 0; index < kRegistrySlots; ++index) {
    const RegistrySlot& slot = pointRegistry[index];
    if (slot.pointCount != 0 && std::strcmp(slot.name, name) == 0) found = index;
  }
  return found;
}

RegistrySlot* registrySlot(int index) {
  if (index < 0 || index >= kRegistrySlots || pointRegistry[index].pointCount == 0) return nullptr;
  return &pointRegistry[index];
}
