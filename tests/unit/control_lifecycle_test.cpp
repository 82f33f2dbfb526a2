// TorviControl's record: its values at create, destroy, copy with a PointMap of its own, newTime.
#include <gtest/gtest.h>

#include <cstring>
#include <numbers>

#include "base/memory_testing.h"
#include "control_rig.h"

namespace {

// Every test doubles as a leak check: SetUp notes the number of live blocks and TearDown expects
// the same number again. A test must therefore destroy each instance it creates, helpers'
// instances included, or it fails here even when its own expectations hold.
struct ControlLifecycle : ::testing::Test {
  void SetUp() override {
    fake::reset();
    memoryResetCounts();
    // Read after fake::reset(), so that blocks the reset itself gives back are not counted against
    // the test.
    liveBefore = memoryLiveBlocks();
  }
  void TearDown() override {
    // Turns off a failure that a test ordered but did not use up, so that it cannot strike an
    // allocation of a later test.
    memoryFailAt(0);
    fake::reset();
    EXPECT_EQ(memoryLiveBlocks(), liveBefore);
  }
  long liveBefore = 0;

  // A bound-looking instance with a map of `count` entries k -> 10 + k.
  static ControlInstance* withMap(HostItemId item, int count) {
    ControlInstance* instance = rig::control(item, "Skin", "Shape");
    instance->binding.pointCount = count;
    // The map has to come from memoryAllocate: controlDestroy releases it, and the live block
    // count has to see it.
    instance->binding.pointMap =
        static_cast<uint32_t*>(memoryAllocate(size_t(count), sizeof(uint32_t)));
    // The values differ from their indices, so a copied map cannot be mistaken for a freshly
    // numbered one; a count of 3 gives 10, 11, 12.
    for (int k = 0; k < count; ++k) instance->binding.pointMap[k] = uint32_t(10 + k);
    instance->binding.state = BindState::kBound;
    // No binding has run and nothing claimed slots 3 and 4. They are plain marker values, which
    // makes the instance fit for copying and destroying but not for a pass.
    instance->binding.targetSlot = 3;
    instance->binding.morphSlot = 4;
    instance->settings.maxStrength = 0.25;
    return instance;
  }
};

TEST_F(ControlLifecycle, CreateSetsTheDefaultsAndInitialisesTheRegistry) {
  HostItemId arm = fake::addObject("Arm", 7);
  ControlInstance* instance = rig::control(arm);
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(registryInitialised());
  EXPECT_EQ(instance->item, arm);
  EXPECT_EQ(instance->binding.pointMap, nullptr);
  EXPECT_EQ(instance->binding.state, BindState::kUnbound);
  EXPECT_EQ(instance->pass.pointIndex, 0u);
  EXPECT_EQ(instance->binding.targetItem, nullptr);
  EXPECT_STREQ(instance->settings.targetName, "none");
  // Taken from the host object, which was added with 7 points.
  EXPECT_EQ(instance->binding.pointCount, 7);
  EXPECT_EQ(instance->binding.targetSlot, -1);
  EXPECT_STREQ(instance->settings.morphName, "none");
  EXPECT_EQ(instance->binding.morphItem, nullptr);
  EXPECT_EQ(instance->binding.morphSlot, -1);
  EXPECT_EQ(instance->settings.maxStrength, 1.0);
  EXPECT_EQ(instance->pass.morphFactor, 0.0);
  EXPECT_EQ(instance->settings.axis, 2);
  EXPECT_EQ(instance->settings.angleAtZero, 0.0);
  // Exact equality works because both sides are the same division. The quotient differs from pi /
  // 2, which the next expectation pins down, so replacing the default by a pi constant breaks this
  // test.
  EXPECT_EQ(instance->settings.angleAtFull, 90 / kPanelRadiansToDegrees);
  EXPECT_NE(instance->settings.angleAtFull, std::numbers::pi / 2);
  EXPECT_EQ(instance->pass.time, 0.0);
  // Shown on the panel as exactly 90 degrees.
  EXPECT_DOUBLE_EQ(instance->settings.angleAtFull * kPanelRadiansToDegrees, 90.0);
  // A control claims no slot of its own.
  EXPECT_EQ(registryFind("Arm"), -1);
  controlDestroy(instance);
}

TEST_F(ControlLifecycle, CreateWithoutMemoryGivesNull) {
  HostItemId arm = fake::addObject("Arm", 7);
  // The count starts at this call, so the very next tracked allocation fails, which is the one for
  // the instance. TearDown then also shows that nothing was left allocated.
  memoryFailAt(1);
  EXPECT_EQ(controlCreate(nullptr, arm), nullptr);
}

TEST_F(ControlLifecycle, CreateLeavesOccupiedSlotsAlone) {
  // The target is created first and holds slot 0, so a create that set up the registry afresh each
  // time would lose it.
  TargetInstance* skin = rig::target(fake::addObject("Skin", 3));
  ControlInstance* instance = rig::control(fake::addObject("Arm", 2));
  EXPECT_EQ(registryFind("Skin"), 0);
  controlDestroy(instance);
  slotOwnerDestroy(skin);
}

TEST_F(ControlLifecycle, CopyTakesEveryFieldButGetsItsOwnMap) {
  HostItemId arm = fake::addObject("Arm", 3);
  ControlInstance* source = withMap(arm, 3);
  source->pass.pointIndex = 2;
  source->settings.axis = 1;
  ControlInstance* destination = rig::control(fake::addObject("Leg", 5));

  EXPECT_EQ(controlCopy(source, destination), 0);
  // The item is copied as well: the destination was created on Leg and now refers to Arm, with
  // Arm's 3 points instead of Leg's 5.
  EXPECT_EQ(destination->item, arm);
  EXPECT_EQ(destination->binding.state, BindState::kBound);
  EXPECT_EQ(destination->pass.pointIndex, 2u);
  EXPECT_EQ(destination->binding.pointCount, 3);
  EXPECT_EQ(destination->binding.targetSlot, 3);
  EXPECT_EQ(destination->binding.morphSlot, 4);
  EXPECT_EQ(destination->settings.axis, 1);
  EXPECT_EQ(destination->settings.maxStrength, 0.25);
  EXPECT_STREQ(destination->settings.targetName, "Skin");
  EXPECT_STREQ(destination->settings.morphName, "Shape");
  ASSERT_NE(destination->binding.pointMap, nullptr);
  EXPECT_NE(destination->binding.pointMap, source->binding.pointMap);
  EXPECT_EQ(rig::pointMap(destination), (std::vector<uint32_t>{10, 11, 12}));

  // Each destroy releases only its own map; the other instance's map stays readable.
  controlDestroy(source);
  EXPECT_EQ(rig::pointMap(destination), (std::vector<uint32_t>{10, 11, 12}));
  controlDestroy(destination);
}

TEST_F(ControlLifecycle, CopyReleasesTheDestinationsOldMap) {
  ControlInstance* source = withMap(fake::addObject("Arm", 2), 2);
  ControlInstance* destination = withMap(fake::addObject("Leg", 4), 4);
  // Counted while both maps exist. The copy drops the map of 4 and adds one of 2, so the number of
  // blocks stays the same although the sizes differ.
  const long live = memoryLiveBlocks();
  controlCopy(source, destination);
  EXPECT_EQ(memoryLiveBlocks(), live);  // one map freed, one duplicated
  EXPECT_EQ(rig::pointMap(destination), (std::vector<uint32_t>{10, 11}));
  controlDestroy(source);
  controlDestroy(destination);
}

TEST_F(ControlLifecycle, CopyWithoutMemoryForTheMapLeavesItPendingWithoutAMap) {
  ControlInstance* source = withMap(fake::addObject("Arm", 3), 3);
  ControlInstance* destination = rig::control(fake::addObject("Leg", 5));
  // Ordered only after both creates, so that the failure meets the copy's map and not an instance.
  memoryFailAt(1);
  // Lacking a map does not make the copy fail. The pending state is what lets a later pass build
  // the map anew.
  EXPECT_EQ(controlCopy(source, destination), 0);
  EXPECT_EQ(destination->binding.pointMap, nullptr);
  EXPECT_EQ(destination->binding.state, BindState::kPending);
  EXPECT_EQ(source->binding.state, BindState::kBound);
  EXPECT_EQ(rig::pointMap(source), (std::vector<uint32_t>{10, 11, 12}));
  controlDestroy(source);
  controlDestroy(destination);
}

TEST_F(ControlLifecycle, CopyOfAnUnboundInstanceNeedsNoMap) {
  ControlInstance* source = rig::control(fake::addObject("Arm", 3), "Skin");
  ControlInstance* destination = rig::control(fake::addObject("Leg", 5));
  // Clears the allocations of the two creates, leaving only those of controlCopy to be counted.
  memoryResetCounts();
  controlCopy(source, destination);
  EXPECT_EQ(memoryAllocationCount(), 0);
  EXPECT_EQ(destination->binding.pointMap, nullptr);
  EXPECT_EQ(destination->binding.state, BindState::kUnbound);
  EXPECT_STREQ(destination->settings.targetName, "Skin");
  controlDestroy(source);
  controlDestroy(destination);
}

TEST_F(ControlLifecycle, NewTimeRenewsItemAndTimeButNotThePointCount) {
  ControlInstance* instance = rig::control(fake::addObject("Arm", 3));
  HostItemId other = fake::addObject("Other", 9);
  // Leftovers of an earlier pass, which newTime has to clear.
  instance->pass.pointIndex = 2;
  instance->pass.bindTried = 1;
  EXPECT_EQ(controlNewTime(instance, other, 12, 0.5), 0);
  EXPECT_EQ(instance->item, other);
  EXPECT_EQ(instance->pass.time, 0.5);
  EXPECT_EQ(instance->pass.pointIndex, 0u);
  EXPECT_EQ(instance->pass.bindTried, 0);
  // Other has 9 points, yet the count stays 3. The point map is as long as the count, so raising
  // the count without a new map would lead to reads beyond its end.
  EXPECT_EQ(instance->binding.pointCount, 3);
  controlDestroy(instance);
}

TEST_F(ControlLifecycle, DestroyOfNullIsHarmless) {
  ControlInstance* kept = rig::control(fake::addObject("Arm", 3));
  const long live = memoryLiveBlocks();
  const long allocations = memoryAllocationCount();
  controlDestroy(nullptr);
  EXPECT_EQ(memoryLiveBlocks(), live);  // frees nothing, not even another instance's blocks
  EXPECT_EQ(memoryAllocationCount(), allocations);
  EXPECT_EQ(kept->binding.pointCount, 3);
  controlDestroy(kept);
}

}  // namespace
