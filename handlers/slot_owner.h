// The slot-owner implementation that TorviPoints and TorviMorph share: create, destroy, load,
// copy, save.
#pragma once

#include <cstdint>

#include "base/host.h"
#include "handlers/handler.h"
#include "registry/registry.h"
#include "settings/servers.h"

// When a slot owner claims its slot (ClaimTime): settings/servers.h says, for TorviPoints and
// TorviMorph alike.

// Initialises the registry on the module's first create, then makes a zero-filled owner of item
// and claims as `when` says. Null when the record cannot be allocated.
void* slotOwnerCreate(HostItemId item, ClaimTime when);

// Gives back the slot the owner holds, if any, and frees the record. Null is ignored.
void slotOwnerDestroy(void* instance);

// Gives back the slot the owner holds, since claiming again while holding one would leave the
// old slot occupied with no owner, and claims again as `when` says.
void slotOwnerClaim(SlotOwner* owner, ClaimTime when);

// copy(source, destination): the destination keeps its own item, slot and state, since every
// slot has one owner; it takes nothing from the source that would let two instances share a
// slot. Returns 0.
int slotOwnerCopy(void* source, void* destination);

// save: both handlers keep nothing in the scene. Returns 0.
int slotOwnerSave(void* instance, const HostSaveState* state);
