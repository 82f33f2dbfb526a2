// TorviMorph: pending from create, claiming at its first evaluate, recording bit for bit, and
// giving its slot back at load and destroy.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "base/memory_testing.h"
#include "control_rig.h"
#include "handlers/slot_owner.h"
#include "registry/registry_testing.h"

namespace {

using Point3 = std::array<double, 3>;

// Each test starts on an empty fake host with an initialised registry, and ends with a check that
// it gave back the memory it took. Most tests create a morph through rig::morph, drive it with
// pass(), read its state and slot directly, and hand it to slotOwnerDestroy, without which the
// block count in TearDown would be off.
class Morph : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    registryInit();
    // Counted last, so that blocks the setup itself leaves allocated belong to the baseline.
    liveBefore = memoryLiveBlocks();
  }
  void TearDown() override {
    // Disarms an allocation failure that a test set with memoryFailAt(1) and that may not have
    // been used up.
    memoryFailAt(0);
    fake::reset();
    // The reset just before has freed the registry's slots, so a slot still occupied at the end of
    // a test is not counted here; a morph that was never destroyed is.
    EXPECT_EQ(memoryLiveBlocks(), liveBefore);
  }

  // One pass; returns the positions the host got back.
  static std::vector<Point3> pass(MorphInstance* m, const std::vector<Point3>& host) {
    // Starting a pass puts pointIndex back to 0 and reads the object's point count again, so it
    // has to come before the evaluate calls.
    EXPECT_EQ(morphNewTime(m, m->item, 3, 0.1), 0);
    std::vector<Point3> out;
    for (const Point3& p : host) {
      // The 7s fill the field that must not be recorded: a morph that read it in place of position
      // would show up as a 7 in the slot.
      HostDisplacementAccess access{{7, 7, 7}, {p[0], p[1], p[2]}};
      morphEvaluate(m, &access);
      out.push_back({access.position[0], access.position[1], access.position[2]});
    }
    return out;
  }
  static int occupied() {
    int n = 0;
    for (int i = 0; i < kRegistrySlots; ++i) n += registrySlot(i) != nullptr;
    return n;
  }
  long liveBefore = 0;
};

// Values that a detour through float or a sloppy copy would change: 0.1 loses digits, the smallest
// denormal becomes 0, 1e300 becomes infinity, and -0.0 may lose its sign.
const std::vector<Point3> kPoints = {
    {0.1, -0.0, 3}, {std::numeric_limits<double>::denorm_min(), 1e300, -2}, {5, 6, 7}};

TEST_F(Morph, CreateMakesItPendingWithoutASlot) {
  HostItemId shape = fake::addObject("Shape", 3);
  registryResetForTesting();  // as before the module's first create
  MorphInstance* m = rig::morph(shape);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(registryInitialised());
  EXPECT_EQ(m->item, shape);
  EXPECT_EQ(m->state, SlotState::kPending);
  EXPECT_EQ(m->slot, -1);
  // The object already has 3 points, but the count stays 0 until the first new-time call reads it.
  EXPECT_EQ(m->pointCount, 0);
  EXPECT_EQ(occupied(), 0);
  slotOwnerDestroy(m);
}

TEST_F(Morph, CreateWithoutMemoryGivesNull) {
  HostItemId shape = fake::addObject("Shape", 3);
  memoryFailAt(1);
  EXPECT_EQ(morphCreate(nullptr, shape), nullptr);
}

TEST_F(Morph, FirstPassClaimsAtPointZeroAndRecordsEveryPoint) {
  MorphInstance* m = rig::morph(fake::addObject("Shape", 3));
  // This comparison takes -0.0 and 0.0 as equal; the memcmp on the slot's points below is what
  // proves the bits.
  EXPECT_EQ(pass(m, kPoints), kPoints);  // the host gets its positions back
  ASSERT_EQ(m->state, SlotState::kHeld);
  EXPECT_EQ(m->pointIndex, 3u);
  const RegistrySlot& slot = fake::slot(m->slot);
  EXPECT_EQ(registryFind("Shape"), m->slot);
  EXPECT_EQ(slot.pointCount, 3);
  // The point of the claiming call is recorded at its own index, like the points after it.
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(slot.points[k].written, 1) << k;
    EXPECT_EQ(std::memcmp(&slot.points[k].position, kPoints[k].data(), sizeof(Position)), 0) << k;
  }
  const std::vector<Point3> moved = {{9, 8, 7}, {6, 5, 4}, {3, 2, 1}};
  // The second pass starts again at index 0 and overwrites the same points of the slot that is
  // already held.
  pass(m, moved);
  for (uint32_t k = 0; k < 3; ++k)
    EXPECT_EQ(std::memcmp(&slot.points[k].position, moved[k].data(), sizeof(Position)), 0) << k;
  EXPECT_EQ(slotVisits(slot, 0), 0);  // only positions are written
  slotOwnerDestroy(m);
  EXPECT_EQ(occupied(), 0);
}

