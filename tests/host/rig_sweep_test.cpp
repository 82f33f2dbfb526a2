// The morph factor as the host sees it: a control turned through a sweep of rotations, in both
// orders of the two angles; and the rig when all 50 registry slots are taken.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "rig_fixture.h"

namespace {

using rigtest::frameOf;
using rigtest::Host;
using rigtest::InstanceId;
using rigtest::Vec3;

// The factor written out plainly: 0 at and beyond atZero, 1 at and beyond atFull.
double plainFactor(double angle, double atZero, double atFull) {
  const double f = (angle - atZero) / (atFull - atZero);
  return f < 0 ? 0 : f > 1 ? 1 : f;
}

struct Sweep {
  const char* what;
  int axis;
  const char* atZeroLine;
  const char* atFullLine;
  const char* strengthLine;
};

// GoogleTest would otherwise print the bytes, padding after axis and all.
void PrintTo(const Sweep& sweep, std::ostream* out) { *out << sweep.what; }

class RotationSweep : public ::testing::TestWithParam<Sweep> {
 protected:
  RotationSweep() : module_(hostsim::defaultModulePath()) {}
  hostsim::Module module_;
};

TEST_P(RotationSweep, TheTargetFollowsTheMorphFactor) {
  const Sweep& sweep = GetParam();
  Host host(module_);
  HostItemId skin = host.addObject(hostfixture::objectWithFile("Skin", {{0, 0, 0}, {1, 0, 0}}));
  hostsim::Object arm = hostfixture::objectWithFile("Arm", {{0, 0, 0}, {1, 0, 0}});
  const int axis = sweep.axis;
  // The other components must not matter.
  arm.motion = hostsim::constantMotion({0, 0, 0}, {0.05, -0.07, 0.11});
  arm.motion.channels[size_t(hostsim::kHeading + axis)] = hostfixture::ramp(0, 1);
  HostItemId armItem = host.addObject(arm);
  HostItemId bent = host.addObject(hostfixture::objectWithFile("ArmBent", {{0, 1, 0}, {1, 1, 0}}));
  host.apply(skin, "TorviPoints");
  host.apply(bent, "TorviMorph");
  host.applyLoaded(armItem, "TorviControl",
                   {"Skin", "ArmBent", std::to_string(axis), sweep.atZeroLine, sweep.atFullLine,
                    sweep.strengthLine});
  host.setOrder({bent, armItem, skin});

  const double atZero = std::atof(sweep.atZeroLine), atFull = std::atof(sweep.atFullLine);
  const double strength = std::atof(sweep.strengthLine);
  int partial = 0;
  for (int frame = 0; frame <= 30; ++frame) {
    const double angle = -0.5 + 0.09 * frame;
    const auto frames = host.runFrame(frame, angle);
    const double expected = strength * plainFactor(angle, atZero, atFull);
    partial += expected > 0 && expected < strength;
    const auto& shown = frameOf(frames, skin).final;
    // The turn carries Arm's point 1 away from its rest; its morph stays at y 1. Point 0, at
    // the origin, stays put, so the target's y there is the factor itself.
    const Vec3 turned = frameOf(frames, armItem).host[1];
    EXPECT_NEAR(shown[1][1], (1 - expected) * turned[1] + expected, 1e-12)
        << sweep.what << " at " << angle;
    EXPECT_NEAR(shown[1][0], (1 - expected) * turned[0] + expected, 1e-12);
    if (frame > 0) EXPECT_NEAR(shown[0][1], expected, 1e-12) << sweep.what << " at " << angle;
  }
  EXPECT_GT(partial, 10) << "the sweep crosses the span between the angles";
}

INSTANTIATE_TEST_SUITE_P(BothOrders, RotationSweep,
                         ::testing::Values(Sweep{"bank, full at the larger angle", 2, "0.000000",
                                                 "1.570955", "1.000000"},
                                           Sweep{"heading, full at the smaller angle", 0,
                                                 "1.570955", "0.000000", "0.500000"},
                                           Sweep{"pitch, from a negative angle", 1, "-0.300000",
                                                 "1.200000", "0.750000"}),
                         [](const auto& info) { return "axis" + std::to_string(info.param.axis); });

class FullRegistry : public ::testing::Test {
 protected:
  FullRegistry() : module_(hostsim::defaultModulePath()) {}
  hostsim::Module module_;
};

TEST_F(FullRegistry, FiftySlotsTakenWarnOnceForEachRefusedClaimAndLeavePointsAlone) {
  Host host(module_);
  std::vector<InstanceId> fillers;
  for (int i = 0; i < 50; ++i) {
    hostsim::Object filler;
    filler.name = "Filler" + std::to_string(i);
    filler.restPoints = {{double(i), 0, 0}};
    fillers.push_back(host.apply(host.addObject(filler), "TorviPoints"));
  }
  EXPECT_TRUE(host.messages().empty());

  HostItemId skin = host.addObject(hostfixture::objectWithFile("Skin", {{0, 0, 0}, {1, 0, 0}}));
  hostsim::Object armObject = hostfixture::objectWithFile("Arm", {{0, 0, 0}, {1, 0, 0}});
  hostfixture::setPose(armObject, {0, 3, 0}, {0, 0, 0});
  HostItemId arm = host.addObject(armObject);
  HostItemId bent = host.addObject(hostfixture::objectWithFile("ArmBent", {{0, 1, 0}, {1, 1, 0}}));
  const InstanceId skinTarget = host.apply(skin, "TorviPoints");
  ASSERT_EQ(host.messages().size(), 1u);
  EXPECT_EQ(host.messages()[0].kind, "warning");
  EXPECT_EQ(host.messages()[0].line1, "Max Torvi Objects Exceeded");
  EXPECT_FALSE(host.messages()[0].line2.has_value());

  host.apply(bent, "TorviMorph");
  host.applyLoaded(arm, "TorviControl", hostfixture::controlLines("Skin", "ArmBent"));
  host.setOrder({bent, arm, skin});
  auto frames = host.runFrame(0, 0);
  EXPECT_EQ(host.messages().size(), 2u) << "the morph's claim is refused once";
  EXPECT_EQ(frameOf(frames, skin).final, frameOf(frames, skin).host);
  host.runFrame(1, 0);
  EXPECT_EQ(host.messages().size(), 2u);

  // A slot comes free; Skin's TorviPoints claims it at the next load, and the control finds it.
  host.destroy(fillers[7]);
  host.load(skinTarget, {});
  frames = host.runFrame(2, 0);
  EXPECT_EQ(frameOf(frames, skin).final, frameOf(frames, arm).host);
  EXPECT_EQ(host.messages().size(), 2u);
}

}  // namespace
