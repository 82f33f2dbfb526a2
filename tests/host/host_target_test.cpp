// TorviPoints as the host runs it: passes over a target, with and without positions stored by a
// control, handlers chained on one object, and the 50 registry slots seen through the warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "hostsim/hostsim.h"

namespace {

using hostfixture::controlLines;
using hostfixture::objectWithFile;
using hostfixture::plus;
using hostsim::Host;
using hostsim::InstanceId;
using hostsim::Vec3;

const std::vector<Vec3> kTriangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
const char* const kFull = "Max Torvi Objects Exceeded";

const Host::ObjectFrame& frameOf(const std::vector<Host::ObjectFrame>& frames, HostItemId item) {
  for (const auto& frame : frames)
    if (frame.object == item) return frame;
  throw std::runtime_error("object not in the frame");
}

class TargetPass : public ::testing::Test {
 protected:
  TargetPass() : module_(hostsim::defaultModulePath()), host_(module_) {}

  // A target and a control object of the same rest points; the control is carried away from
  // them, so what the target shows tells the host's positions from the stored ones.
  void buildRig() {
    hostsim::Object target = objectWithFile("Target", kTriangle);
    hostfixture::setPose(target, {0, 0, -4}, {0.25, 0, 0});
    targetItem_ = host_.addObject(target);
    hostsim::Object control = objectWithFile("Control", kTriangle);
    hostfixture::setPose(control, {10, 20, 30}, {0, 0, 0});
    controlItem_ = host_.addObject(control);
    target_ = host_.apply(targetItem_, "TorviPoints");
    control_ = host_.applyLoaded(controlItem_, "TorviControl", controlLines("Target"));
    host_.setOrder({controlItem_, targetItem_});
  }

  std::vector<Vec3> controlWorld() const {
    std::vector<Vec3> world;
    for (const Vec3& rest : kTriangle) world.push_back(plus(rest, {10, 20, 30}));
    return world;
  }

  hostsim::Module module_;
  Host host_;
  HostItemId targetItem_ = nullptr, controlItem_ = nullptr;
  InstanceId target_ = -1, control_ = -1;
};

TEST_F(TargetPass, PointsNothingStoredKeepTheHostPositions) {
  hostsim::Object target = objectWithFile("Target", kTriangle);
  hostfixture::setPose(target, {3, -2, 1}, {0.5, 0.25, -0.75});
  const HostItemId item = host_.addObject(target);
  host_.apply(item, "TorviPoints");
  for (int frame = 0; frame < 3; ++frame) {
    const auto frames = host_.runFrame(frame, frame / 30.0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0].host[1], kTriangle[1]);  // the pose moved it: the host gave a position
    EXPECT_EQ(frames[0].final, frames[0].host) << frame;
  }
  EXPECT_TRUE(host_.messages().empty());
}

TEST_F(TargetPass, TargetShowsWhatTheControlStored) {
  buildRig();
  const auto frames = host_.runFrame(0, 0.0);
  // The control never moves its own points.
  EXPECT_EQ(frameOf(frames, controlItem_).final, controlWorld());
  EXPECT_EQ(frameOf(frames, targetItem_).final, controlWorld());
  EXPECT_NE(frameOf(frames, targetItem_).host, controlWorld());
  EXPECT_TRUE(host_.messages().empty());
}

TEST_F(TargetPass, AnEvaluateAfterTheLastPointChangesNothing) {
  buildRig();
  host_.runFrame(0, 0.0);
  hostsim::Instance& target = host_.instance(target_);
  HostDisplacementAccess access{{0, 0, 0}, {-7, -8, -9}};
  target.ops.evaluate(target.data, &access);
  EXPECT_EQ(access.position[0], -7);
  EXPECT_EQ(access.position[1], -8);
  EXPECT_EQ(access.position[2], -9);
  // After newTime the same call stands for point 0 again and gets its stored position.
  EXPECT_EQ(target.ops.newTime(target.data, targetItem_, 1, 0.0), 0);
  target.ops.evaluate(target.data, &access);
  EXPECT_EQ(access.position[0], 10);
  EXPECT_EQ(access.position[1], 20);
  EXPECT_EQ(access.position[2], 30);
}

