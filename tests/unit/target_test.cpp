/*
 * Runs the target handler against the fake host: create claims a registry slot for an object,
 * targetNewTime opens a pass, and one targetEvaluate call per point moves that point to the
 * position stored in the slot or leaves it where the host had it. The tests put positions straight
 * into the fake slots and read the results from the access record. The registry is common to all
 * instances, so the order of creates and destroys decides the slot numbers expected here. The last
 * test makes the allocations of create fail one after another and compares the count of live
 * blocks.
 */
#include <gtest/gtest.h>

#include <array>

#include "base/memory.h"
#include "base/memory_testing.h"
#include "fake_host.h"
#include "handlers/slot_owner.h"
#include "handlers/target/target.h"
#include "registry/registry.h"

namespace {

using Point = std::array<double, 3>;

struct TargetTest : ::testing::Test {
  void SetUp() override { fake::reset(); }
  // 0 turns the forced failure off, so that a test which ends early cannot leave it armed for the
  // next.
  void TearDown() override { memoryFailAt(0); }

  static TargetInstance* create(HostItemId item) {
    return static_cast<TargetInstance*>(targetCreate(nullptr, item));
  }

  // One pass over `count` evaluate calls, each starting from the host position (i, 10+i, 20+i).
  static std::vector<Point> pass(TargetInstance* target, int count) {
    // An evaluate call carries no point number; the target counts the calls itself, so a pass has
    // to be opened here first.
    targetNewTime(target, target->item, 0, 0.0);
    std::vector<Point> out;
    for (int i = 0; i < count; ++i) {
      HostDisplacementAccess access{{0, 0, 0}, {double(i), 10.0 + i, 20.0 + i}};
      targetEvaluate(target, &access);
      out.push_back({access.position[0], access.position[1], access.position[2]});
    }
    return out;
  }

