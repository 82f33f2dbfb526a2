// The TorviControl settings panel as the user meets it in the host: what the panel shows, what
// confirming and cancelling leave behind, the missing panel services, and the settings' way
// through a saved scene and back into the panel.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "hostsim/hostsim.h"
#include "tests/support/objwriter.h"

namespace {

using hostsim::Host;
using hostsim::InstanceId;
using hostsim::PanelRecord;
using hostsim::PanelUser;
using hostsim::Vec3;

const char* const kTargetList = "Torvi Object";
const char* const kRotation = "Current Rotation";
const char* const kMorphList = "Morph Object";
const char* const kAxis = "Axis to use for morphing";
const char* const kZero = "Rotation for   0% morph";
const char* const kFull = "Rotation for 100% morph";
const char* const kStrength = "Max Morph Strength";

constexpr double kToDegrees = 57.29;
constexpr double kToRadians = 0.017455053237912375;

int32_t asInteger(HostItemId item) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(item));
}

const hostsim::PanelControlRecord& shownControl(const PanelRecord& panel,
                                                const std::string& label) {
  for (const auto& shown : panel.controls)
    if (shown.label == label) return shown;
  throw std::runtime_error("no control labelled " + label);
}

// A target of four points, a control object on two of them and its bent copy.
class PanelHostTest : public testing::Test {
 protected:
  PanelHostTest() : module(hostsim::defaultModulePath()), host(module) {}

  void SetUp() override {
    const std::vector<objwriter::Point> square = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    body = addObject("Body", square);
    arm = addObject("Arm", {square[1], square[3]});
    bent = addObject("ArmBent", {{1, 0, 1}, {1, 1, 1}});
    host.apply(body, "TorviPoints");
    control = host.apply(arm, "TorviControl");
    morph = host.apply(bent, "TorviMorph");
  }

  // Each test writes files of its own: ctest runs the tests side by side.
  HostItemId addObject(const std::string& name, const std::vector<objwriter::Point>& points) {
    std::vector<Vec3> rest;
    for (const auto& p : points) rest.push_back({p.x, p.y, p.z});
    return host.addObject(hostfixture::objectWithFile(name, rest));
  }

  const PanelRecord& lastPanel() const { return host.panels().back(); }

  hostsim::Module module;
  Host host;
  HostItemId body = nullptr, arm = nullptr, bent = nullptr;
  InstanceId control = 0;
  InstanceId morph = 0;
};

TEST_F(PanelHostTest, AFreshControlShowsTheDefaults) {
  PanelUser user;
  user.confirm = false;
  ASSERT_EQ(host.openPanel(control, user), 0);
  ASSERT_EQ(host.panels().size(), 1u);
  const PanelRecord& panel = lastPanel();
  EXPECT_EQ(panel.title, "TorviControl by Halvenor");
  EXPECT_EQ(panel.openFlags, 3);
  EXPECT_TRUE(panel.destroyed);
  std::vector<std::string> labels;
  for (const auto& shown : panel.controls) labels.push_back(shown.label);
  EXPECT_EQ(labels, (std::vector<std::string>{kTargetList, kRotation, kMorphList, kAxis, kZero,
                                              kFull, kStrength}));
  EXPECT_EQ(shownControl(panel, kTargetList).integer, 0);
  EXPECT_EQ(shownControl(panel, kMorphList).integer, 0);
  EXPECT_EQ(shownControl(panel, kAxis).choices, (std::vector<std::string>{"H", "P", "B"}));
  EXPECT_EQ(shownControl(panel, kAxis).integer, 2);
  EXPECT_EQ(shownControl(panel, kZero).reals[0], 0.0);
  EXPECT_EQ(shownControl(panel, kFull).reals[0], 90.0);
  EXPECT_EQ(shownControl(panel, kStrength).reals[0], 100.0);
  EXPECT_EQ(shownControl(panel, kStrength).description[3], 100);
}

