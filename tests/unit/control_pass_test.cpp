// The control pass: binding when pending (once per pass), storing blended and averaged points
// into the target's slot, skipping what has no target point, and noticing slots that changed
// owner since the binding.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/memory_testing.h"
#include "control_rig.h"
#include "handlers/control/scene_lines.h"
#include "objfile/objfile.h"

namespace {

using Point3 = std::array<double, 3>;

// The fixture owns all instances made through its helpers and destroys them in TearDown. A test
// that destroys one itself must also take it out of its vector, otherwise it is destroyed twice.
class ControlPass : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override {
    memoryFailAt(0);
    for (ControlInstance* c : controls) controlDestroy(c);
    for (TargetInstance* t : targets) slotOwnerDestroy(t);
    for (MorphInstance* m : morphs) slotOwnerDestroy(m);
    // Comes last, because the slot owners destroyed above still need the registry in which they
    // hold their slots.
    fake::reset();
  }

  ControlInstance* control(HostItemId item, const char* target, const char* morph = "none") {
    // The vector stores pointers, so instances returned earlier stay valid when it grows.
    controls.push_back(rig::control(item, target, morph));
    return controls.back();
  }
  TargetInstance* target(HostItemId item) {
    targets.push_back(rig::target(item));
    return targets.back();
  }
  MorphInstance* morph(HostItemId item) {
    morphs.push_back(rig::morph(item));
    return morphs.back();
  }
  // Binds as the pass does after a scene load.
  static void pend(ControlInstance* c) { c->binding.state = BindState::kPending; }

  // One pass: newTime, then one evaluate per given host position. Returns what the host got back.
  static std::vector<Point3> pass(ControlInstance* c, const std::vector<Point3>& host,
                                  double time = 0) {
    // Opens the pass by setting the point index back to 0 and allowing one new binding attempt.
    // From here on the n-th evaluate call stands for point n, so the host positions must be in
    // point order.
    controlNewTime(c, c->item, 0, time);
    std::vector<Point3> out;
    for (const Point3& p : host) {
      // The first triple differs from every position the tests expect, so a control that read it
      // instead of `position` would be noticed.
      HostDisplacementAccess access{{-1, -1, -1}, {p[0], p[1], p[2]}};
      controlEvaluate(c, &access);
      out.push_back({access.position[0], access.position[1], access.position[2]});
    }
    return out;
  }
  static void morphPass(MorphInstance* m, const std::vector<Point3>& host) {
    // The morph claims its slot during the evaluate calls, not at creation, so a morph without
    // such a pass has nothing to blend towards. Giving fewer positions than the object has points
    // leaves the rest unrecorded.
    morphNewTime(m, m->item, 0, 0);
    for (const Point3& p : host) {
      HostDisplacementAccess access{{0, 0, 0}, {p[0], p[1], p[2]}};
      morphEvaluate(m, &access);
    }
  }
  // The target's own pass, which ends the cycle of visit counts.
  static void targetPass(TargetInstance* t) {
    targetNewTime(t, t->item, 0, 0);
    // Runs over all points of the target. Without this between two control passes, the second
    // would be averaged with the first: y = 0 and then y = 4 would store 2 instead of 4.
    for (int i = 0; i < t->pointCount; ++i) {
      HostDisplacementAccess access{{0, 0, 0}, {0, 0, 0}};
      targetEvaluate(t, &access);
    }
  }
  static Point3 stored(int slot, uint32_t point) {
    // fake::slot throws when the slot is free, so a wrong slot number ends the test with a message
    // instead of reading through null.
    const Position& p = fake::slot(slot).points[point].position;
    return {p.x, p.y, p.z};
  }
  static bool written(int slot, uint32_t point) {
    // The flag is needed because a position alone cannot tell an untouched point from one stored
    // at the origin.
    return fake::slot(slot).points[point].written != 0;
  }

