// The arithmetic of a control pass: the morph factor from the rotation, the blend towards the
// morph point and the running mean over the control points that meet on one target point.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "control_rig.h"

namespace {

constexpr double kFull = kDefaultAngleAtFull;  // 90 degrees as the panel converts them
// Uses the panel's own conversion constant rather than pi, so that 45 * kDegree is exactly half of
// kFull and the factor can be compared with 0.5 without a tolerance.
constexpr double kDegree = 1 / kPanelRadiansToDegrees;

// Angles are in radians. The expected factor already includes the strength and must be met
// exactly.
struct FactorCase {
  const char* what;
  double atZero, atFull, strength, angle;
  double factor;
};

class MorphFactor : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    arm = fake::addObject("Arm", 1);
    instance = rig::control(arm);
    // The item is set by hand, with no binding, slot or map: a morph item is all that
    // updateMorphFactor needs to work out a factor.
    instance->binding.morphItem = fake::addObject("Shape", 1);
  }
  void TearDown() override {
    controlDestroy(instance);
    fake::reset();
  }
  HostItemId arm = nullptr;
  ControlInstance* instance = nullptr;
};

// The factor is (angle - atZero) / (atFull - atZero), held between 0 and 1 and then multiplied by
// the strength. Half way at strength 0.5 gives 0.5 * 0.5 = 0.25, and since the limit comes before
// the strength, a strength of 2 can give 2. Equal angles leave nothing to divide by: the factor is
// then a step, 1 below the angle and 0 at or above it.
TEST_F(MorphFactor, FollowsTheRotationBetweenTheTwoAnglesInEitherOrder) {
  const FactorCase cases[] = {
      {"defaults at 45 degrees", 0, kFull, 1, 45 * kDegree, 0.5},
      {"defaults at pi/4 radians", 0, kFull, 1, std::numbers::pi / 4,
       (std::numbers::pi / 4) / kFull},
      {"at angleAtZero", 0, kFull, 1, 0, 0},
      {"at angleAtFull", 0, kFull, 1, kFull, 1},
      {"below angleAtZero", 0, kFull, 1, -0.2, 0},
      {"above angleAtFull", 0, kFull, 1, 2.0, 1},
      {"reverse order at 0", kFull, 0, 1, 0, 1},
      {"reverse order at 45 degrees", kFull, 0, 1, 45 * kDegree, 0.5},
      {"reverse order below both", kFull, 0, 1, -0.1, 1},
      {"reverse order above both", kFull, 0, 1, 2.0, 0},
      {"half strength at half way", 0, kFull, 0.5, 45 * kDegree, 0.25},
      {"strength beyond 1 is not limited", 0, kFull, 2, kFull, 2},
      {"negative strength", 0, kFull, -1, 45 * kDegree, -0.5},
      {"equal angles, rotation exactly there", 0.3, 0.3, 1, 0.3, 0},
      {"equal angles, rotation above", 0.3, 0.3, 1, 0.4, 0},
      {"equal angles, rotation below", 0.3, 0.3, 1, 0.2, 1},
      {"equal angles at zero, rotation zero", 0, 0, 1, 0, 0},
      {"equal angles, rotation -0 at +0", 0, 0, 1, -0.0, 0},
  };
  for (const FactorCase& c : cases) {
    instance->settings.angleAtZero = c.atZero;
    instance->settings.angleAtFull = c.atFull;
    instance->settings.maxStrength = c.strength;
    // The axis is not set in this test, so the control reads component 2, the one it has from
    // rig::control.
    fake::object(arm).rotation[2] = c.angle;
    updateMorphFactor(instance);
    EXPECT_EQ(instance->pass.axisAngle, c.angle) << c.what;
    // Equal angles with the rotation exactly there would be 0 / 0 in the plain formula.
    EXPECT_FALSE(std::isnan(instance->pass.morphFactor)) << c.what;
    EXPECT_EQ(instance->pass.morphFactor, c.factor) << c.what;
  }
  // 45 degrees given as exactly pi/4 radians falls just short of half way.
  instance->settings.angleAtZero = 0;
  instance->settings.angleAtFull = kFull;
  instance->settings.maxStrength = 1;
  fake::object(arm).rotation[2] = std::numbers::pi / 4;
  updateMorphFactor(instance);
  EXPECT_LT(instance->pass.morphFactor, 0.5);
}

