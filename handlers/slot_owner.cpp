#include "handlers/slot_owner.h"

#include "base/memory.h"
#include "base/services.h"

void* slotOwnerCreate(HostItemId item, ClaimTime when) {
  if (!registryInitialised()) registryInit();
  auto* owner = static_cast<SlotOwner*>(memoryAllocate(1, sizeof(SlotOwner)));
  if (!owner) return nullptr;
  owner->item = item;
  // A TorviMorph the user applies is pending from the start, so that it records from its first
  // pass instead of waiting for a scene load.
  slotOwnerClaim(owner, when);
  return owner;
}

void slotOwnerDestroy(void* instance) {
  auto* owner = static_cast<SlotOwner*>(instance);
  if (!owner) return;
  registryReleaseOwned(owner);
  memoryFree(owner);
}

void slotOwnerClaim(SlotOwner* owner, ClaimTime when) {
  registryReleaseOwned(owner);
  if (when == ClaimTime::kAtNextEvaluate) {
    owner->state = SlotState::kPending;
    return;
  }
  owner->pointCount = hostServices.objectInfo->objectPointCount(owner->item);
  registryRegister(owner);
}

int slotOwnerCopy(void*, void*) { return 0; }

int slotOwnerSave(void*, const HostSaveState*) { return 0; }
