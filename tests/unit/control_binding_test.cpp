// Binding a control to its target and morph by name: every stop of the binding and what it
// leaves behind, duplicate names, rebinding, and a failed allocation at each allocation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/memory_testing.h"
#include "control_rig.h"
#include "objfile/objfile.h"

namespace {

using rig::Point;
// The map entry of a control point for which no equal target point was found.
constexpr uint32_t kU = kUnmatched;

// Controls made through control() are destroyed in TearDown, but targets and morphs are not: a
// test that makes one must hand it to slotOwnerDestroy before it ends, or the block count no
// longer comes back to where it started.
struct ControlBinding : ::testing::Test {
  void SetUp() override {
    fake::reset();
    liveBefore = memoryLiveBlocks();
  }
  void TearDown() override {
    // Zero disarms a planned allocation failure, so one left armed cannot hit the cleanup or the
    // next test.
    memoryFailAt(0);
    // The controls go before the host is reset, and the blocks are counted last, when both have
    // let go of their memory.
    for (ControlInstance* c : controls) controlDestroy(c);
    fake::reset();
    EXPECT_EQ(memoryLiveBlocks(), liveBefore);
  }

  // Puts the new control in the list for TearDown. A test that destroys one itself must take it
  // out of the list first, or it is destroyed twice.
  ControlInstance* control(HostItemId item, const char* target, const char* morph = "none") {
    controls.push_back(rig::control(item, target, morph));
    return controls.back();
  }
  // A control that looks bound before: map {9, 9} over two points, as an earlier binding left it.
  ControlInstance* previouslyBound(HostItemId item, const char* target, BindState bindState) {
    // The map comes from memoryAllocate because the instance owns it from here on: it counts as a
    // live block and goes when the control is rebound or destroyed.
    ControlInstance* c = control(item, target);
    c->binding.pointCount = 2;
    c->binding.pointMap = static_cast<uint32_t*>(memoryAllocate(2, sizeof(uint32_t)));
    // No target bound to such a control has more than five points, so a 9 can only be an entry
    // that the binding left alone.
    c->binding.pointMap[0] = c->binding.pointMap[1] = 9;
    c->binding.state = bindState;
    return c;
  }