// An axis outside 0 to 2 reads component 2, so that a stray setting such as -1 or 1 << 30 never
// indexes past the three components.
TEST_F(MorphFactor, TheAxisPicksOneOfTheThreeRotationComponents) {
  fake::object(arm).rotation[0] = 0.1;
  fake::object(arm).rotation[1] = 0.2;
  fake::object(arm).rotation[2] = 0.3;
  const struct {
    int32_t axis;
    double angle;
  } cases[] = {{0, 0.1}, {1, 0.2}, {2, 0.3}, {3, 0.3}, {-1, 0.3}, {1 << 30, 0.3}};
  for (const auto& c : cases) {
    instance->settings.axis = c.axis;
    updateMorphFactor(instance);
    EXPECT_EQ(instance->pass.axisAngle, c.angle) << "axis " << c.axis;
  }
}

// The angle is stored before the morph item is looked at, so it follows the rotation even here.
// The factor is left at its last value, not set to 0.
TEST_F(MorphFactor, WithoutAMorphItemTheFactorKeepsItsValue) {
  instance->binding.morphItem = nullptr;
  instance->pass.morphFactor = 0.7;
  fake::object(arm).rotation[2] = 0.5;
  updateMorphFactor(instance);
  EXPECT_EQ(instance->pass.axisAngle, 0.5);
  EXPECT_EQ(instance->pass.morphFactor, 0.7);
}

// A target slot of `targetPoints`, a morph slot of `morphPoints`, and a control whose map sends
// every control point to target point 0 unless told otherwise.
class BlendPoint : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    registryInit();
    target = owner("Skin", 4);
    morph = owner("Shape", 3);
    instance = rig::control(fake::addObject("Arm", 3));
    instance->binding.targetSlot = target.slot;
    // Nothing fills these three entries: the tests count on memoryAllocate handing out zeroed
    // memory, which sends each control point to target point 0.
    instance->binding.pointMap = static_cast<uint32_t*>(memoryAllocate(3, sizeof(uint32_t)));
    instance->binding.morphItem = morph.item;
    instance->binding.morphSlot = morph.slot;
  }
  void TearDown() override {
    controlDestroy(instance);
    fake::reset();
  }
  // The point count goes in before registering and the claimed slot number comes back in the same
  // struct, so the copy returned holds both.
  SlotOwner owner(const char* name, int points) {
    SlotOwner o{};
    o.item = fake::addObject(name, points);
    o.pointCount = points;
    registryRegister(&o);
    return o;
  }
  void recordMorph(uint32_t point, Position p) {
    fake::slot(morph.slot).points[point].position = p;
    // Without this mark the blend takes the point as not recorded yet and ignores its position.
    fake::slot(morph.slot).points[point].written = 1;
  }
  // The point arithmetic as the pass applies it: point `index`, target point map[index].
  Position blend(uint32_t index, Position p) {
    // A true result means the pass may go on to the mean, even where there was nothing to blend
    // with. False skips the mean and leaves the visit count alone. The result is not stored in the
    // slot here, so a test that meets the same target point again has to store it first.
    if (blendTowardsMorph(*instance, index, &p))
      addToRunningMean(targetSlot(), instance->binding.pointMap[index], &p);
    return p;
  }
  RegistrySlot& targetSlot() { return fake::slot(target.slot); }

  SlotOwner target{}, morph{};
  ControlInstance* instance = nullptr;
};