  // Destroyed with the fixture, after TearDown, so the object files exist for as long as a binding
  // may read them.
  rig::Files files;
  std::vector<ControlInstance*> controls;
  std::vector<TargetInstance*> targets;
  std::vector<MorphInstance*> morphs;
};

// Each point differs from the others and from the rest positions, so a store into the wrong target
// point shows up.
const std::vector<Point3> kMoved = {{10, 0, 0}, {11, 1, 0}, {12, 2, 0}};

TEST_F(ControlPass, AFreshInstanceDoesNothing) {
  TargetInstance* skin = target(files.object("Skin", rig::line(3)));
  ControlInstance* c = control(files.object("Arm", rig::line(3)), "Skin");
  EXPECT_EQ(pass(c, kMoved), kMoved);
  // The target name is set but the state is still unbound, and such an instance does not even
  // count its calls.
  EXPECT_EQ(c->pass.pointIndex, 0u);
  EXPECT_EQ(c->binding.targetSlot, -1);
  for (uint32_t t = 0; t < 3; ++t) EXPECT_FALSE(written(skin->slot, t));
}

TEST_F(ControlPass, APendingBindingBindsAtTheFirstCallAndStoresThatPointAlready) {
  TargetInstance* skin = target(files.object("Skin", rig::line(4)));
  // Points are matched by their position in the object files: Arm's point 0 lies at (3, 0, 0),
  // where Skin has its point 3.
  ControlInstance* c = control(files.object("Arm", {{3, 0, 0}, {1, 0, 0}, {0, 0, 0}}), "Skin");
  pend(c);
  controlNewTime(c, c->item, 0, 0);
  HostDisplacementAccess access{{0, 0, 0}, {5, 6, 7}};
  // A single call must both bind and store. If the call that binds returned without storing, point
  // 0 would be lost in that pass.
  controlEvaluate(c, &access);
  EXPECT_EQ(c->binding.state, BindState::kBound);
  EXPECT_TRUE(written(skin->slot, 3));
  EXPECT_EQ(stored(skin->slot, 3), (Point3{5, 6, 7}));
  EXPECT_EQ(slotVisits(fake::slot(skin->slot), 3), 1);
  EXPECT_EQ(c->pass.pointIndex, 1u);
}

TEST_F(ControlPass, StoresEachPointAsItsTargetPointAndLeavesTheHostPositions) {
  TargetInstance* skin = target(files.object("Skin", rig::line(4)));
  // The resulting map is {3, 1, 0}. No Arm point lies on Skin's point 2, which therefore stays
  // unwritten.
  ControlInstance* c = control(files.object("Arm", {{3, 0, 0}, {1, 0, 0}, {0, 0, 0}}), "Skin");
  pend(c);
  EXPECT_EQ(pass(c, kMoved), kMoved);
  EXPECT_EQ(stored(skin->slot, 3), kMoved[0]);
  EXPECT_EQ(stored(skin->slot, 1), kMoved[1]);
  EXPECT_EQ(stored(skin->slot, 0), kMoved[2]);
  EXPECT_FALSE(written(skin->slot, 2));
  EXPECT_EQ(c->pass.pointIndex, 3u);

  // Calls beyond the last point change nothing.
  HostDisplacementAccess extra{{0, 0, 0}, {99, 99, 99}};
  // The index has reached the point count of 3, so a fourth call has no map entry; using one would
  // read beyond the map.
  controlEvaluate(c, &extra);
  EXPECT_EQ(c->pass.pointIndex, 3u);
  EXPECT_EQ(stored(skin->slot, 3), kMoved[0]);
  EXPECT_EQ(extra.position[0], 99);
}

TEST_F(ControlPass, WithoutATargetSlotNothingIsStoredAndThePassStaysAtPointZero) {
  files.object("Skin", rig::line(3));  // no TorviPoints on it
  ControlInstance* c = control(files.object("Arm", rig::line(3)), "Skin");
  pend(c);
  pass(c, kMoved);
  EXPECT_EQ(c->binding.targetSlot, -1);
  // Without a slot the calls are not counted, unlike the case of a missing map, where the index
  // advances.
  EXPECT_EQ(c->pass.pointIndex, 0u);
  EXPECT_EQ(c->binding.state, BindState::kPending);
}