  rig::Files files;
  std::vector<ControlInstance*> controls;
  long liveBefore = 0;
};

// Names compare in full and by case, so "skin", "Ski" and "Skin " are no match for "Skin". Of two
// objects called "Twin", the one added first is returned.
TEST_F(ControlBinding, FindObjectByNameTakesTheFirstExactMatch) {
  HostItemId a = fake::addObject("Skin", 1);
  fake::addObject("skin", 1);
  HostItemId twin = fake::addObject("Twin", 1);
  fake::addObject("Twin", 1);
  EXPECT_EQ(findObjectByName("Skin"), a);
  EXPECT_EQ(findObjectByName("Twin"), twin);
  EXPECT_EQ(findObjectByName("Ski"), nullptr);
  EXPECT_EQ(findObjectByName("Skin "), nullptr);
  EXPECT_EQ(findObjectByName("none"), nullptr);
  HostItemId none = fake::addObject("none", 1);
  EXPECT_EQ(findObjectByName("none"), none);  // an object may really carry that name
}

// The map is indexed by control point and holds target indices: control points at x 3, 1 and 0
// give {3, 1, 0}.
TEST_F(ControlBinding, BindsEveryControlPointToTheEqualTargetPoint) {
  HostItemId skin = files.object("Skin", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  TargetInstance* target = rig::target(skin);
  // The -0.0f has to match the target's 0, so coordinates are equal by value and not by their
  // bits.
  HostItemId arm = files.object("Arm", {{3, 0, 0}, {1, 0, 0}, {-0.0f, 0, 0}});
  ControlInstance* c = control(arm, "Skin");
  bindControl(c);
  EXPECT_EQ(c->binding.state, BindState::kBound);
  EXPECT_EQ(c->binding.targetItem, skin);
  EXPECT_EQ(c->binding.targetSlot, 0);
  // The claim count is stored beside the slot number, since the number alone looks the same after
  // the slot has passed to another owner.
  EXPECT_EQ(c->binding.targetClaim, fake::slot(0).claimCount);
  EXPECT_EQ(c->binding.pointCount, 3);
  EXPECT_EQ(rig::pointMap(c), (std::vector<uint32_t>{3, 1, 0}));
  // No object is called "none", so the morph half stays empty, and the control is bound all the
  // same.
  EXPECT_EQ(c->binding.morphItem, nullptr);
  EXPECT_EQ(c->binding.morphSlot, -1);
  slotOwnerDestroy(target);
}

// The target is written as LWOB and the control in the writer's default form. Their coordinates
// must still compare equal, so the control's two points, the target's third and first, map to {2,
// 0}.
TEST_F(ControlBinding, OlderAndNewerObjectFormsBindAlike) {
  const std::vector<Point> points = {{0.5f, 1, 2}, {3, 4, 5}, {6, 7, 8.25f}};
  HostItemId skin =
      fake::addObject("Skin", 3, files.write("skin.lwo", points, objwriter::Form::kLwob));
  TargetInstance* target = rig::target(skin);
  HostItemId arm = fake::addObject("Arm", 2, files.write("arm.lwo", {points[2], points[0]}));
  ControlInstance* c = control(arm, "Skin");
  bindControl(c);
  EXPECT_EQ(c->binding.state, BindState::kBound);
  EXPECT_EQ(rig::pointMap(c), (std::vector<uint32_t>{2, 0}));
  slotOwnerDestroy(target);
}

// Target points 1 and 2 coincide. The map must hold 1, so that the result does not hang on the
// order in which the search meets equal points.
TEST_F(ControlBinding, TwoEqualTargetPointsGiveTheLowerIndex) {
  TargetInstance* target = rig::target(files.object("Skin", {{5, 5, 5}, {1, 1, 1}, {1, 1, 1}}));
  ControlInstance* c = control(files.object("Arm", {{1, 1, 1}}), "Skin");
  bindControl(c);
  EXPECT_EQ(rig::pointMap(c), (std::vector<uint32_t>{1}));
  slotOwnerDestroy(target);
}

TEST_F(ControlBinding, NoObjectWithTheTargetNameChangesNothing) {
  files.object("Skin", rig::line(3));
  ControlInstance* c =
      previouslyBound(files.object("Arm", rig::line(2)), "Ghost", BindState::kPending);
  // The 7 and 8 are markers: a lookup that ran and failed would replace them, with -1 in the case
  // of an object without a slot.
  c->binding.targetSlot = 7;
  c->binding.morphSlot = 8;
  // An object with this name does exist, so a morphItem that stays null shows that the binding
  // stops at the missing target, before it looks for the morph.
  copyName(c->settings.morphName, "Skin");
  bindControl(c);
  EXPECT_EQ(c->binding.targetItem, nullptr);
  EXPECT_EQ(c->binding.targetSlot, 7);
  EXPECT_EQ(c->binding.morphItem, nullptr);
  EXPECT_EQ(c->binding.morphSlot, 8);
  EXPECT_EQ(c->binding.state, BindState::kPending);
  EXPECT_EQ(rig::pointMap(c), (std::vector<uint32_t>{9, 9}));
}

// The target object exists but nobody claimed a slot for it, so the marker 7 becomes -1. The morph
// is still resolved, item and slot, before the binding stops; the state, the count and the old map
// stay.
TEST_F(ControlBinding, TargetWithoutSlotStopsAfterResolvingItemsAndMorph) {
  HostItemId skin = files.object("Skin", rig::line(3));
  HostItemId shape = files.object("Shape", rig::line(2));
  MorphInstance* morph = rig::morph(shape);
  morph->pointCount = 2;
  registryRegister(morph);
  ControlInstance* c =
      previouslyBound(files.object("Arm", rig::line(2)), "Skin", BindState::kUnbound);
  copyName(c->settings.morphName, "Shape");
  c->binding.targetSlot = 7;
  bindControl(c);
  EXPECT_EQ(c->binding.targetItem, skin);
  EXPECT_EQ(c->binding.targetSlot, -1);
  EXPECT_EQ(c->binding.morphItem, shape);
  EXPECT_EQ(c->binding.morphSlot, morph->slot);
  EXPECT_EQ(c->binding.state, BindState::kUnbound);
  EXPECT_EQ(c->binding.pointCount, 2);
  EXPECT_EQ(rig::pointMap(c), (std::vector<uint32_t>{9, 9}));
  slotOwnerDestroy(morph);
}

// Stops before the PointMap is touched: the target's points cannot be had.
struct EarlyStop {
  const char* what;
  long failAt;         // allocation to fail (1 the array, 2 the index), or 0
  bool missingFile;    // the target's file is not there
  int reportedPoints;  // the host's point count of the target (the file holds 4)
  bool garbageFile;    // the target's file holds no point list
};

// Each case runs from all three states, and the state afterwards must be the one before: a control
// that was bound still says so after a failed rebinding.
TEST_F(ControlBinding, StopsBeforeThePointMapLeaveItAndThePointCountAlone) {
  const EarlyStop cases[] = {
      {"no memory for the target's points", 1, false, 4, false},
      {"no memory for the index", 2, false, 4, false},
      {"target file missing", 0, true, 4, false},
      {"host reports more points than the file holds", 0, false, 5, false},
      {"host reports fewer points than the file holds", 0, false, 3, false},
      {"target file without a point list", 0, false, 4, true},
  };
  for (const EarlyStop& s : cases) {
    // A fresh host for each case leaves one object called "Skin". The controls of earlier cases
    // stay in the list until TearDown.
    fake::reset();
    HostItemId skin = files.object("Skin", rig::line(4));
    TargetInstance* target = rig::target(skin);
    // The file is changed only after rig::target has claimed the slot, so the slot lookup succeeds
    // and it is the reading of the points that fails. The same goes for the garbage file and the
    // reported count below.
    if (s.missingFile) fake::object(skin).file = files.path("gone.lwo");
    // A whole but empty form: its length of 4 covers just the type LWO2, so no chunk follows and
    // there are no points to read.
    if (s.garbageFile)
      objwriter::writeBytes(fake::object(skin).file,
                            {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'L', 'W', 'O', '2'});
    fake::object(skin).pointCount = s.reportedPoints;
    HostItemId arm = files.object("Arm", rig::line(3));
    for (BindState state : {BindState::kUnbound, BindState::kBound, BindState::kPending}) {
      ControlInstance* c = previouslyBound(arm, "Skin", state);
      // The address is kept so that the check covers the block itself and not just the two 9s in
      // it.
      const uint32_t* map = c->binding.pointMap;
      // Armed after the control and its old map exist, so that allocation 1 is the first one
      // bindControl makes.
      memoryFailAt(s.failAt);
      bindControl(c);
      memoryFailAt(0);
      EXPECT_EQ(c->binding.targetItem, skin) << s.what;
      EXPECT_EQ(c->binding.targetSlot, target->slot) << s.what;
      EXPECT_EQ(c->binding.state, state) << s.what;
      EXPECT_EQ(c->binding.pointCount, 2) << s.what;
      EXPECT_EQ(c->binding.pointMap, map) << s.what;
      EXPECT_EQ(rig::pointMap(c), (std::vector<uint32_t>{9, 9})) << s.what;
    }
    slotOwnerDestroy(target);
  }
}

// The third allocation is the map itself, after the point array and the index. By then the old map
// is gone and the count is already the new 3, while the state still reads kBound: the state alone
// does not prove that there is a map, so pointMap has to be tested too.
TEST_F(ControlBinding, NoMemoryForThePointMapLeavesNone) {
  TargetInstance* target = rig::target(files.object("Skin", rig::line(4)));
  ControlInstance* c =
      previouslyBound(files.object("Arm", rig::line(3)), "Skin", BindState::kBound);
  memoryFailAt(3);
  bindControl(c);
  EXPECT_EQ(c->binding.pointCount, 3);
  EXPECT_EQ(c->binding.pointMap, nullptr);
  EXPECT_EQ(c->binding.state, BindState::kBound);
  slotOwnerDestroy(target);
}

// The count of 3 comes from the host, as the control's file cannot be read. The old two-entry map
// has already been replaced by then, so what remains is a new map with each entry unmatched, and
// the state is not raised to kBound.
TEST_F(ControlBinding, MissingControlFileGivesAMapOfUnmatchedEntries) {
  TargetInstance* target = rig::target(files.object("Skin", rig::line(4)));
  HostItemId arm = files.object("Arm", rig::line(3));
  fake::object(arm).file = files.path("gone.lwo");
  ControlInstance* c = previouslyBound(arm, "Skin", BindState::kPending);
  bindControl(c);
  EXPECT_EQ(c->binding.pointCount, 3);
  EXPECT_EQ(rig::pointMap(c), (std::vector<uint32_t>{kU, kU, kU}));
  EXPECT_EQ(c->binding.state, BindState::kPending);
  slotOwnerDestroy(target);
}

// The middle point shares x and y with target point 2 but differs in z, so it has no match. The
// search goes on after it: the third point still finds target point 0.
TEST_F(ControlBinding, APointWithoutEqualTargetPointKeepsTheFoundEntriesButDoesNotBind) {
  TargetInstance* target = rig::target(files.object("Skin", rig::line(4)));
  ControlInstance* c = control(files.object("Arm", {{2, 0, 0}, {2, 0, 0.5f}, {0, 0, 0}}), "Skin");
  bindControl(c);
  EXPECT_EQ(c->binding.state, BindState::kUnbound);
  EXPECT_EQ(rig::pointMap(c), (std::vector<uint32_t>{2, kU, 0}));
  slotOwnerDestroy(target);
}

TEST_F(ControlBinding, OnlyThePointsOfTheTargetsSlotAreSearched) {
  // The target's slot was claimed for 2 points; its file has since grown to 4.
  HostItemId skin = files.object("Skin", rig::line(4));
  // The host reports 2 just while the slot is claimed. The count goes back to 4 before binding,
  // because a count that differs from the file's would stop the binding early. The point at x 3 is
  // then in the file but beyond the slot's two points, so it stays unmatched.
  fake::object(skin).pointCount = 2;
  TargetInstance* target = rig::target(skin);
  fake::object(skin).pointCount = 4;
  ControlInstance* c = control(files.object("Arm", {{1, 0, 0}, {3, 0, 0}}), "Skin");
  bindControl(c);
  EXPECT_EQ(c->binding.state, BindState::kUnbound);
  EXPECT_EQ(rig::pointMap(c), (std::vector<uint32_t>{1, kU}));
  slotOwnerDestroy(target);
}

// The two lookups treat a shared name differently: the item is the first object, the slot the
// highest one. Swapping the order of the claims changes which object owns slot 1, but neither the
// result of the lookups nor the map, which follows the first object's points.
TEST_F(ControlBinding, DuplicateNamesTakeTheFirstObjectAndTheLastSlot) {
  for (bool firstClaimsFirst : {true, false}) {
    fake::reset();
    HostItemId first = files.object("Skin", rig::line(4));
    HostItemId second = files.object("Skin", rig::line(6, 1.0f));
    TargetInstance* a = rig::target(firstClaimsFirst ? first : second);
    TargetInstance* b = rig::target(firstClaimsFirst ? second : first);
    // The control's points lie on the first object's rest points.
    ControlInstance* c = control(files.object("Arm", {{3, 0, 0}, {0, 0, 0}}), "Skin");
    bindControl(c);
    EXPECT_EQ(c->binding.targetItem, first);
    EXPECT_EQ(c->binding.targetSlot, 1) << "the higher slot of that name";
    EXPECT_EQ(c->binding.state, BindState::kBound);
    EXPECT_EQ(rig::pointMap(c), (std::vector<uint32_t>{3, 0}));
    slotOwnerDestroy(a);
    slotOwnerDestroy(b);
  }
}

// A partial match does not raise the state to kBound, but it does not take it back either. Against
// "Body", the control point at x 0 has no equal and the one at x 1 is target point 1, so the map
// becomes {unmatched, 1} under a state that is still kBound.
TEST_F(ControlBinding, RebindingABoundInstanceToAPartialMatchKeepsItBound) {
  TargetInstance* skin = rig::target(files.object("Skin", rig::line(3)));
  HostItemId body = files.object("Body", {{5, 0, 0}, {1, 0, 0}});
  TargetInstance* bodyTarget = rig::target(body);
  ControlInstance* c = control(files.object("Arm", {{0, 0, 0}, {1, 0, 0}}), "Skin");
  bindControl(c);
  ASSERT_EQ(c->binding.state, BindState::kBound);
  EXPECT_EQ(rig::pointMap(c), (std::vector<uint32_t>{0, 1}));

  // The panel picks another target: it sets the item and the name, then binds.
  c->binding.targetItem = body;
  copyName(c->settings.targetName, "Body");
  bindControl(c);
  EXPECT_EQ(c->binding.state, BindState::kBound);
  EXPECT_EQ(c->binding.targetSlot, bodyTarget->slot);
  EXPECT_EQ(rig::pointMap(c), (std::vector<uint32_t>{kU, 1}));
  slotOwnerDestroy(skin);
  slotOwnerDestroy(bodyTarget);
}

TEST_F(ControlBinding, AResolvedTargetItemIsKeptAndItsSlotLookedUpAfresh) {
  HostItemId skin = files.object("Skin", rig::line(3));
  // Takes slot 0, so that the target gets slot 1 and has somewhere to move to.
  TargetInstance* filler = rig::target(files.object("Filler", rig::line(1)));
  TargetInstance* target = rig::target(skin);
  ControlInstance* c = control(files.object("Arm", rig::line(2)), "Skin");
  bindControl(c);
  EXPECT_EQ(c->binding.targetSlot, 1);
  slotOwnerDestroy(filler);
  targetLoad(target, nullptr);  // claims the lowest free slot again
  // Had the target not moved, the second binding would prove nothing.
  ASSERT_EQ(target->slot, 0);
  bindControl(c);
  EXPECT_EQ(c->binding.targetItem, skin);
  EXPECT_EQ(c->binding.targetSlot, 0);
  // Slot 0 was claimed by the filler before the target, so the claim count has to be read again
  // along with the slot.
  EXPECT_EQ(c->binding.targetClaim, fake::slot(0).claimCount);
  slotOwnerDestroy(target);
}

// The two ways of having no morph leave different traces: with no object of that name the slot
// number is not touched, while an object without a slot sets it to -1. Neither keeps the control
// from being bound.
TEST_F(ControlBinding, MorphIsOptional) {
  TargetInstance* target = rig::target(files.object("Skin", rig::line(3)));
  HostItemId arm = files.object("Arm", rig::line(2));

  // A morph name no object bears leaves the morph slot as it was.
  ControlInstance* unnamed = control(arm, "Skin", "none");
  unnamed->binding.morphSlot = 7;
  bindControl(unnamed);
  EXPECT_EQ(unnamed->binding.state, BindState::kBound);
  EXPECT_EQ(unnamed->binding.morphItem, nullptr);
  EXPECT_EQ(unnamed->binding.morphSlot, 7);

  // A morph object without TorviMorph: found, but with no slot.
  HostItemId plain = files.object("Plain", rig::line(2));
  ControlInstance* noSlot = control(arm, "Skin", "Plain");
  noSlot->binding.morphSlot = 7;
  bindControl(noSlot);
  EXPECT_EQ(noSlot->binding.state, BindState::kBound);
  EXPECT_EQ(noSlot->binding.morphItem, plain);
  EXPECT_EQ(noSlot->binding.morphSlot, -1);

  // A morph object that records into a slot.
  HostItemId shape = files.object("Shape", rig::line(2));
  MorphInstance* morph = rig::morph(shape);
  morph->pointCount = 2;
  registryRegister(morph);
  ControlInstance* withMorph = control(arm, "Skin", "Shape");
  bindControl(withMorph);
  EXPECT_EQ(withMorph->binding.morphItem, shape);
  EXPECT_EQ(withMorph->binding.morphSlot, morph->slot);
  EXPECT_EQ(withMorph->binding.morphClaim, fake::slot(morph->slot).claimCount);
  slotOwnerDestroy(morph);
  slotOwnerDestroy(target);
}

// The registry finds the target by the first 79 characters of its name, but the host object still
// bears all 90. The shortened name in the control's settings therefore equals no object's name,
// and the binding stops without a target item.
TEST_F(ControlBinding, ANameLongerThan79CharactersIsNotFoundAgain) {
  const std::string longName(90, 's');
  TargetInstance* target = rig::target(files.object(longName, rig::line(3)));
  ASSERT_EQ(registryFind(longName.substr(0, 79).c_str()), target->slot);
  ControlInstance* c = control(files.object("Arm", rig::line(2)), longName.c_str());
  bindControl(c);
  EXPECT_EQ(c->binding.targetItem, nullptr);
  EXPECT_EQ(c->binding.state, BindState::kUnbound);
  slotOwnerDestroy(target);
}

TEST_F(ControlBinding, EveryFailedAllocationLeavesAConsistentInstanceAndNoLeak) {
  TargetInstance* target = rig::target(files.object("Skin", rig::line(5)));
  HostItemId arm = files.object("Arm", rig::line(4));
  bool bound = false;
  // With n at 1 or 2 the old map survives with its count of 2; with 3 there is no map and the
  // count is already 4. The first n beyond the allocations bindControl makes lets it finish, which
  // ends the loop. The limit of 20 stops a binding that never succeeds, and the check after the
  // loop reports it.
  for (long n = 1; !bound && n < 20; ++n) {
    // Counted before the control is made, so the comparison below covers the instance as well as
    // its map.
    const long live = memoryLiveBlocks();
    ControlInstance* c = previouslyBound(arm, "Skin", BindState::kPending);
    memoryFailAt(n);
    bindControl(c);
    memoryFailAt(0);
    bound = c->binding.state == BindState::kBound;
    if (bound) {
      EXPECT_EQ(rig::pointMap(c), (std::vector<uint32_t>{0, 1, 2, 3}));
    } else if (c->binding.pointMap) {
      EXPECT_EQ(c->binding.pointCount, 2) << "failed allocation " << n;
    } else {
      EXPECT_EQ(c->binding.pointCount, 4) << "failed allocation " << n;
    }
    // Taken off the list first, because TearDown would otherwise destroy it again.
    controls.pop_back();
    controlDestroy(c);
    EXPECT_EQ(memoryLiveBlocks(), live) << "failed allocation " << n;
  }
  EXPECT_TRUE(bound);
  slotOwnerDestroy(target);
}

}  // namespace