TEST_F(TargetPass, NewTimeInsideAPassRestartsAtPointZero) {
  buildRig();
  host_.runFrame(0, 0.0);
  hostsim::Instance& target = host_.instance(target_);
  target.ops.newTime(target.data, targetItem_, 1, 0.0);
  HostDisplacementAccess access{};
  target.ops.evaluate(target.data, &access);
  target.ops.evaluate(target.data, &access);
  EXPECT_EQ(access.position[0], 11);  // point 1
  target.ops.newTime(target.data, targetItem_, 1, 0.0);
  target.ops.evaluate(target.data, &access);
  EXPECT_EQ(access.position[0], 10);  // point 0 again
  EXPECT_EQ(access.position[1], 20);
}

TEST_F(TargetPass, ATargetEvaluatedFirstShowsThePreviousFrame) {
  buildRig();
  // The control moves one unit along x per second.
  host_.object(controlItem_).motion = hostsim::Motion{};
  host_.object(controlItem_).motion.channels[hostsim::kPositionX] = hostfixture::ramp(0, 1);
  host_.setOrder({targetItem_, controlItem_});
  auto frames = host_.runFrame(0, 0.0);
  EXPECT_EQ(frameOf(frames, targetItem_).final, frameOf(frames, targetItem_).host);
  frames = host_.runFrame(1, 1.0);
  EXPECT_EQ(frameOf(frames, targetItem_).final, kTriangle);  // the control's time-0 positions
  frames = host_.runFrame(2, 2.0);
  std::vector<Vec3> atOne;
  for (const Vec3& rest : kTriangle) atOne.push_back(plus(rest, {1, 0, 0}));
  EXPECT_EQ(frameOf(frames, targetItem_).final, atOne);
}

TEST_F(TargetPass, HandlersOnOneObjectAreChained) {
  buildRig();
  // The target is itself a control of a second target: its control sees what its TorviPoints
  // made of its points, not the host's positions.
  hostsim::Object second = objectWithFile("Second", kTriangle);
  const HostItemId secondItem = host_.addObject(second);
  host_.apply(secondItem, "TorviPoints");
  host_.applyLoaded(targetItem_, "TorviControl", controlLines("Second"));
  host_.setOrder({controlItem_, targetItem_, secondItem});
  const auto frames = host_.runFrame(0, 0.0);
  EXPECT_EQ(frameOf(frames, targetItem_).final, controlWorld());
  EXPECT_EQ(frameOf(frames, secondItem).final, controlWorld());
}

TEST_F(TargetPass, ObjectsOutsideTheOrderAreNotEvaluated) {
  buildRig();
  host_.setOrder({targetItem_});
  auto frames = host_.runFrame(0, 0.0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].final, frames[0].host);  // the control never ran
  EXPECT_THROW(host_.setOrder({nullptr}), std::out_of_range);
}

// ---- registry slots ----

class TargetSlots : public ::testing::Test {
 protected:
  TargetSlots() : module_(hostsim::defaultModulePath()), host_(module_) {}

  HostItemId addObject(const std::string& name, int points = 3) {
    hostsim::Object object;
    object.name = name;
    object.restPoints.assign(static_cast<size_t>(points), Vec3{1, 2, 3});
    return host_.addObject(object);
  }

  // n targets, each on its own object.
  std::vector<InstanceId> fill(int n) {
    std::vector<InstanceId> ids;
    for (int i = 0; i < n; ++i)
      ids.push_back(host_.apply(addObject("Target" + std::to_string(i)), "TorviPoints"));
    return ids;
  }

  int warnings() const {
    int count = 0;
    for (const auto& message : host_.messages()) {
      EXPECT_EQ(message.kind, "warning");
      EXPECT_EQ(message.line1, kFull);
      EXPECT_FALSE(message.line2.has_value());
      ++count;
    }
    return count;
  }

  hostsim::Module module_;
  Host host_;
};

