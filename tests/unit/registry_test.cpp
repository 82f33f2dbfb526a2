/*
 * Checks how named slots are claimed, found and released, and how the visit counts of a slot's
 * points depend on its cycle. Each test adds objects to the fake host, describes them in a
 * SlotOwner and registers that; results are read from the owner's slot and state, from
 * registryFind or from the slot itself. SetUp resets the host before registryInit, so every test
 * starts with an empty table and its first claim gets slot 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/memory.h"
#include "base/memory_testing.h"
#include "fake_host.h"
#include "registry/registry.h"

namespace {

struct RegistryTest : ::testing::Test {
  void SetUp() override {
    fake::reset();
    registryInit();
  }
  // Zero turns injected failures off, so none is left pending for the next test.
  void TearDown() override { memoryFailAt(0); }

  SlotOwner owner(const std::string& name, int points) {
    SlotOwner o{};
    o.item = fake::addObject(name, points);
    o.pointCount = points;
    return o;
  }
};

TEST_F(RegistryTest, ClaimsLowestFreeSlotNamedAfterTheObject) {
  SlotOwner a = owner("Skin", 3), b = owner("Arm", 2);
  registryRegister(&a);
  registryRegister(&b);
  EXPECT_EQ(a.slot, 0);
  EXPECT_EQ(a.state, SlotState::kHeld);
  EXPECT_EQ(b.slot, 1);
  EXPECT_STREQ(fake::slot(0).name, "Skin");
  EXPECT_EQ(fake::slot(1).pointCount, 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(slotVisits(fake::slot(1), i), 0);
  EXPECT_EQ(registryFind("Arm"), 1);
  // The search respects upper and lower case.
  EXPECT_EQ(registryFind("arm"), -1);

  registryRelease(0);
  EXPECT_EQ(registryFind("Skin"), -1);
  SlotOwner c = owner("Leg", 4);
  registryRegister(&c);
  EXPECT_EQ(c.slot, 0);  // the freed slot is taken first
}

// A free slot must be recognised by more than its name, or an object called "none" could not be
// told from an empty entry.
TEST_F(RegistryTest, FreeSlotsAreNotFoundByTheNameNone) {
  EXPECT_EQ(registryFind("none"), -1);
  SlotOwner a = owner("none", 1);  // an object may really be called "none"
  registryRegister(&a);
  EXPECT_EQ(registryFind("none"), 0);
}

TEST_F(RegistryTest, SameNameGivesHighestIndex) {
  SlotOwner a = owner("Twin", 1), b = owner("Twin", 1);
  registryRegister(&a);
  registryRegister(&b);
  EXPECT_EQ(registryFind("Twin"), 1);
}

TEST_F(RegistryTest, LongNamesAreCutTo79Characters) {
  const std::string longName(100, 'n');
  SlotOwner a = owner(longName, 1);
  registryRegister(&a);
  EXPECT_EQ(std::strlen(fake::slot(0).name), 79u);
  // The slot knows the short name, so the search has to be given the first 79 characters too.
  EXPECT_EQ(registryFind(longName.substr(0, 79).c_str()), 0);
}

TEST_F(RegistryTest, ObjectWithoutPointsClaimsNothingSilently) {
  SlotOwner empty = owner("Empty", 0);
  registryRegister(&empty);
  EXPECT_EQ(empty.slot, -1);
  EXPECT_EQ(empty.state, SlotState::kNone);
  EXPECT_EQ(fake::warningCount(), 0);
  SlotOwner next = owner("Next", 1);
  registryRegister(&next);
  EXPECT_EQ(next.slot, 0);
}

TEST_F(RegistryTest, FullTableWarnsOnceAndDisturbsNothing) {
  for (int i = 0; i < kRegistrySlots; ++i) {
    SlotOwner o = owner("Obj" + std::to_string(i), 1);
    registryRegister(&o);
    ASSERT_EQ(o.slot, i);
  }
  SlotOwner extra = owner("Extra", 1);
  registryRegister(&extra);
  EXPECT_EQ(extra.slot, -1);
  EXPECT_EQ(extra.state, SlotState::kNone);
  ASSERT_EQ(fake::messages().size(), 1u);
  EXPECT_EQ(fake::messages()[0].kind, "warning");
  EXPECT_EQ(fake::messages()[0].line1, "Max Torvi Objects Exceeded");
  EXPECT_FALSE(fake::messages()[0].hasLine2);
  // The refused claim must not have overwritten any of the names already held.
  for (int i = 0; i < kRegistrySlots; ++i)
    EXPECT_STREQ(fake::slot(i).name, ("Obj" + std::to_string(i)).c_str());
}

TEST_F(RegistryTest, EachFailedAllocationLeavesTheSlotFree) {
  // Fails the first allocation, then the second and so on, until a registration succeeds. If
  // registering takes k allocations, rounds 1 to k fail and round k + 1 ends the loop, so the test
  // need not know k.
  for (long n = 1;; ++n) {
    SlotOwner o = owner("Skin", 5);
    memoryResetCounts();
    const long live = memoryLiveBlocks();
    memoryFailAt(n);
    registryRegister(&o);
    memoryFailAt(0);
    if (o.state == SlotState::kHeld) {
      // Success in the first round would mean that no failure was ever tried.
      EXPECT_GT(n, 1);
      registryRelease(o.slot);
      break;
    }
    EXPECT_EQ(o.slot, -1);
    EXPECT_EQ(registrySlot(0), nullptr);
    EXPECT_EQ(memoryLiveBlocks(), live);
    // The host is not reset between rounds, so one warning per failure adds up to n.
    EXPECT_EQ(fake::warningCount(), n);
  }
}

TEST_F(RegistryTest, PointRecordsStartOnARecordBoundary) {
  for (int points : {1, 3, 1000}) {
    SlotOwner o = owner("Skin", points);
    registryRegister(&o);
    ASSERT_EQ(o.state, SlotState::kHeld);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fake::slot(o.slot).points) % sizeof(SlotPoint), 0u);
    registryRelease(o.slot);
  }
}

TEST_F(RegistryTest, ANewCycleSetsEveryVisitCountToZero) {
  SlotOwner a = owner("Skin", 3);
  registryRegister(&a);
  RegistrySlot& slot = fake::slot(a.slot);
  for (uint32_t t = 0; t < 3; ++t) EXPECT_EQ(slotVisits(slot, t), 0);
  slotSetVisits(slot, 0, 7);
  slotSetVisits(slot, 2, 255);
  EXPECT_EQ(slotVisits(slot, 0), 7);
  EXPECT_EQ(slotVisits(slot, 1), 0);
  EXPECT_EQ(slotVisits(slot, 2), 255);
  slotNewCycle(slot);
  for (uint32_t t = 0; t < 3; ++t) EXPECT_EQ(slotVisits(slot, t), 0);
  slotSetVisits(slot, 1, 1);
  EXPECT_EQ(slotVisits(slot, 1), 1);
}

// The cycle number comes round after 2^32 cycles: a count made in an old cycle must not come back
// to life when a later cycle bears its number again.
TEST_F(RegistryTest, OldCountsStayZeroWhenTheCycleNumberComesRound) {
  SlotOwner a = owner("Skin", 2);
  registryRegister(&a);
  RegistrySlot& slot = fake::slot(a.slot);
  slot.cycle = 3;
  slotSetVisits(slot, 0, 9);
  slot.cycle = 0xFFFFFFFFu;  // as after 2^32 - 4 more cycles
  slotSetVisits(slot, 1, 5);
  // Six steps carry the numbering from its top value past 3, the cycle in which the 9 was stored.
  // The number 0 is skipped on the way.
  for (int k = 0; k < 6; ++k) {
    slotNewCycle(slot);
    EXPECT_NE(slot.cycle, 0u);
    EXPECT_EQ(slotVisits(slot, 0), 0) << "cycle " << slot.cycle;
    EXPECT_EQ(slotVisits(slot, 1), 0) << "cycle " << slot.cycle;
  }
  slotSetVisits(slot, 1, 4);
  EXPECT_EQ(slotVisits(slot, 1), 4);
}

TEST_F(RegistryTest, ReleaseIgnoresNegativeIndex) {
  SlotOwner a = owner("Skin", 1);
  registryRegister(&a);
  // An owner without a slot carries -1, so releasing that index must leave the held slots alone.
  registryRelease(-1);
  EXPECT_EQ(registryFind("Skin"), 0);
}

}  // namespace
