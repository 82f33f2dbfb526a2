// The PointRegistry: one module-wide table of kRegistrySlots (50) slots through which the handlers
// pass point positions. A TorviPoints or TorviMorph instance owns a slot named after its object;
// TorviControl instances find slots by name and write (target) or read (morph) their points. The
// table is private to this layer: slots are claimed, found, read and written only through the
// functions below.
#pragma once

#include <cstdint>

#include "base/host.h"
#include "base/names.h"
#include "base/position.h"

inline constexpr int kRegistrySlots = 50;

// One point of a slot, with everything the handlers keep for it in one record, so that a control
// reaching target points in any order touches one record (one cache line) per point.
struct SlotPoint {
  Position position;  // what a control stored (target slot) or TorviMorph recorded (morph slot)
  // The visit count, read through slotVisits: the control points averaged into position in the
  // slot's current cycle, modulo 256. A count left from an earlier cycle (cycle differs) is 0.
  uint32_t cycle;
  uint8_t visits;
  // Whether anything has stored position since the claim: a position that nothing has written is
  // never handed to the host or blended towards.
  uint8_t written;
};
static_assert(sizeof(SlotPoint) == 32, "records align with cache lines");

struct RegistrySlot {
  int32_t pointCount;      // 0 marks a free slot
  char name[kNameLength];  // the owner's item name when claimed; "none" when free
  SlotPoint* points;       // pointCount records, 32-byte aligned, zero-filled at the claim
  void* block;             // the allocation that points lies in; null when free
  // Bumped each time the slot is claimed, so a control can tell that the slot it bound to has
  // since been released and claimed by someone else.
  uint32_t claimCount;
  // The cycle the visit counts are counted in: the span between two ends of the target's pass.
  // Starting a new cycle sets every count to 0 at once, instead of a pass over the records.
  uint32_t cycle;
};

// The state of a slot owner: whether it holds its slot.
enum class SlotState : int32_t {
  kNone = 0,     // no slot
  kHeld = 1,     // holds `slot`
  kPending = 2,  // claims at its next evaluate (TorviMorph)
};

// A TorviPoints or TorviMorph instance, as the registry sees it: registryRegister reads item and
// pointCount and writes slot and state.
struct SlotOwner {
  HostItemId item;
  int32_t pointCount;
  uint32_t pointIndex;  // the point the next evaluate stands for; 32 bits, so no object wraps
  int32_t slot;         // -1 when no slot is held
  SlotState state;
};

inline RegistrySlot* registrySlot(int index);

// The table. Its fields are private; the functions that reach them are its friends.
class PointRegistry {
  static RegistrySlot slots[kRegistrySlots];
  static bool initialised;

  friend void registryInit();
  friend bool registryInitialised();
  friend void registryResetForTesting();
  friend void registryRegister(SlotOwner* owner);
  friend void registryRelease(int index);
  friend int registryFind(const char* name);
  friend RegistrySlot* registrySlot(int index);
};

// Makes every slot free and marks the table initialised. Called by the first create of any
// handler (registryInitialised() false).
void registryInit();
bool registryInitialised();

// Claims the lowest free slot for the owner, sized by owner->pointCount and named by the item's
// name. On success: slot set, state Held, every point unwritten with visit count 0. An owner with
// no points (pointCount <= 0) gets slot -1 and state None silently. A full table or a failed
// allocation leaves slot -1 and state None, shows "Max Torvi Objects Exceeded" once, and disturbs
// no slot.
void registryRegister(SlotOwner* owner);

// Frees the slot's points and makes it free. An index outside 0 to kRegistrySlots - 1: ignored.
void registryRelease(int index);

// Gives back the slot the owner holds (state Held), if any, and leaves it with slot -1, state None.
void registryReleaseOwned(SlotOwner* owner);

// The highest index of an occupied slot whose name equals name byte for byte; -1 when none.
int registryFind(const char* name);

// The slot at index, or null for an index outside 0 to kRegistrySlots - 1 or a free slot. Inline:
// the handlers reach their slot through it at every point.
inline RegistrySlot* registrySlot(int index) {
  if (index < 0 || index >= kRegistrySlots) return nullptr;
  RegistrySlot* slot = &PointRegistry::slots[index];
  return slot->pointCount != 0 ? slot : nullptr;
}

// The visit count of point t in the slot's current cycle.
inline uint8_t slotVisits(const RegistrySlot& slot, uint32_t t) {
  const SlotPoint& point = slot.points[t];
  return point.cycle == slot.cycle ? point.visits : uint8_t{0};
}

// Sets the visit count of point t in the slot's current cycle.
inline void slotSetVisits(RegistrySlot& slot, uint32_t t, uint8_t visits) {
  SlotPoint& point = slot.points[t];
  point.cycle = slot.cycle;
  point.visits = visits;
}

// Sets every visit count of the slot to 0: the target's pass has ended.
void slotNewCycle(RegistrySlot& slot);