TEST_F(ControlPass, EntriesWithoutATargetPointAreSkipped) {
  TargetInstance* skin = target(files.object("Skin", rig::line(3)));
  // Point 1 has no equal target point, so the binding fails and leaves it unmatched; the
  // instance was bound before and stays bound.
  ControlInstance* c = control(files.object("Arm", {{2, 0, 0}, {7, 0, 0}, {1, 0, 0}}), "Skin");
  // Called directly, not through a pass, so that the map can be checked and altered before
  // anything is stored.
  bindControl(c);
  ASSERT_EQ(rig::pointMap(c), (std::vector<uint32_t>{2, kUnmatched, 1}));
  // Needed for the altered map to survive: a pending instance would bind again in the pass and
  // replace the entry set below.
  c->binding.state = BindState::kBound;
  c->binding.pointMap[2] = 3;  // beyond the slot's 3 points
  pass(c, kMoved);
  // Skipped entries still use up their call. Otherwise the host position of point 2 would be taken
  // for point 1, and all later ones would shift too.
  EXPECT_EQ(c->pass.pointIndex, 3u);
  EXPECT_EQ(stored(skin->slot, 2), kMoved[0]);
  EXPECT_FALSE(written(skin->slot, 0)) << "an unmatched point must not drive target point 0";
  EXPECT_FALSE(written(skin->slot, 1));
  // A skipped entry must not count as a visit either, since visits weigh the average for controls
  // that store afterwards.
  EXPECT_EQ(slotVisits(fake::slot(skin->slot), 0), 0);
  EXPECT_EQ(slotVisits(fake::slot(skin->slot), 1), 0);
  EXPECT_EQ(slotVisits(fake::slot(skin->slot), 2), 1);
}

TEST_F(ControlPass, WithoutAPointMapNothingIsStoredButThePassAdvances) {
  TargetInstance* skin = target(files.object("Skin", rig::line(3)));
  ControlInstance* c = control(files.object("Arm", rig::line(3)), "Skin");
  pend(c);
  // The 3 depends on the number and order of allocations inside the binding; adding or moving one
  // there means adjusting it here.
  memoryFailAt(3);  // target points, index, then the map
  pass(c, kMoved);
  EXPECT_EQ(c->binding.pointMap, nullptr);
  EXPECT_EQ(c->pass.pointIndex, 3u);
  for (uint32_t t = 0; t < 3; ++t) EXPECT_FALSE(written(skin->slot, t));
  // Still pending: the next pass binds and stores.
  pass(c, kMoved);
  // Works without a call to memoryFailAt(0), because the ordered failure was used up by the one
  // map allocation.
  EXPECT_EQ(c->binding.state, BindState::kBound);
  EXPECT_EQ(stored(skin->slot, 2), kMoved[2]);
}

TEST_F(ControlPass, TwoControlsSharingAPointAverageIntoIt) {
  TargetInstance* skin = target(files.object("Skin", rig::line(3)));
  ControlInstance* left = control(files.object("Left", {{0, 0, 0}, {1, 0, 0}}), "Skin");
  ControlInstance* right = control(files.object("Right", {{1, 0, 0}, {2, 0, 0}}), "Skin");
  pend(left);
  pend(right);
  pass(left, {{0, 5, 0}, {1, 5, 0}});
  // Both passes belong to one cycle, with no target pass in between. Skin's point 1 first holds y
  // = 5 from one visit; the second visit makes it (5 + 7) / 2 = 6. Points 0 and 2 have one visit
  // each and keep their values.
  pass(right, {{1, 7, 0}, {2, 7, 0}});
  EXPECT_EQ(stored(skin->slot, 0), (Point3{0, 5, 0}));
  EXPECT_EQ(stored(skin->slot, 1), (Point3{1, 6, 0}));
  EXPECT_EQ(stored(skin->slot, 2), (Point3{2, 7, 0}));
  EXPECT_EQ(slotVisits(fake::slot(skin->slot), 1), 2);
}

