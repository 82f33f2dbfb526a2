// The PointRegistry: one module-wide table of 50 slots through which the handlers pass point
// positions. A TorviPoints or TorviMorph instance owns a slot named after its object; TorviControl
// instances find slots by name and write (target) or read (morph) their positions.
#pragma once

#include <cstdint>

#include "module/host/host.h"
#include "module/services.h"

struct Position {
  double x, y, z;
};

inline constexpr int kRegistrySlots = 50;

struct RegistrySlot {
  int32_t pointCount;      // 0 marks a free slot
  char name[kNameLength];  // the owner's item name when claimed; "none" when free
  Position* positions;     // pointCount entries; null when free
  uint8_t* visitCounts;    // pointCount counters, modulo 256; null when free
  // Bumped each time the slot is claimed, so a control can tell that the slot it bound to has
  // since been released and claimed by someone else.
  uint32_t claimCount;
  // Per point, whether anything has stored a position there since the claim: a position that
  // nothing has written is never handed to the host or blended towards.
  uint8_t* written;
};

// The first five fields of TargetInstance and MorphInstance, in this order: registryRegister
// reads item and pointCount and writes slot and state.
struct SlotOwner {
  HostItemId item;
  int32_t pointCount;
  uint32_t pointIndex;  // the point the next evaluate stands for; 32 bits, so no object wraps
  int32_t slot;         // -1 when no slot is held
  int32_t state;        // 0 no slot, 1 holds slot (TorviMorph: 2 claim pending)
};

extern RegistrySlot pointRegistry[kRegistrySlots];
extern int registryInitialised;

// Makes every slot free and sets registryInitialised. Called by the first create of any handler.
void registryInit();

// Claims the lowest free slot for the owner, sized by owner->pointCount and named by the item's
// name. On success: slot set, state 1, positions uninitialised, visit counts and written marks 0.
// An owner with no points (pointCount <= 0) gets slot -1 and state 0 silently. A full table or a
// failed allocation leaves slot -1 and state 0, shows "Max Torvi Objects Exceeded" once, and
// disturbs no slot.
void registryRegister(SlotOwner* owner);

// Frees the slot's arrays and makes it free. Below 0: ignored.
void registryRelease(int index);

// Gives back the slot the owner holds (state 1), if any, and leaves it with slot -1, state 0.
void registryReleaseOwned(SlotOwner* owner);

// The highest index of an occupied slot whose name equals name byte for byte; -1 when none.
int registryFind(const char* name);

// The slot at index, or null for an index outside 0..49 or a free slot.
RegistrySlot* registrySlot(int index);
