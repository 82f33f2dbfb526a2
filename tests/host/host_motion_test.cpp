// Motion as the host evaluates it: envelopes of every span shape and behaviour against values
// worked out by hand, and items' transforms through pivots and parents as runFrame hands them out.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "hostsim/hostsim.h"
#include "hostsim/motion.h"

namespace {

using hostsim::Behavior;
using hostsim::Envelope;
using hostsim::EnvelopeKey;
using hostsim::SpanShape;
using hostsim::Vec3;

EnvelopeKey key(double time, double value, SpanShape shape, std::array<double, 6> parameters = {}) {
  return EnvelopeKey{value, time, shape, parameters};
}

// The cubic Hermite basis at s, written out: {h1, h2, h3, h4}.
std::array<double, 4> basis(double s) {
  const double h2 = 3 * s * s - 2 * s * s * s;
  const double h4 = s * s * s - s * s;
  return {1 - h2, h2, h4 - s * s + s, h4};
}
double hermite(double s, double from, double to, double out, double in) {
  const auto h = basis(s);
  return h[0] * from + h[1] * to + h[2] * out + h[3] * in;
}

constexpr SpanShape kTcb = SpanShape::kTcb, kHermite = SpanShape::kHermite,
                    kBezier = SpanShape::kBezier, kLinear = SpanShape::kLinear,
                    kStepped = SpanShape::kStepped, kBezier2D = SpanShape::kBezier2D;

struct EnvelopeCase {
  std::string what;
  std::vector<EnvelopeKey> keys;
  Behavior pre, post;
  double time;
  double expected;
};

// Keys at 0, 1, 3 with values 0, 2, 1; the middle key has tension 0.5, continuity 0.2, bias
// -0.3, and stored tangents (p4, p5) that a TCB key must not use.
std::vector<EnvelopeKey> tcbKeys() {
  return {key(0, 0, kTcb), key(1, 2, kTcb, {0.5, 0.2, -0.3, 99, 99, 0}), key(3, 1, kTcb)};
}

// Linear keys from (1, 1) to (3, 5): the first key is not at 0, the cycle is 2 s long and
// climbs by 4.
Envelope behaving(Behavior pre, Behavior post) {
  Envelope envelope;
  envelope.keys = {key(1, 1, kLinear), key(3, 5, kLinear)};
  envelope.pre = pre;
  envelope.post = post;
  return envelope;
}

std::vector<EnvelopeCase> envelopeCases() {
  constexpr Behavior kConstant = Behavior::kConstant;
  // In the TCB span 0 -> 1 at s = 0.5: key 0 is the first key (its outgoing tangent is the
  // second term alone: 1 * 1 * 1 * (2 - 0)); key 1's incoming tangent has a key after it:
  // (1 - 0)/(3 - 0) * (0.5 * 0.8 * 0.7 * (2 - 0) + 0.5 * 1.2 * 1.3 * (1 - 2)).
  const double tcbIn1 = 1.0 / 3 * (0.5 * 0.8 * 0.7 * 2 + 0.5 * 1.2 * 1.3 * -1);
  // In the span 1 -> 3 at s = 0.5: key 1's outgoing tangent
  // (3 - 1)/(3 - 0) * (0.5 * 1.2 * 0.7 * (2 - 0) + 0.5 * 0.8 * 1.3 * (1 - 2)); key 2 is the
  // last key, T = C = B = 0: its incoming tangent is 1 - 2.
  const double tcbOut1 = 2.0 / 3 * (0.5 * 1.2 * 0.7 * 2 + 0.5 * 0.8 * 1.3 * -1);
  return {
      {"linear span", {key(0, 0, kLinear), key(2, 4, kLinear)}, kConstant, kConstant, 0.5, 1.0},
      {"the span's shape is its end key's",
       {key(0, 0, kStepped), key(2, 4, kLinear)},
       kConstant,
       kConstant,
       1,
       2.0},
      {"stepped span holds the key before",
       {key(0, 1, kLinear), key(2, 5, kStepped)},
       kConstant,
       kConstant,
       1.9,
       1.0},
      {"a key's own time gives its value",
       {key(0, 1, kLinear), key(2, 5, kStepped)},
       kConstant,
       kConstant,
       2,
       5.0},
      {"TCB from the first key", tcbKeys(), kConstant, kConstant, 0.5,
       0.5 * 0 + 0.5 * 2 + 0.125 * 2 + -0.125 * tcbIn1},
      {"TCB to the last key", tcbKeys(), kConstant, kConstant, 2,
       0.5 * 2 + 0.5 * 1 + 0.125 * tcbOut1 + -0.125 * -1},
      {"TCB at its middle key", tcbKeys(), kConstant, kConstant, 1, 2.0},
      // A linear key beside a TCB span: its tangent is TCB's with T = C = B = 0. Key 1 linear,
      // span 1 -> 3 TCB: out of key 1 = 2/3 * ((2 - 0) + (1 - 2)).
      {"linear key's tangent in a TCB span",
       {key(0, 0, kLinear), key(1, 2, kLinear), key(3, 1, kTcb)},
       kConstant,
       kConstant,
       2,
       hermite(0.5, 2, 1, 2.0 / 3 * (2 + -1), -1)},
      // Hermite: incoming tangent in p4, outgoing in p5. Key 0 leaves with 3, key 1 arrives
      // with 1; at s = 0.25.
      {"Hermite",
       {key(0, 0, kHermite, {0, 0, 0, 7, 3, 0}), key(2, 4, kHermite, {0, 0, 0, 1, 8, 0})},
       kConstant,
       kConstant,
       0.5,
       0.15625 * 4 + 0.140625 * 3 + -0.046875 * 1},
      {"1-D Bezier as Hermite",
       {key(0, 0, kBezier, {0, 0, 0, 7, 3, 0}), key(2, 4, kBezier, {0, 0, 0, 1, 8, 0})},
       kConstant,
       kConstant,
       0.5,
       0.15625 * 4 + 0.140625 * 3 + -0.046875 * 1},
      // 2-D Bezier: control points (0, 0), (0.5, 0.8), (1 - 0.1, 1 - 0.2), (1, 1). At u = 0.5
      // the time curve gives 0.125 * 0 + 0.375 * 0.5 + 0.375 * 0.9 + 0.125 * 1 = 0.65 and the
      // value 0.375 * 0.8 + 0.375 * 0.8 + 0.125 = 0.725.
      {"2-D Bezier solves its time curve",
       {key(0, 0, kBezier2D, {0, 0, 0.5, 0.8, 0, 0}),
        key(1, 1, kBezier2D, {-0.1, -0.2, 0, 0, 0, 0})},
       kConstant,
       kConstant,
       0.65,
       0.725},
      // Key 0 linear (outgoing tangent 3 - 0 over 3 s): its handle is a third of the span
      // along it, (1, 1). Control points (0, 0), (1, 1), (2, 3), (3, 3): at u = 0.5, time
      // 0.375 + 0.75 + 0.375 = 1.5, value 0.375 * 1 + 0.375 * 3 + 0.125 * 3 = 1.875.
      {"2-D Bezier after a key of another shape",
       {key(0, 0, kLinear), key(3, 3, kBezier2D, {-1, 0, 0, 0, 0, 0})},
       kConstant,
       kConstant,
       1.5,
       1.875},
      {"no keys", {}, Behavior::kReset, Behavior::kReset, 3, 0.0},
      {"one key holds everywhere", {key(2, 7, kTcb)}, Behavior::kReset, Behavior::kRepeat, -5, 7.0},
  };
}

struct BehaviorCase {
  std::string what;
  Behavior pre, post;
  double time, expected;
};

// Against keys (1, 1) and (3, 5), linear: value 1 + 2 (t - 1) inside.
const BehaviorCase kBehaviorCases[] = {
    {"reset before", Behavior::kReset, Behavior::kConstant, 0, 0},
    {"reset after", Behavior::kConstant, Behavior::kReset, 4, 0},
    {"constant before", Behavior::kConstant, Behavior::kConstant, -7, 1},
    {"constant after", Behavior::kConstant, Behavior::kConstant, 10, 5},
    // 4.5 lies 1.5 cycles past the first key: as 2.5, value 4.
    {"repeat after", Behavior::kConstant, Behavior::kRepeat, 4.5, 4},
    // -0.5 lies 1.5 s before the first key: one cycle earlier than 1.5, value 2.
    {"repeat before", Behavior::kRepeat, Behavior::kConstant, -0.5, 2},
    {"repeat lands on the first key", Behavior::kConstant, Behavior::kRepeat, 5, 1},
    // Odd cycles run backwards: 3.5 is 0.5 s into cycle 1, so 0.5 s before the last key.
    {"oscillate after, odd cycle", Behavior::kConstant, Behavior::kOscillate, 3.5, 4},
    {"oscillate after, even cycle", Behavior::kConstant, Behavior::kOscillate, 5.5, 2},
    // 0.5 is in cycle -1 (odd): 2.5 mirrored to 1.5.
    {"oscillate before, odd cycle", Behavior::kOscillate, Behavior::kConstant, 0.5, 2},
    // -2.5 is in cycle -2 (even): as 1.5.
    {"oscillate before, even cycle", Behavior::kOscillate, Behavior::kConstant, -2.5, 2},
    // One cycle on: 4 higher.
    {"offset repeat after", Behavior::kConstant, Behavior::kOffsetRepeat, 4.5, 4 + 4},
    {"offset repeat two cycles after", Behavior::kConstant, Behavior::kOffsetRepeat, 6.5, 4 + 8},
    {"offset repeat before", Behavior::kOffsetRepeat, Behavior::kConstant, 0.5, 4 - 4},
    // Along the end key's tangent: 4 over 2 s.
    {"linear before", Behavior::kLinear, Behavior::kConstant, 0, 1 - 2},
    {"linear after", Behavior::kConstant, Behavior::kLinear, 4, 5 + 2},
};

TEST(Envelope, EverySpanShapeGivesTheValueWorkedOutByHand) {
  for (const EnvelopeCase& c : envelopeCases()) {
    SCOPED_TRACE(c.what);
    Envelope envelope;
    envelope.keys = c.keys;
    envelope.pre = c.pre;
    envelope.post = c.post;
    EXPECT_NEAR(envelope.evaluate(c.time), c.expected, 1e-12);
  }
}

TEST(Envelope, EveryBehaviourWrapsOrExtendsAsWorkedOutByHand) {
  for (const BehaviorCase& c : kBehaviorCases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(behaving(c.pre, c.post).evaluate(c.time), c.expected, 1e-12);
  }
}

TEST(Envelope, LinearBehaviourFollowsAHermiteEndKeysTangent) {
  // The last key arrives with tangent 1 (p4) over a 2 s span: slope 0.5 per second.
  Envelope envelope;
  envelope.keys = {key(1, 1, kHermite, {0, 0, 0, 0, 4, 0}),
                   key(3, 5, kHermite, {0, 0, 0, 1, 0, 0})};
  envelope.post = Behavior::kLinear;
  EXPECT_NEAR(envelope.evaluate(5), 5 + 0.5 * 2, 1e-12);
  // The first key leaves with 4 over 2 s: slope 2.
  envelope.pre = Behavior::kLinear;
  EXPECT_NEAR(envelope.evaluate(0), 1 - 2, 1e-12);
}

// ---- items ------------------------------------------------------------------------------------

void expectNear(const Vec3& actual, const Vec3& expected, const std::string& where) {
  for (size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(actual[i], expected[i], 1e-12) << where << " [" << i << "]";
}

class ItemMotion : public testing::Test {
 protected:
  ItemMotion() : module_(hostsim::defaultModulePath()), host_(module_) {}

  hostsim::Object point(const std::string& name, const Vec3& rest) {
    hostsim::Object object;
    object.name = name;
    object.restPoints = {rest};
    return object;
  }
  Vec3 hostPoint(const std::vector<hostsim::Host::ObjectFrame>& frames, HostItemId item) {
    for (const auto& frame : frames)
      if (frame.object == item) return frame.host.at(0);
    throw std::runtime_error("object not in the frame");
  }

  hostsim::Module module_;
  hostsim::Host host_;
};

TEST_F(ItemMotion, PointsTurnAndScaleAboutThePivotThenGoThroughEveryParent) {
  const double quarter = std::numbers::pi / 2;
  // Grandparent G moves by (0, 0, 7). Parent P, pivot (1, 0, 0), stands at position (11, 0, 0)
  // and heads a quarter turn: (x, y, z) -> (z, y, -x) about its pivot. Child C, pivot
  // (0, -4, 0) at position (0, -4, 0), pitches a quarter turn ((x, y, z) -> (x, -z, y)) and
  // scales y by 2.
  hostsim::Object g = point("G", {0, 0, 0});
  hostfixture::setPose(g, {0, 0, 7}, {0, 0, 0});
  hostsim::Object p = point("P", {1, 0, 0});
  p.motion = hostsim::constantMotion({11, 0, 0}, {quarter, 0, 0}, {1, 1, 1}, {1, 0, 0});
  hostsim::Object c = point("C", {0, -6, 0});
  c.motion = hostsim::constantMotion({0, -4, 0}, {0, quarter, 0}, {1, 2, 1}, {0, -4, 0});
  // Added child first: a parent may come later in the item order.
  c.parent = hostsim::Host::itemId(1);
  p.parent = hostsim::Host::itemId(2);
  const HostItemId child = host_.addObject(c);
  const HostItemId parent = host_.addObject(p);
  const HostItemId grand = host_.addObject(g);
  const auto frames = host_.runFrame(0, 0.0);
  expectNear(hostPoint(frames, grand), {0, 0, 7}, "G");
  // P's own point is its pivot: it stands at P's position, then G's move.
  expectNear(hostPoint(frames, parent), {11, 0, 7}, "P");
  // C: (0, -6, 0) - pivot = (0, -2, 0); scaled (0, -4, 0); pitched (0, 0, -4); + (0, -4, 0)
  // = (0, -4, -4). In P: - pivot = (-1, -4, -4); headed (-4, -4, 1); + (11, 0, 0) = (7, -4, 1).
  // In G: (7, -4, 8).
  expectNear(hostPoint(frames, child), {7, -4, 8}, "C");
  expectNear(hostfixture::worldTransform(host_, child, 0.0).apply({0, -6, 0}), {7, -4, 8},
             "worldTransform");
}

TEST_F(ItemMotion, ChannelsAreTakenAtTheFramesTimeAndRotationIsTheItemsOwn) {
  // P slides along x by 2 per second; C, its child, turns its bank by 0.25 per second.
  hostsim::Object p = point("P", {0, 0, 0});
  p.motion.channels[hostsim::kPositionX] = hostfixture::ramp(0, 2);
  hostsim::Object c = point("C", {1, 0, 0});
  c.motion.channels[hostsim::kBank] = hostfixture::ramp(0, 0.25);
  c.parent = hostsim::Host::itemId(0);
  host_.addObject(p);
  const HostItemId child = host_.addObject(c);
  std::vector<hostsim::Host::ObjectFrame> frames;
  for (double time : {0.0, 1.5, 4.0}) {
    host_.runFrame(0, time, frames);  // the same frames, reused
    const double bank = 0.25 * time;
    expectNear(hostPoint(frames, child), {2 * time + std::cos(bank), std::sin(bank), 0},
               "t " + std::to_string(time));
    EXPECT_EQ(host_.object(child).rotationAt(time), (Vec3{0, 0, bank}));
  }
}

TEST_F(ItemMotion, AParentLoopOrAnUnknownParentIsRefused) {
  hostsim::Object a = point("A", {0, 0, 0});
  hostsim::Object b = point("B", {0, 0, 0});
  b.motion.channels[hostsim::kPositionX] = hostfixture::ramp(3, 0);
  a.parent = hostsim::Host::itemId(1);
  b.parent = hostsim::Host::itemId(0);
  const HostItemId aItem = host_.addObject(a);
  const HostItemId bItem = host_.addObject(b);
  EXPECT_THROW(host_.runFrame(0, 0.0), std::runtime_error);
  host_.object(bItem).parent = hostsim::Host::itemId(5);
  EXPECT_THROW(host_.runFrame(0, 0.0), std::runtime_error);
  host_.object(bItem).parent = nullptr;
  // With the loop broken, A follows its parent B again.
  expectNear(hostPoint(host_.runFrame(0, 0.0), aItem), {3, 0, 0}, "A under B");
}

// Each item is the child of the next one, so the deepest comes first in the item order: a walk
// that recursed once per level would overflow its stack long before the top.
TEST_F(ItemMotion, AChainOfAnyDepthListedChildFirstIsComposed) {
  constexpr size_t kDepth = 100000;
  for (size_t i = 0; i < kDepth; ++i) {
    hostsim::Object level = point("L" + std::to_string(i), {0, 0, 0});
    // Each level stands one unit along its parent's x, turned a quarter turn of bank every
    // fourth level, so that the levels' order matters.
    hostfixture::setPose(level, {1, 0, 0}, {0, 0, i % 4 == 0 ? std::numbers::pi / 2 : 0});
    if (i + 1 < kDepth) level.parent = hostsim::Host::itemId(i + 1);
    host_.addObject(level);
  }
  std::vector<hostsim::Host::ObjectFrame> frames;
  host_.runFrame(0, 0.0, frames);
  ASSERT_EQ(frames.size(), kDepth);
  // The same chain composed here from the top down, one level at a time.
  hostsim::Transform world;
  for (size_t i = kDepth; i-- > 0;) {
    const hostsim::Motion own =
        hostsim::constantMotion({1, 0, 0}, {0, 0, i % 4 == 0 ? std::numbers::pi / 2 : 0});
    world = hostsim::compose(world, hostsim::localTransform(hostsim::evaluate(own, 0), {0, 0, 0}));
  }
  // Composed in another order, the rounding differs a little over 100,000 levels.
  const Vec3 expected = world.apply({0, 0, 0});
  const Vec3 deepest = hostPoint(frames, hostsim::Host::itemId(0));
  const Vec3 walked =
      hostfixture::worldTransform(host_, hostsim::Host::itemId(0), 0.0).apply({0, 0, 0});
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(deepest[c], expected[c], 1e-9) << c;
    EXPECT_NEAR(walked[c], expected[c], 1e-9) << c;
  }
  expectNear(hostPoint(frames, hostsim::Host::itemId(kDepth - 1)), {1, 0, 0}, "the top");
}

TEST_F(ItemMotion, ReusedFramesKeepTheirStorageAndHandlerTimeIsSummed) {
  // Enough points that the handlers' time shows on a coarse clock too.
  std::vector<Vec3> points;
  for (int i = 0; i < 4096; ++i) points.push_back({double(i), 0, 0});
  const HostItemId item = host_.addObject(hostfixture::objectWithFile("Skin", points));
  host_.apply(item, "TorviPoints");
  EXPECT_EQ(host_.handlerTime().count(), 0);
  std::vector<hostsim::Host::ObjectFrame> frames;
  host_.runFrame(0, 0.0, frames);
  ASSERT_EQ(frames.size(), 1u);
  const Vec3* host = frames[0].host.data();
  const Vec3* final = frames[0].final.data();
  host_.object(item).motion = hostsim::constantMotion({0, 0, 2}, {0, 0, 0});
  host_.runFrame(1, 0.5, frames);
  EXPECT_EQ(frames[0].host.data(), host);
  EXPECT_EQ(frames[0].final.data(), final);
  EXPECT_EQ(frames[0].host[1], (Vec3{1, 0, 2}));
  EXPECT_GT(host_.handlerTime().count(), 0);
  host_.resetHandlerTime();
  EXPECT_EQ(host_.handlerTime().count(), 0);
}

}  // namespace