TEST_F(ControlPass, BlendsTowardsTheRecordedMorphByTheRotationOfThePass) {
  TargetInstance* skin = target(files.object("Skin", rig::line(2)));
  HostItemId arm = files.object("Arm", rig::line(2));
  MorphInstance* shape = morph(files.object("Shape", rig::line(2)));
  ControlInstance* c = control(arm, "Skin", "Shape");
  // Runs before the control's pass, so that the binding already finds the morph's slot.
  morphPass(shape, {{0, 4, 0}, {1, 4, 0}});  // claims at point 0 and records both
  pend(c);
  // Axis 2 is the default, and the default range runs from 0 to 90 degrees, so the factor is 45 /
  // 90. Both angles are divided by the same constant, which makes this one exactly half of the
  // other and allows the exact comparison with 0.5. Each y then becomes 0 + 0.5 * 4 = 2.
  fake::object(arm).rotation[2] = 45 / kPanelRadiansToDegrees;  // half way with the default angles
  pass(c, {{0, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(c->pass.morphFactor, 0.5);
  EXPECT_EQ(stored(skin->slot, 0), (Point3{0, 2, 0}));
  EXPECT_EQ(stored(skin->slot, 1), (Point3{1, 2, 0}));
}

TEST_F(ControlPass, AMorphPointNotYetRecordedIsNotBlendedTowards) {
  TargetInstance* skin = target(files.object("Skin", rig::line(2)));
  HostItemId arm = files.object("Arm", rig::line(2));
  MorphInstance* shape = morph(files.object("Shape", rig::line(2)));
  morphPass(shape, {{0, 4, 0}});  // a pass cut short: point 1 stays unrecorded
  ControlInstance* c = control(arm, "Skin", "Shape");
  pend(c);
  // With factor 1 the recorded point 0 lands fully on the morph at y = 4, while point 1 keeps the
  // host's position.
  fake::object(arm).rotation[2] = kDefaultAngleAtFull;  // full morph
  pass(c, {{0, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(stored(skin->slot, 0), (Point3{0, 4, 0}));
  EXPECT_EQ(stored(skin->slot, 1), (Point3{1, 0, 0}));
}

TEST_F(ControlPass, AMorphThatClaimsItsSlotAfterTheBindingIsTakenUpAtTheNextPass) {
  TargetInstance* skin = target(files.object("Skin", rig::line(2)));
  HostItemId arm = files.object("Arm", rig::line(2));
  MorphInstance* shape = morph(files.object("Shape", rig::line(2)));
  ControlInstance* c = control(arm, "Skin", "Shape");
  pend(c);
  fake::object(arm).rotation[2] = kDefaultAngleAtFull;  // full morph
  pass(c, {{0, 0, 0}, {1, 0, 0}});                      // binds while the morph holds no slot yet
  EXPECT_EQ(c->binding.state, BindState::kBound);
  // A morph without a slot does not hold up the binding: the target is bound and driven unblended
  // in the meantime.
  EXPECT_EQ(c->binding.morphSlot, -1);
  EXPECT_EQ(stored(skin->slot, 1), (Point3{1, 0, 0}));
  // Ends the cycle, so that the next pass stores its own values and not their average with the
  // unblended ones.
  targetPass(skin);

  morphPass(shape, {{0, 4, 0}, {1, 4, 0}});  // claims and records both
  pass(c, {{0, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(c->binding.morphSlot, shape->slot);
  EXPECT_EQ(stored(skin->slot, 0), (Point3{0, 4, 0}));
  EXPECT_EQ(stored(skin->slot, 1), (Point3{1, 4, 0}));
}

TEST_F(ControlPass, AMorphObjectWithoutTorviMorphStaysUnblended) {
  TargetInstance* skin = target(files.object("Skin", rig::line(2)));
  HostItemId arm = files.object("Arm", rig::line(2));
  // The object exists, so the morph name resolves to an item, but no instance on it will ever
  // claim a slot.
  files.object("Plain", rig::line(2));
  ControlInstance* c = control(arm, "Skin", "Plain");
  pend(c);
  fake::object(arm).rotation[2] = kDefaultAngleAtFull;
  // The second pass covers the renewed search for the morph's slot in an instance that is already
  // bound. Both passes store the same values, so averaging them changes nothing.
  for (int i = 0; i < 2; ++i) pass(c, {{0, 0, 0}, {1, 0, 0}});
  EXPECT_NE(c->binding.morphItem, nullptr);
  EXPECT_EQ(c->binding.morphSlot, -1);
  EXPECT_EQ(stored(skin->slot, 1), (Point3{1, 0, 0}));
}

TEST_F(ControlPass, APendingBindingIsTriedOncePerPass) {
  HostItemId arm = files.object("Arm", rig::line(2));
  ControlInstance* c = control(arm, "Skin");
  pend(c);
  // newTime and evaluate are called by hand, because the helper would start a new pass and thereby
  // allow another attempt.
  controlNewTime(c, arm, 0, 0);
  HostDisplacementAccess access{{0, 0, 0}, {0, 0, 0}};
  controlEvaluate(c, &access);
  EXPECT_EQ(c->binding.targetItem, nullptr);
  // The target appears within the pass: the later calls of this pass do not bind.
  TargetInstance* skin = target(files.object("Skin", rig::line(2)));
  // The attempt of this pass is spent, although binding would succeed now. This keeps a control
  // with a missing target from repeating the search at every point.
  controlEvaluate(c, &access);
  controlEvaluate(c, &access);
  EXPECT_EQ(c->binding.targetItem, nullptr);
  EXPECT_EQ(c->binding.state, BindState::kPending);
  // The next pass does.
  pass(c, {{0, 1, 0}, {1, 1, 0}});
  EXPECT_EQ(c->binding.state, BindState::kBound);
  EXPECT_EQ(stored(skin->slot, 1), (Point3{1, 1, 0}));
}

TEST_F(ControlPass, AReleasedTargetSlotClaimedByAnotherObjectIsNeverWritten) {
  HostItemId skinItem = files.object("Skin", rig::line(3));
  TargetInstance* skin = target(skinItem);
  ControlInstance* c = control(files.object("Arm", rig::line(3)), "Skin");
  pend(c);
  pass(c, kMoved);
  ASSERT_EQ(c->binding.state, BindState::kBound);
  ASSERT_EQ(c->binding.targetSlot, 0);

  // Skin's TorviPoints goes away and another object's claims slot 0.
  slotOwnerDestroy(skin);
  // The destroyed instance must leave the list before TearDown goes through it.
  targets.clear();
  TargetInstance* other = target(fake::addObject("Other", 3));
  // The test only means something if the slot number is reused: slot 0 is occupied and has 3
  // points again, so nothing but its owner tells the control that it is the wrong one.
  ASSERT_EQ(other->slot, 0);
  pass(c, kMoved);
  for (uint32_t t = 0; t < 3; ++t) EXPECT_FALSE(written(other->slot, t));
  EXPECT_EQ(c->binding.targetSlot, -1);
  EXPECT_EQ(c->binding.state, BindState::kPending);

  // Skin gets a TorviPoints again: the control finds its new slot by name.
  TargetInstance* again = target(skinItem);
  ASSERT_EQ(again->slot, 1);
  pass(c, kMoved);
  EXPECT_EQ(c->binding.state, BindState::kBound);
  EXPECT_EQ(c->binding.targetSlot, 1);
  EXPECT_EQ(stored(1, 2), kMoved[2]);
  for (uint32_t t = 0; t < 3; ++t) EXPECT_FALSE(written(other->slot, t));
}

TEST_F(ControlPass, APendingInstanceThatCannotResolveItsTargetForgetsAStaleSlot) {
  HostItemId skinItem = files.object("Skin", rig::line(3));
  TargetInstance* skin = target(skinItem);
  ControlInstance* c = control(files.object("Arm", rig::line(3)), "Skin");
  pend(c);
  pass(c, kMoved);
  ASSERT_EQ(c->binding.targetSlot, skin->slot);
  // The panel cleared the target, leaving the old slot; then Skin's slot changed owner.
  c->binding.targetItem = nullptr;
  copyName(c->settings.targetName, "Nothing");
  c->binding.state = BindState::kPending;
  slotOwnerDestroy(skin);
  targets.clear();
  TargetInstance* other = target(fake::addObject("Other", 3));
  ASSERT_EQ(other->slot, 0);
  pass(c, kMoved);
  EXPECT_EQ(c->binding.targetSlot, -1);
  for (uint32_t t = 0; t < 3; ++t) EXPECT_FALSE(written(other->slot, t));
}

TEST_F(ControlPass, ATargetThatClaimedAgainIsFoundAgainAtTheNextPass) {
  // Takes slot 0, which pushes Skin to slot 1 and leaves a lower slot to be freed later.
  TargetInstance* filler = target(fake::addObject("Filler", 1));
  TargetInstance* skin = target(files.object("Skin", rig::line(3)));
  ControlInstance* c = control(files.object("Arm", rig::line(3)), "Skin");
  pend(c);
  pass(c, kMoved);
  ASSERT_EQ(c->binding.targetSlot, 1);
  slotOwnerDestroy(filler);
  // Only the filler, the first entry, goes; Skin's instance remains owned by the fixture.
  targets.erase(targets.begin());
  targetLoad(skin, nullptr);  // a scene load: Skin's TorviPoints now holds slot 0
  ASSERT_EQ(skin->slot, 0);
  // The control still remembers slot 1, which Skin has left. New positions show that the store
  // reaches slot 0 in this pass.
  pass(c, {{20, 0, 0}, {21, 0, 0}, {22, 0, 0}});
  EXPECT_EQ(c->binding.state, BindState::kBound);
  EXPECT_EQ(c->binding.targetSlot, 0);
  EXPECT_EQ(stored(0, 1), (Point3{21, 0, 0}));
}

TEST_F(ControlPass, AMorphSlotThatChangedOwnerIsNotBlendedTowards) {
  TargetInstance* skin = target(files.object("Skin", rig::line(2)));
  HostItemId arm = files.object("Arm", rig::line(2));
  MorphInstance* shape = morph(files.object("Shape", rig::line(2)));
  morphPass(shape, {{0, 4, 0}, {1, 4, 0}});
  morphPass(shape, {{0, 4, 0}, {1, 4, 0}});
  ControlInstance* c = control(arm, "Skin", "Shape");
  pend(c);
  fake::object(arm).rotation[2] = kDefaultAngleAtFull;
  pass(c, {{0, 0, 0}, {1, 0, 0}});
  ASSERT_EQ(stored(skin->slot, 1), (Point3{1, 4, 0}));
  targetPass(skin);
  // Saved here because the instance is gone before the number is compared.
  const int shapeSlot = shape->slot;

  // Shape's TorviMorph goes away; another morph object claims its slot and records elsewhere.
  slotOwnerDestroy(shape);
  morphs.clear();
  MorphInstance* intruder = morph(fake::addObject("Intruder", 2));
  morphPass(intruder, {{50, 50, 50}, {50, 50, 50}});
  morphPass(intruder, {{50, 50, 50}, {50, 50, 50}});
  // Makes sure the number really is reused. At full morph, blending by number alone would then
  // store (50, 50, 50).
  ASSERT_EQ(intruder->slot, shapeSlot);
  pass(c, {{0, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(stored(skin->slot, 1), (Point3{1, 0, 0}));
  EXPECT_EQ(c->binding.morphSlot, -1);
  EXPECT_EQ(c->binding.state, BindState::kBound) << "the rebinding itself succeeds";
}

TEST_F(ControlPass, TheBindingChecksTheSlotsOncePerPassOnly) {
  TargetInstance* skin = target(files.object("Skin", rig::line(3)));
  ControlInstance* c = control(files.object("Arm", rig::line(3)), "Skin");
  pend(c);
  pass(c, kMoved);
  // A bound, current instance reads no object file in later passes: the target's file may go.
  std::filesystem::remove(fake::object(skin->item).file);
  targetPass(skin);
  pass(c, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  EXPECT_EQ(c->binding.state, BindState::kBound);
  EXPECT_EQ(stored(skin->slot, 2), (Point3{3, 3, 3}));
}

TEST_F(ControlPass, ControlObjectsBeyond65535PointsAreServedWithoutWrapping) {
  // More than 16 bits can index: an index cut to 16 bits would turn 65536 into 0.
  const int n = 70000;
  std::vector<rig::Point> points;
  for (int i = 0; i < n; ++i) points.push_back({float(i), float(i % 7), 0});
  TargetInstance* skin = target(files.object("Skin", points));
  // Reversing pairs control point i with target point n - 1 - i, so a map that merely repeats the
  // index would fail.
  std::vector<rig::Point> reversed(points.rbegin(), points.rend());
  ControlInstance* c = control(files.object("Arm", reversed), "Skin");
  pend(c);
  std::vector<Point3> host;
  // The x coordinate carries the control point's number, so a stored position tells which point
  // drove it: target point 65536 must hold 69999 - 65536 = 4463.
  for (int i = 0; i < n; ++i) host.push_back({double(i), 0, 0});
  pass(c, host);
  ASSERT_EQ(c->binding.state, BindState::kBound);
  EXPECT_EQ(c->pass.pointIndex, uint32_t(n));
  EXPECT_EQ(stored(skin->slot, 0), (Point3{n - 1, 0, 0}));
  EXPECT_EQ(stored(skin->slot, n - 1), (Point3{0, 0, 0}));
  EXPECT_EQ(stored(skin->slot, 65536), (Point3{n - 1 - 65536, 0, 0}));
  EXPECT_EQ(slotVisits(fake::slot(skin->slot), 65536), 1);
}

TEST_F(ControlPass, LoadedSettingsBindByNameAtTheNextPass) {
  TargetInstance* skin = target(files.object("Skin", rig::line(2)));
  // Starts with no target name, so that Skin can only come from the loaded lines.
  ControlInstance* c = control(files.object("Arm", rig::line(2)), "none");
  struct Lines {
    std::vector<std::string> lines;
    size_t next = 0;
  } scene{{"Skin", "none", "2", "0.000000", "1.570955", "1.000000"}};
  // Stands in for the host's reader: each call hands out one line and returns its length, and -1
  // follows the last one. The lambda captures nothing, as a plain function pointer requires, and
  // keeps its place through the handle.
  HostLoadState state{nullptr, &scene, [](void* handle, char* buffer, int length) {
                        auto* s = static_cast<Lines*>(handle);
                        if (s->next == s->lines.size()) return -1;
                        std::snprintf(buffer, size_t(length), "%s", s->lines[s->next++].c_str());
                        return int(std::strlen(buffer));
                      }};
  controlLoad(c, &state);
  // There is no pend() before this; the load itself has to leave the instance pending.
  pass(c, {{4, 4, 4}, {5, 5, 5}});
  EXPECT_EQ(c->binding.state, BindState::kBound);
  EXPECT_EQ(stored(skin->slot, 1), (Point3{5, 5, 5}));
}

}  // namespace