TEST_F(Morph, ExtraCallsInAPassDoNothing) {
  MorphInstance* m = rig::morph(fake::addObject("Shape", 2));
  pass(m, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  // The third call finds pointIndex at the object's count of 2 and leaves it there.
  EXPECT_EQ(m->pointIndex, 2u);
  slotOwnerDestroy(m);
}

TEST_F(Morph, PointsBeyondTheClaimedCountAreNotRecorded) {
  HostItemId shape = fake::addObject("Shape", 2);
  MorphInstance* m = rig::morph(shape);
  pass(m, {{1, 1, 1}, {2, 2, 2}});
  fake::object(shape).pointCount = 3;  // the object grew after the claim
  pass(m, {{4, 4, 4}, {5, 5, 5}, {6, 6, 6}});
  // The index follows the object's new count of 3, while recording stops at the 2 points the slot
  // was claimed with. Point 1 holds the 5 of this pass, so the points within the claim are still
  // updated.
  EXPECT_EQ(m->pointIndex, 3u);
  EXPECT_EQ(fake::slot(m->slot).pointCount, 2);
  EXPECT_EQ(fake::slot(m->slot).points[1].position.x, 5);
  slotOwnerDestroy(m);
}

TEST_F(Morph, LoadGivesAHeldSlotBackBeforeClaimingAgain) {
  HostItemId shape = fake::addObject("Shape", 2);
  MorphInstance* m = rig::morph(shape);
  pass(m, {{1, 1, 1}, {2, 2, 2}});
  ASSERT_EQ(m->state, SlotState::kHeld);
  EXPECT_EQ(morphLoad(m, nullptr), 0);
  EXPECT_EQ(m->state, SlotState::kPending);
  EXPECT_EQ(m->slot, -1);
  EXPECT_EQ(occupied(), 0);
  fake::object(shape).pointCount = 4;
  pass(m, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}});
  EXPECT_EQ(m->state, SlotState::kHeld);
  // A count of 1 shows that the old slot of 2 points was given back, not left occupied beside the
  // new one of 4.
  EXPECT_EQ(occupied(), 1);
  EXPECT_EQ(fake::slot(m->slot).pointCount, 4);
  slotOwnerDestroy(m);
  EXPECT_EQ(occupied(), 0);
}

TEST_F(Morph, DestroyReleasesOnlyAHeldSlot) {
  SlotOwner other{};
  other.item = fake::addObject("Other", 1);
  other.pointCount = 1;
  registryRegister(&other);
  // The other owner must sit in slot 0, so that a release by the pending morph that strayed to the
  // first slot would be noticed.
  ASSERT_EQ(other.slot, 0);
  MorphInstance* pending = rig::morph(fake::addObject("Shape", 2));
  slotOwnerDestroy(pending);  // state 2, slot -1: nothing to give back
  EXPECT_EQ(registryFind("Other"), 0);
  registryRelease(other.slot);
}

TEST_F(Morph, AFullTableWarnsOnceAndLeavesItWithoutASlot) {
  std::vector<SlotOwner> owners(kRegistrySlots);
  // The names differ so that each owner takes a slot of its own and the table is full before the
  // morph's first evaluate.
  for (int i = 0; i < kRegistrySlots; ++i) {
    owners[i].item = fake::addObject("Taken" + std::to_string(i), 1);
    owners[i].pointCount = 1;
    registryRegister(&owners[i]);
  }
  MorphInstance* m = rig::morph(fake::addObject("Shape", 2));
  pass(m, {{1, 1, 1}, {2, 2, 2}});
  // Two evaluate calls give one warning: the failed claim moves the state to kNone, and the second
  // call does not try again.
  EXPECT_EQ(fake::warningCount(), 1);
  EXPECT_EQ(fake::messages().back().line1, "Max Torvi Objects Exceeded");
  EXPECT_FALSE(fake::messages().back().hasLine2);
  EXPECT_EQ(m->state, SlotState::kNone);
  EXPECT_EQ(m->slot, -1);
  pass(m, {{1, 1, 1}, {2, 2, 2}});
  EXPECT_EQ(fake::warningCount(), 1);
  // Without a slot an evaluate returns before it advances the index.
  EXPECT_EQ(m->pointIndex, 0u);
  slotOwnerDestroy(m);
  EXPECT_EQ(registryFind("Taken0"), 0);
}

TEST_F(Morph, NoMemoryForTheSlotLeavesItWithoutOne) {
  MorphInstance* m = rig::morph(fake::addObject("Shape", 2));
  morphNewTime(m, m->item, 0, 0);
  // Armed after create and new time, so that the allocation that fails is the one made for the
  // slot and not the instance's own.
  memoryFailAt(1);
  HostDisplacementAccess access{{0, 0, 0}, {1, 2, 3}};
  morphEvaluate(m, &access);
  EXPECT_EQ(m->state, SlotState::kNone);
  EXPECT_EQ(fake::warningCount(), 1);
  EXPECT_EQ(occupied(), 0);
  slotOwnerDestroy(m);
}

TEST_F(Morph, CopyLeavesEachInstanceOnItsOwnSlot) {
  MorphInstance* a = rig::morph(fake::addObject("A", 2));
  MorphInstance* b = rig::morph(fake::addObject("B", 2));
  pass(a, {{1, 1, 1}, {2, 2, 2}});
  pass(b, {{1, 1, 1}, {2, 2, 2}});
  EXPECT_EQ(slotOwnerCopy(a, b), 0);
  // Had the copy carried the slot number over, destroying a would free the slot that b still
  // records into.
  EXPECT_NE(a->slot, b->slot);
  slotOwnerDestroy(a);
  EXPECT_EQ(registryFind("B"), b->slot);
  slotOwnerDestroy(b);
  EXPECT_EQ(occupied(), 0);
}

TEST_F(Morph, NewTimeReadsThePointCountEachPass) {
  HostItemId shape = fake::addObject("Shape", 2);
  MorphInstance* m = rig::morph(shape);
  morphNewTime(m, shape, 0, 0);
  EXPECT_EQ(m->pointCount, 2);
  fake::object(shape).pointCount = 5;
  // Stands for a pass that broke off after one point; the next new-time call must not carry on
  // from there.
  m->pointIndex = 1;
  morphNewTime(m, shape, 1, 0);
  EXPECT_EQ(m->pointCount, 5);
  EXPECT_EQ(m->pointIndex, 0u);
  slotOwnerDestroy(m);
}

}  // namespace