  // Needs a slot already claimed, as the claim sizes its points. Without written set, evaluate
  // would leave the point at the host's position.
  static void store(int slot, uint32_t point, Point p) {
    fake::slot(slot).points[point].position = {p[0], p[1], p[2]};
    fake::slot(slot).points[point].written = 1;
  }
};

TEST_F(TargetTest, CreateInitialisesTheRegistryAndClaimsASlot) {
  HostItemId skin = fake::addObject("Skin", 3);
  TargetInstance* target = create(skin);
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(registryInitialised());
  EXPECT_EQ(target->item, skin);
  EXPECT_EQ(target->pointCount, 3);
  EXPECT_EQ(target->slot, 0);
  EXPECT_EQ(target->state, SlotState::kHeld);
  EXPECT_EQ(registryFind("Skin"), 0);
  slotOwnerDestroy(target);
  EXPECT_EQ(registryFind("Skin"), -1);
}

// Point 1 is left unstored between two stored ones, so both outcomes show in one pass. The visit
// counts start at 5 to make their clearing visible.
TEST_F(TargetTest, PassSetsStoredPointsKeepsUnwrittenOnesAndClearsCounts) {
  TargetInstance* target = create(fake::addObject("Skin", 3));
  store(0, 0, {1, 2, 3});
  store(0, 2, {7, 8, 9});
  for (int i = 0; i < 3; ++i) slotSetVisits(fake::slot(0), i, 5);

  // A fourth call past the last point changes nothing.
  const std::vector<Point> out = pass(target, 4);
  EXPECT_EQ(out[0], (Point{1, 2, 3}));
  EXPECT_EQ(out[1], (Point{1, 11, 21}));  // nothing stored: the host's position stays
  EXPECT_EQ(out[2], (Point{7, 8, 9}));
  EXPECT_EQ(out[3], (Point{3, 13, 23}));
  // Four calls were made, but the index stops at the point count.
  EXPECT_EQ(target->pointIndex, 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(slotVisits(fake::slot(0), i), 0);
  slotOwnerDestroy(target);
}

// Counts are cleared when a pass reaches the last point. Two calls of three leave the 2 standing,
// and the full pass after it clears it.
TEST_F(TargetTest, RestartedPassKeepsTheCounts) {
  TargetInstance* target = create(fake::addObject("Skin", 3));
  slotSetVisits(fake::slot(0), 1, 2);
  pass(target, 2);
  EXPECT_EQ(slotVisits(fake::slot(0), 1), 2);
  pass(target, 3);
  EXPECT_EQ(slotVisits(fake::slot(0), 1), 0);
  slotOwnerDestroy(target);
}

TEST_F(TargetTest, WithoutASlotPointsStayAndTheIndexDoesNotAdvance) {
  for (int i = 0; i < kRegistrySlots; ++i) fake::addObject("Obj" + std::to_string(i), 1);
  std::vector<TargetInstance*> holders;
  // Item ids count from 1 in the order of adding, hence i + 1. These instances take all the slots,
  // so Extra gets an instance without one and a single warning.
  for (int i = 0; i < kRegistrySlots; ++i) holders.push_back(create(fake::itemId(i + 1)));
  TargetInstance* extra = create(fake::addObject("Extra", 2));
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->slot, -1);
  EXPECT_EQ(fake::warningCount(), 1);
  const std::vector<Point> out = pass(extra, 2);
  EXPECT_EQ(out[1], (Point{1, 11, 21}));
  EXPECT_EQ(extra->pointIndex, 0u);
  slotOwnerDestroy(extra);  // releases nothing
  // Destroying an instance whose slot is -1 must not touch the slots of the others.
  for (int i = 0; i < kRegistrySlots; ++i) EXPECT_EQ(fake::slot(i).pointCount, 1);
  for (TargetInstance* t : holders) slotOwnerDestroy(t);
}

TEST_F(TargetTest, LoadClaimsAFreshSlotOfTheCurrentSize) {
  HostItemId skin = fake::addObject("Skin", 3);
  TargetInstance* first = create(fake::addObject("Other", 1));
  TargetInstance* target = create(skin);
  EXPECT_EQ(target->slot, 1);
  // Slot 0 comes free while Skin holds slot 1, so the load below has a lower slot to move to.
  slotOwnerDestroy(first);
  // The object grows after create, and a slot sized for 3 points would be too small; load has to
  // read the count again.
  fake::object(skin).pointCount = 5;
  EXPECT_EQ(targetLoad(target, nullptr), 0);
  EXPECT_EQ(target->slot, 0);
  EXPECT_EQ(target->pointCount, 5);
  EXPECT_EQ(fake::slot(0).pointCount, 5);
  EXPECT_EQ(registrySlot(1), nullptr);  // the old slot was released
  slotOwnerDestroy(target);
}

// If both instances held one slot, destroying a would take it from b as well.
TEST_F(TargetTest, CopyLeavesEachInstanceOnItsOwnSlot) {
  TargetInstance* a = create(fake::addObject("A", 2));
  TargetInstance* b = create(fake::addObject("B", 2));
  EXPECT_EQ(slotOwnerCopy(a, b), 0);
  EXPECT_EQ(b->slot, 1);
  EXPECT_EQ(b->state, SlotState::kHeld);
  slotOwnerDestroy(a);
  EXPECT_EQ(registryFind("B"), 1);
  slotOwnerDestroy(b);
  EXPECT_EQ(registryFind("B"), -1);
}

// 70000 is beyond 16 bits: a counter of that width would be back at 0 on call 65536 and give (5,
// 5, 5) there instead of (-1, -2, -3).
TEST_F(TargetTest, LargeObjectsDoNotWrapThePassCounter) {
  const int count = 70000;
  TargetInstance* target = create(fake::addObject("Big", count));
  store(0, 65536, {-1, -2, -3});
  store(0, 0, {5, 5, 5});
  targetNewTime(target, target->item, 0, 0.0);
  HostDisplacementAccess access{};
  Point at65536{}, at0{};
  for (int i = 0; i < count; ++i) {
    access.position[0] = access.position[1] = access.position[2] = 0;
    targetEvaluate(target, &access);
    if (i == 0) at0 = {access.position[0], access.position[1], access.position[2]};
    if (i == 65536) at65536 = {access.position[0], access.position[1], access.position[2]};
  }
  EXPECT_EQ(at0, (Point{5, 5, 5}));
  EXPECT_EQ(at65536, (Point{-1, -2, -3}));
  EXPECT_EQ(target->pointIndex, uint32_t(count));
  slotOwnerDestroy(target);
}

// Round n makes the n-th allocation fail. The first is the instance record, without which create
// returns null; after a later failure the instance exists but has no slot. The rounds end when
// create needs fewer than n allocations.
TEST_F(TargetTest, EachFailedAllocationOfCreateIsHandled) {
  HostItemId skin = fake::addObject("Skin", 4);
  for (long n = 1;; ++n) {
    memoryResetCounts();
    const long live = memoryLiveBlocks();
    // Messages of the round before would spoil the count of one warning.
    fake::messages().clear();
    memoryFailAt(n);
    TargetInstance* target = create(skin);
    // Turned off before the checks, so that the failure cannot strike in them or in the destroy.
    memoryFailAt(0);
    if (n == 1) {
      EXPECT_EQ(target, nullptr);  // no record: the host gets no instance
      EXPECT_EQ(memoryLiveBlocks(), live);
      continue;
    }
    if (memoryAllocationCount() < n) {  // nothing failed: all allocations done
      ASSERT_NE(target, nullptr);
      EXPECT_EQ(target->state, SlotState::kHeld);
      slotOwnerDestroy(target);
      EXPECT_EQ(memoryLiveBlocks(), live);
      break;
    }
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->slot, -1);
    EXPECT_EQ(target->state, SlotState::kNone);
    EXPECT_EQ(fake::warningCount(), 1);
    EXPECT_EQ(registrySlot(0), nullptr);
    slotOwnerDestroy(target);
    EXPECT_EQ(memoryLiveBlocks(), live);
  }
}

}  // namespace