TEST_F(TargetSlots, FiftyTargetsTakeEverySlotAndTheNextIsWarnedOnce) {
  fill(50);
  EXPECT_EQ(warnings(), 0);
  const InstanceId extra = host_.apply(addObject("Extra"), "TorviPoints");
  ASSERT_EQ(host_.messages().size(), 1u);
  EXPECT_EQ(warnings(), 1);
  // The instance stays alive; without a slot its points keep the host's positions.
  const auto frames = host_.runFrame(0, 0.0);
  EXPECT_EQ(frames.back().final, frames.back().host);
  EXPECT_EQ(warnings(), 1);  // no warning from the pass
  // Destroying it releases nothing: the table is still full.
  host_.destroy(extra);
  host_.apply(addObject("Another"), "TorviPoints");
  EXPECT_EQ(warnings(), 2);
}

TEST_F(TargetSlots, DestroyFreesTheSlotForTheNextTarget) {
  const auto ids = fill(50);
  host_.destroy(ids[17]);
  host_.apply(addObject("Replacement"), "TorviPoints");
  EXPECT_EQ(warnings(), 0);
  host_.apply(addObject("OneTooMany"), "TorviPoints");
  EXPECT_EQ(warnings(), 1);
}

TEST_F(TargetSlots, LoadReleasesAndClaimsAgain) {
  const auto ids = fill(50);
  // A full table: a target that holds a slot gets one back on load, without a warning.
  EXPECT_EQ(host_.load(ids[3], {}), 0);
  EXPECT_EQ(warnings(), 0);
  const InstanceId late = host_.apply(addObject("Late"), "TorviPoints");
  EXPECT_EQ(warnings(), 1);
  // Once a slot is free, loading the slotless target claims it.
  host_.destroy(ids[40]);
  EXPECT_EQ(host_.load(late, {}), 0);
  EXPECT_EQ(warnings(), 1);
  host_.apply(addObject("Later"), "TorviPoints");
  EXPECT_EQ(warnings(), 2);
}

TEST_F(TargetSlots, LoadWithTheTableFullWarnsForTheSlotlessTarget) {
  fill(50);
  const InstanceId late = host_.apply(addObject("Late"), "TorviPoints");
  EXPECT_EQ(warnings(), 1);
  host_.load(late, {});
  EXPECT_EQ(warnings(), 2);
}

TEST_F(TargetSlots, AnObjectWithoutPointsClaimsNoSlotAndSaysNothing) {
  host_.apply(addObject("Empty", 0), "TorviPoints");
  EXPECT_EQ(warnings(), 0);
  fill(50);  // all fifty slots were still free
  EXPECT_EQ(warnings(), 0);
  host_.apply(addObject("Extra"), "TorviPoints");
  EXPECT_EQ(warnings(), 1);
}

TEST_F(TargetSlots, ACopyHoldsASlotOfItsOwn) {
  fill(48);
  const InstanceId source = host_.apply(addObject("Source"), "TorviPoints");
  const InstanceId copy = host_.copyInstance(source, addObject("Copy"));
  EXPECT_EQ(host_.instance(copy).server, "TorviPoints");
  EXPECT_EQ(warnings(), 0);  // fifty slots held
  // Each releases its own: afterwards exactly two slots are free.
  host_.destroy(source);
  host_.destroy(copy);
  host_.apply(addObject("First"), "TorviPoints");
  host_.apply(addObject("Second"), "TorviPoints");
  EXPECT_EQ(warnings(), 0);
  host_.apply(addObject("Third"), "TorviPoints");
  EXPECT_EQ(warnings(), 1);
}

TEST_F(TargetSlots, DestroyingTheHostFreesEverySlot) {
  {
    Host first(module_);
    for (int i = 0; i < 50; ++i) {
      hostsim::Object object;
      object.name = "First" + std::to_string(i);
      object.restPoints = kTriangle;
      first.apply(first.addObject(object), "TorviPoints");
    }
    EXPECT_TRUE(first.messages().empty());
  }
  fill(50);
  EXPECT_EQ(warnings(), 0);
}

}  // namespace
