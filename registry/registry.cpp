#include "registry/registry.h"
#include "registry/registry_testing.h"

#include <cstring>

#include "base/memory.h"
#include "base/services.h"

RegistrySlot PointRegistry::slots[kRegistrySlots];
bool PointRegistry::initialised;

namespace {
constexpr uintptr_t kPointAlignment = sizeof(SlotPoint);

void makeFree(RegistrySlot& slot) {
  slot.pointCount = 0;
  copyName(slot.name, "none");
  slot.points = nullptr;
  slot.block = nullptr;
  slot.cycle = 0;
}

void refuse(SlotOwner* owner, bool warn) {
  owner->slot = -1;
  owner->state = SlotState::kNone;
  if (warn) hostServices.messages->messageWarning("Max Torvi Objects Exceeded", nullptr);
}
}  // namespace

void registryInit() {
  for (RegistrySlot& slot : PointRegistry::slots) {
    makeFree(slot);
    slot.claimCount = 0;
  }
  PointRegistry::initialised = true;
}

bool registryInitialised() { return PointRegistry::initialised; }

void registryResetForTesting() {
  if (PointRegistry::initialised)
    for (int index = 0; index < kRegistrySlots; ++index) registryRelease(index);
  PointRegistry::initialised = false;
}

void registryRegister(SlotOwner* owner) {
  // A slot with no points would count as free while held, and could get a second owner.
  if (owner->pointCount <= 0) return refuse(owner, false);

  int index = 0;
  while (index < kRegistrySlots && PointRegistry::slots[index].pointCount != 0) ++index;
  if (index == kRegistrySlots) return refuse(owner, true);

  // One record more than the points, so that they can start on a record boundary whatever
  // alignment the allocator gives.
  const size_t count = static_cast<size_t>(owner->pointCount);
  void* block = memoryAllocate(count + 1, sizeof(SlotPoint));
  if (!block) return refuse(owner, true);
  const uintptr_t start =
      (reinterpret_cast<uintptr_t>(block) + kPointAlignment - 1) & ~(kPointAlignment - 1);

  RegistrySlot& slot = PointRegistry::slots[index];
  slot.pointCount = owner->pointCount;
  slot.points = reinterpret_cast<SlotPoint*>(start);
  slot.block = block;
  slot.cycle = 1;  // the records' zero cycle is an earlier one: every count reads 0
  ++slot.claimCount;
  copyName(slot.name, hostServices.itemInfo->itemName(owner->item));
  owner->slot = index;
  owner->state = SlotState::kHeld;
}

void registryRelease(int index) {
  if (index < 0 || index >= kRegistrySlots) return;
  RegistrySlot& slot = PointRegistry::slots[index];
  memoryFree(slot.block);
  makeFree(slot);
}

void registryReleaseOwned(SlotOwner* owner) {
  if (owner->state == SlotState::kHeld) registryRelease(owner->slot);
  owner->slot = -1;
  owner->state = SlotState::kNone;
}

int registryFind(const char* name) {
  int found = -1;
  for (int index = 0; index < kRegistrySlots; ++index) {
    const RegistrySlot& slot = PointRegistry::slots[index];
    if (slot.pointCount != 0 && std::strcmp(slot.name, name) == 0) found = index;
  }
  return found;
}

void slotNewCycle(RegistrySlot& slot) {
  if (++slot.cycle != 0) return;
  // Once in 2^32 cycles the number comes round: counts of that old cycle must not read as the
  // new one's, so they are cleared the long way.
  for (int32_t t = 0; t < slot.pointCount; ++t) slot.points[t].cycle = 0;
  slot.cycle = 1;
}