TEST_F(PanelHostTest, CurrentRotationIsTheRotationAtTheLastPassInDegrees) {
  const double quarter = std::acos(-1.0) / 2;
  // Heading runs with the time, pitch stays, bank steps to a quarter turn at time 1.
  hostsim::Motion& motion = host.object(arm).motion;
  motion.channels[hostsim::kHeading] = hostfixture::ramp(0, 1);
  motion.channels[hostsim::kPitch].keys = {{-0.5, 0, hostsim::SpanShape::kLinear, {}}};
  motion.channels[hostsim::kBank].keys = {{0, 0, hostsim::SpanShape::kLinear, {}},
                                          {quarter, 1, hostsim::SpanShape::kStepped, {}}};
  PanelUser user;
  user.confirm = false;
  ASSERT_EQ(host.openPanel(control, user), 0);  // no pass yet: time 0
  EXPECT_EQ(shownControl(lastPanel(), kRotation).reals, (Vec3{0.0, -0.5 * kToDegrees, 0.0}));

  host.runFrame(24, 1.0);
  ASSERT_EQ(host.openPanel(control, user), 0);
  const Vec3 shown = shownControl(lastPanel(), kRotation).reals;
  EXPECT_EQ(shown, (Vec3{kToDegrees, -0.5 * kToDegrees, quarter * kToDegrees}));
  EXPECT_LT(shown[2], 90.0);
  EXPECT_EQ(shownControl(lastPanel(), kRotation).getCount, 0);
}

TEST_F(PanelHostTest, ConfirmStoresTheSettingsAndBinds) {
  hostfixture::setPose(host.object(arm), {0, 0, 5}, {0, 0, 0});
  host.setOrder({bent, arm, body});
  PanelUser user;
  user.items = {{kTargetList, "Body"}};
  user.integers = {{kAxis, 0}};
  user.floats = {{kZero, -30.0}, {kFull, 45.0}, {kStrength, 50.0}};
  ASSERT_EQ(host.openPanel(control, user), 0);

  EXPECT_EQ(host.save(control),
            (std::vector<std::string>{"Body", "none", "0", "-0.523652", "0.785477", "0.500000"}));
  // Bound at once: the control's two points now carry the target's points 1 and 3.
  bool seen = false;
  for (const auto& object : host.runFrame(1, 0.0)) {
    if (object.object != body) continue;
    seen = true;
    EXPECT_EQ(object.final[0], (Vec3{0, 0, 0}));
    EXPECT_EQ(object.final[1], (Vec3{1, 0, 5}));
    EXPECT_EQ(object.final[3], (Vec3{1, 1, 5}));
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(host.messages().empty());
}

TEST_F(PanelHostTest, TheAxisChoiceDrivesTheMorphWithTheEnteredAngles) {
  // Half way from 0 to 90 degrees of heading, at full strength: half way to the bent copy.
  const double halfWay = 45 * kToRadians;
  // Turned about the vertical line through its two points, so that only the morph moves them.
  host.object(arm).motion =
      hostsim::constantMotion({1, 0, 0}, {halfWay, 0, 0}, {1, 1, 1}, {1, 0, 0});
  PanelUser user;
  user.items = {{kTargetList, "Body"}, {kMorphList, "ArmBent"}};
  user.integers = {{kAxis, 0}};
  user.floats = {{kZero, 0.0}, {kFull, 90.0}, {kStrength, 100.0}};
  host.setOrder({bent, arm, body});
  // A morph object records its points from the pass after a scene load, so the control finds
  // its slot when the panel closes.
  host.load(morph, {});
  host.runFrame(0, 0.0);
  ASSERT_EQ(host.openPanel(control, user), 0);
  const auto frame = host.runFrame(1, 0.0);
  bool seen = false;
  for (const auto& object : frame) {
    if (object.object != body) continue;
    seen = true;
    EXPECT_NEAR(object.final[1][2], 0.5, 1e-12);
    EXPECT_NEAR(object.final[3][2], 0.5, 1e-12);
  }
  EXPECT_TRUE(seen);
}

TEST_F(PanelHostTest, CancelKeepsTheSettingsButRefreshesNamesAndBinds) {
  PanelUser first;
  first.items = {{kTargetList, "Body"}};
  first.floats = {{kStrength, 40.0}};
  ASSERT_EQ(host.openPanel(control, first), 0);
  host.object(body).name = "Torso";  // renamed in the host after the panel closed
  EXPECT_EQ(host.save(control)[0], "Body");

  PanelUser cancelling;
  cancelling.items = {{kTargetList, ""}};
  cancelling.integers = {{kAxis, 1}};
  cancelling.floats = {{kZero, 10.0}, {kFull, 20.0}, {kStrength, 80.0}};
  cancelling.confirm = false;
  ASSERT_EQ(host.openPanel(control, cancelling), 0);
  for (const auto& shown : lastPanel().controls) EXPECT_EQ(shown.getCount, 0) << shown.label;
  EXPECT_EQ(host.save(control),
            (std::vector<std::string>{"Torso", "none", "2", "0.000000", "1.570955", "0.400000"}));
}

TEST_F(PanelHostTest, ChoosingNoItemSavesTheNameNone) {
  PanelUser user;
  user.items = {{kTargetList, "Body"}, {kMorphList, "ArmBent"}};
  ASSERT_EQ(host.openPanel(control, user), 0);
  user.items = {{kTargetList, ""}, {kMorphList, ""}};
  ASSERT_EQ(host.openPanel(control, user), 0);
  EXPECT_EQ(shownControl(lastPanel(), kTargetList).integer, asInteger(body));
  const auto lines = host.save(control);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "none");
  EXPECT_EQ(lines[1], "none");
}