// At a factor of 0.25, x is 0.25 * 4 + 0.75 * 0 = 1 and z is 0.25 * -4 + 0.75 * 4 = 2. This is the
// first visit, so the mean is the blended point itself.
TEST_F(BlendPoint, PullsTowardsTheMorphPointOfTheSameIndex) {
  recordMorph(1, {4, 8, -4});
  instance->pass.morphFactor = 0.25;
  const Position p = blend(1, {0, 0, 4});
  EXPECT_EQ(p.x, 1);
  EXPECT_EQ(p.y, 2);
  EXPECT_EQ(p.z, 2);
  EXPECT_EQ(slotVisits(targetSlot(), 0), 1);
}

TEST_F(BlendPoint, LeavesThePointWhereThereIsNothingToBlendTowards) {
  struct Case {
    const char* what;
    uint32_t index;
    int32_t morphPoints;  // the morph slot's point count
    bool morphItem;
    int32_t morphSlot;  // -2: the morph's own slot
  } cases[] = {
      {"morph point not recorded yet", 1, 3, true, -2},
      {"control point beyond the morph's points", 2, 2, true, -2},
      {"no morph item", 0, 3, false, -2},
      {"morph object without a slot", 0, 3, true, -1},
  };
  recordMorph(0, {9, 9, 9});
  // Point 2 has a recorded position, so in the second case nothing but the reduced point count can
  // keep it out.
  recordMorph(2, {9, 9, 9});
  // At full strength a blend that should not happen would turn the 1 into 9.
  instance->pass.morphFactor = 1;
  for (const Case& c : cases) {
    fake::slot(morph.slot).pointCount = c.morphPoints;
    instance->binding.morphItem = c.morphItem ? morph.item : nullptr;
    instance->binding.morphSlot = c.morphSlot == -2 ? morph.slot : c.morphSlot;
    // Back to no visits, so that the mean returns the point unchanged and its count must come out
    // as 1.
    slotSetVisits(targetSlot(), 0, 0);
    const Position p = blend(c.index, {1, 2, 3});
    EXPECT_EQ(p.x, 1) << c.what;
    EXPECT_EQ(p.z, 3) << c.what;
    EXPECT_EQ(slotVisits(targetSlot(), 0), 1) << c.what << ": the mean still counts it";
  }
  fake::slot(morph.slot).pointCount = 3;
}

// One visit at 10 is already in the slot. If the mean ran, x would be (10 + 1) / 2 = 5.5 with 2
// visits; instead the point and the count both stay. The binding still names the released slot, so
// it is the blend that has to notice.
TEST_F(BlendPoint, AMorphSlotWithoutPositionsStopsBeforeTheMean) {
  slotSetVisits(targetSlot(), 0, 1);
  targetSlot().points[0].position = {10, 10, 10};
  registryRelease(morph.slot);  // the morph object's TorviMorph gave its slot back
  const Position p = blend(0, {1, 2, 3});
  EXPECT_EQ(p.x, 1);
  EXPECT_EQ(p.y, 2);
  EXPECT_EQ(slotVisits(targetSlot(), 0), 1);
}

// The first visit replaces the 100 left in the slot; after it come (1 * 0 + 3) / 2 = 1.5 and (2 *
// 1.5 + 6) / 3 = 3. Each step reads the mean so far from the slot, which is why it is stored after
// each point.
TEST_F(BlendPoint, ControlPointsMeetingOnOneTargetPointEndAtTheirMean) {
  instance->binding.morphItem = nullptr;
  targetSlot().points[0].position = {100, 100, 100};  // left from an earlier cycle
  const double xs[] = {0, 3, 6};
  const double expected[] = {0, 1.5, 3};
  for (int k = 0; k < 3; ++k) {
    const Position p = blend(uint32_t(k), {xs[k], -xs[k], 1});
    EXPECT_EQ(p.x, expected[k]) << "after control point " << k;
    EXPECT_EQ(p.y, -expected[k]);
    EXPECT_EQ(p.z, 1);
    targetSlot().points[0].position = p;  // as the pass stores it
  }
  EXPECT_EQ(slotVisits(targetSlot(), 0), 3);
}

// The visit count is a single byte. The 256th point is still divided by 256, and only the stored
// count wraps to 0, which makes the next point look like the first and replace the mean.
TEST_F(BlendPoint, TheCountWrapsAfter255AndTheMeanStartsAfresh) {
  instance->binding.morphItem = nullptr;
  slotSetVisits(targetSlot(), 0, 254);
  targetSlot().points[0].position = {2, 2, 2};
  Position p = blend(0, {257, 2, 2});  // the 255th: (254 * 2 + 257) / 255 = 3
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(slotVisits(targetSlot(), 0), 255);
  targetSlot().points[0].position = p;
  p = blend(0, {259, 0, 0});  // the 256th: (255 * 3 + 259) / 256 = 4
  EXPECT_EQ(p.x, 4);
  EXPECT_EQ(slotVisits(targetSlot(), 0), 0);
  targetSlot().points[0].position = p;
  p = blend(0, {-7, 0, 0});  // the 257th overwrites
  EXPECT_EQ(p.x, -7);
  EXPECT_EQ(slotVisits(targetSlot(), 0), 1);
}

// The order shows in the result: averaging first would give (5 + 2) / 2 = 3.5, and blending that
// with 10 gives 6.75 instead of 5.5.
TEST_F(BlendPoint, BlendsFirstThenAverages) {
  recordMorph(0, {10, 0, 0});
  recordMorph(1, {10, 0, 0});
  instance->pass.morphFactor = 0.5;
  instance->binding.pointMap[1] = 0;
  Position first = blend(0, {0, 0, 0});
  EXPECT_EQ(first.x, 5);
  targetSlot().points[0].position = first;
  const Position second = blend(1, {2, 0, 0});  // blended to 6, then (5 + 6) / 2
  EXPECT_EQ(second.x, 5.5);
}

// The blend and the mean round every product, sum, difference and quotient to a double, so the
// host's positions are the same whichever machine the module runs on. Each step of the expected
// value goes through a volatile double, which no compiler may keep at a wider precision.
TEST_F(BlendPoint, EveryStepIsRoundedToADouble) {
  // The seed is fixed so that a failing case comes up again on the next run.
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
  // Reaches below 0 and above 1 because the strength is not limited, so such factors do occur.
  std::uniform_real_distribution<double> weight(-0.5, 1.5);
  // From 1, so that the stored position always takes part in the mean, and up to 254, so that the
  // count after the visit still fits its byte.
  std::uniform_int_distribution<int> visits(1, 254);
  for (int k = 0; k < 2000; ++k) {
    const double m = coordinate(random), f = weight(random), x = coordinate(random);
    const double s = coordinate(random);
    const int n = visits(random);
    recordMorph(0, {m, m, m});
    instance->pass.morphFactor = f;
    slotSetVisits(targetSlot(), 0, static_cast<uint8_t>(n));
    targetSlot().points[0].position = {s, s, s};

    // The order of the steps is part of the result: m * f + (1 - f) * x, then (n * s + blended) /
    // (n + 1). An equal formula such as x + f * (m - x), or a fused multiply-add that leaves out
    // one rounding, can differ in the last bit and fail the exact comparison.
    volatile double towards = m * f;
    volatile double keep = 1.0 - f;
    volatile double kept = keep * x;
    volatile double blended = towards + kept;
    volatile double weighted = n * s;
    volatile double sum = weighted + blended;
    volatile double count = n + 1.0;
    volatile double mean = sum / count;

    const Position p = blend(0, {x, x, x});
    ASSERT_EQ(p.x, mean) << "m " << m << " f " << f << " x " << x << " s " << s << " n " << n;
  }
}

}  // namespace