struct Withheld {
  const char* name;
  const char* service;
  bool errorShown;
};

// GoogleTest would otherwise print the bytes, padding after errorShown and all.
void PrintTo(const Withheld& withheld, std::ostream* out) { *out << withheld.service; }

class PanelWithheldTest : public PanelHostTest, public testing::WithParamInterface<Withheld> {};

TEST_P(PanelWithheldTest, GivesTwoAndChangesNothing) {
  PanelUser first;
  first.items = {{kTargetList, "Body"}};
  first.floats = {{kFull, 60.0}};
  ASSERT_EQ(host.openPanel(control, first), 0);
  const auto before = host.save(control);
  const size_t panelsBefore = host.panelsCreated();
  host.clearMessages();

  host.withholdService(GetParam().service);
  PanelUser user;
  user.floats = {{kFull, 10.0}};
  EXPECT_EQ(host.openPanel(control, user), 2);
  EXPECT_EQ(host.panelsCreated(), panelsBefore);
  EXPECT_EQ(host.save(control), before);
  if (GetParam().errorShown) {
    ASSERT_EQ(host.messages().size(), 1u);
    EXPECT_EQ(host.messages()[0].kind, "error");
    EXPECT_EQ(host.messages()[0].line1, "Unable to activate global LWPanelServices");
    EXPECT_EQ(host.messages()[0].line2, "     please add plug-in lwpanels.p");
  } else {
    EXPECT_TRUE(host.messages().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Services, PanelWithheldTest,
                         testing::Values(Withheld{"PanelServices", "LWPanelServices", true},
                                         Withheld{"InfoMessages", "Info Messages", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelHostTest, SettingsSurviveASavedSceneAndShowAgainInThePanel) {
  PanelUser user;
  user.items = {{kTargetList, "Body"}, {kMorphList, "ArmBent"}};
  user.integers = {{kAxis, 1}};
  user.floats = {{kZero, -30.0}, {kFull, 90.0}, {kStrength, 50.0}};
  ASSERT_EQ(host.openPanel(control, user), 0);
  const std::string scene = host.saveScene();

  Host loaded(module);
  for (HostItemId item : host.objects()) loaded.addObject(host.object(item));
  loaded.loadScene(scene);
  const HostItemId loadedArm = loaded.findObject("Arm");
  const auto instances = loaded.instancesOn(loadedArm);
  ASSERT_EQ(instances.size(), 1u);
  loaded.runFrame(0, 0.0);  // the loaded control finds its objects by name

  PanelUser looking;
  looking.confirm = false;
  ASSERT_EQ(loaded.openPanel(instances[0], looking), 0);
  const PanelRecord& panel = loaded.panels().back();
  EXPECT_EQ(shownControl(panel, kTargetList).integer, asInteger(loaded.findObject("Body")));
  EXPECT_EQ(shownControl(panel, kMorphList).integer, asInteger(loaded.findObject("ArmBent")));
  EXPECT_EQ(shownControl(panel, kAxis).integer, 1);
  // The scene keeps six decimals of radians, so the degrees come back close, not exact.
  EXPECT_NEAR(shownControl(panel, kZero).reals[0], -30.0, 1e-3);
  EXPECT_NEAR(shownControl(panel, kFull).reals[0], 90.0, 1e-3);
  EXPECT_GT(shownControl(panel, kFull).reals[0], 90.0);
  EXPECT_EQ(shownControl(panel, kStrength).reals[0], 50.0);
  EXPECT_EQ(loaded.save(instances[0]), host.save(control));
}

}  // namespace
