// The TorviControl settings panel against a small recording panel service: what the user is
// shown, what is read back, and what happens around it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/memory_testing.h"
#include "control_rig.h"
#include "fake_host.h"
#include "handlers/control/control.h"
#include "handlers/control/panel.h"
#include "handlers/target/target.h"

namespace {

// ---- a recording panel service ------------------------------------------------------------

struct FakeControl {
  PanelControl record;  // what the module holds; hostData leads back here
  std::string typeName;
  std::string label;
  // The words as they stood when the control was added. The module goes on writing to the same
  // description for later controls, so a pointer to it would show the wrong values.
  std::array<intptr_t, 6> words{};
  std::vector<std::string> choices;  // copied at once: the list lives only for the activation
  int setCount = 0;
  int32_t setType = 0;
  int32_t integer = 0;  // the control's value, as last set or typed by the user
  // A single float uses the first element; a float vector fills all three.
  std::array<double, 3> reals{};
};

// Holds both the script for one activation and the record of it. A test that activates twice
// assigns a new FakePanelHost over the old one: the address stays the same, so the host pointer
// remains valid, while the record and the destroyed flag start afresh.
struct FakePanelHost {
  bool withholdMessages = false;
  bool withholdPanels = false;
  bool confirm = true;
  // What the user types, by label; applied when the panel opens.
  std::map<std::string, int32_t> typedIntegers;
  // In panel units, degrees or percent, since they stand for what is typed and not for what is
  // stored.
  std::map<std::string, double> typedFloats;

  std::vector<std::pair<std::string, int>> lookups;
  std::vector<std::string> events;  // the panel calls in order
  std::string title;
  // Starts as a non-null value so that finding null here later proves that panelCreate was called
  // with null.
  void* createArgument = reinterpret_cast<void*>(1);
  int panelsCreated = 0;
  int openFlags = -1;
  // Once this is set, used() reports any further panel call as a failure.
  bool destroyed = false;
  // Held by pointer because the module keeps the address of each record and hostData points back
  // to the FakeControl; growth of the vector must not move either.
  std::vector<std::unique_ptr<FakeControl>> controls;
};

// The panel callbacks are plain functions, so they reach the current test's state through this
// pointer. SetUp sets it, and TearDown clears it.
FakePanelHost* host = nullptr;
int panelToken;  // the panel's identity

FakeControl* fakeOf(PanelControl* control) { return static_cast<FakeControl*>(control->hostData); }

// Every panel call passes through here, which gives one ordered list and one place to catch use of
// a destroyed panel. ADD_FAILURE does not stop the test, so the late call is still recorded.
void used(const std::string& event) {
  if (host->destroyed) ADD_FAILURE() << event << " after panelDestroy";
  host->events.push_back(event);
}

// The caller picks the type before the call and the answer goes into the matching member. Any type
// but integer or float fails the test, so reading a vector control back would be noticed.
void controlGet(PanelControl* control, int tag, PanelControlValue* value) {
  FakeControl* fake = fakeOf(control);
  used("get " + fake->label);
  EXPECT_EQ(tag, 4);
  if (value->type == kValueInteger) {
    value->integer.value = fake->integer;
  } else if (value->type == kValueFloat) {
    value->real.value = fake->reals[0];
  } else {
    ADD_FAILURE() << "read of " << fake->label << " with type code " << value->type;
  }
}

// Stores the value where controlGet will find it, so a control the user leaves alone reads back
// exactly what the module set.
void controlSet(PanelControl* control, int tag, PanelControlValue* value) {
  FakeControl* fake = fakeOf(control);
  used("set " + fake->label);
  EXPECT_EQ(tag, 4);
  ++fake->setCount;
  fake->setType = value->type;
  if (value->type == kValueInteger) fake->integer = value->integer.value;
  if (value->type == kValueFloat) fake->reals[0] = value->real.value;
  if (value->type == kValueFloatVector)
    for (int k = 0; k < 3; ++k) fake->reals[k] = value->vector.value[k];
}

PanelId panelCreate(const char* title, void* argument) {
  used("create");
  host->title = title;
  host->createArgument = argument;
  ++host->panelsCreated;
  return &panelToken;
}

void panelDestroy(PanelId panel) {
  EXPECT_EQ(panel, &panelToken);
  used("destroy");
  // Set after used("destroy"), so that the first destroy passes the check and a second one would
  // fail it.
  host->destroyed = true;
}

// Plays the user: typed values replace what the module set, and labels without an entry keep their
// value. They are applied even when confirm is false, so the cancel tests can show that typed
// values are ignored. The result is 1 for confirm and 0 for cancel.
int panelOpen(PanelId panel, int flags) {
  EXPECT_EQ(panel, &panelToken);
  used("open");
  host->openFlags = flags;
  for (auto& control : host->controls) {
    if (auto typed = host->typedIntegers.find(control->label); typed != host->typedIntegers.end())
      control->integer = typed->second;
    if (auto typed = host->typedFloats.find(control->label); typed != host->typedFloats.end())
      control->reals[0] = typed->second;
  }
  return host->confirm ? 1 : 0;
}

// Returns the record inside a new FakeControl, wired to controlGet and controlSet. The panel host
// owns the control, so the pointer is good until the host state is replaced.
PanelControl* panelAddControl(PanelId panel, const char* typeName,
                              PanelControlDescription* description, const char* label) {
  EXPECT_EQ(panel, &panelToken);
  used(std::string("add ") + label);
  auto control = std::make_unique<FakeControl>();
  control->record.controlGet = controlGet;
  control->record.controlSet = controlSet;
  control->record.hostData = control.get();
  control->typeName = typeName;
  control->label = label;
  for (int k = 0; k < 6; ++k) control->words[k] = description->word[k];
  // The type name has to decide this. Word 1 is a null-terminated list of strings for a choice
  // control, but the lookup function for the list controls, and a leftover address for the
  // controls that follow the choice.
  if (std::string(typeName) == "ChoiceControl") {
    const auto* const* list = reinterpret_cast<const char* const*>(description->word[1]);
    for (; *list; ++list) control->choices.emplace_back(*list);
  }
  host->controls.push_back(std::move(control));
  return &host->controls.back()->record;
}

// Null asks for the first control; the last control, or one that is not in the list, gives null.
// Writing i + 1 < size() keeps the loop from wrapping round when the list is empty, which size() -
// 1 would do.
PanelControl* panelNextControl(PanelId panel, PanelControl* previous) {
  EXPECT_EQ(panel, &panelToken);
  used("next");
  if (!previous) return host->controls.empty() ? nullptr : &host->controls.front()->record;
  for (size_t i = 0; i + 1 < host->controls.size(); ++i)
    if (&host->controls[i]->record == previous) return &host->controls[i + 1]->record;
  return nullptr;
}

// The null entries are services without a fake; a call to one of them would go through a null
// pointer.
const HostPanelServices panelServices = {panelCreate,     panelDestroy,    panelOpen, nullptr,
                                         nullptr,         nullptr,         nullptr,   nullptr,
                                         panelAddControl, panelNextControl};

// Notes each request before answering it, so refused and unknown names are recorded too. The casts
// drop const because a lookup hands out a plain void pointer.
void* lookup(const char* name, int useMode) {
  host->lookups.emplace_back(name, useMode);
  const std::string wanted = name;
  if (wanted == "Info Messages" && !host->withholdMessages)
    return const_cast<HostMessages*>(hostServices.messages);
  if (wanted == "LWPanelServices" && !host->withholdPanels)
    return const_cast<HostPanelServices*>(&panelServices);
  return nullptr;
}

// ---- fixture --------------------------------------------------------------------------------

constexpr double kFullDefault = 1.5709547914121138;
constexpr double kToRadians = kPanelDegreesToRadians;

const char* const kLabels[7] = {"Torvi Object",
                                "Current Rotation",
                                "Morph Object",
                                "Axis to use for morphing",
                                "Rotation for   0% morph",
                                "Rotation for 100% morph",
                                "Max Morph Strength"};

// One object file for the control, its target and its morph: 24 points, so every point matches.
rig::Files objectFiles;
// The static path is filled on the first call, so the file is written once and all objects in all
// tests share it.
std::string boxFile() {
  static const std::string path = [] {
    std::vector<objwriter::Point> points;
    // Runs through a 2 by 3 by 4 grid, so no two points coincide: point 6 is (0, 0, 1) and point
    // 23 is (1, 2, 3).
    for (int i = 0; i < 24; ++i) points.push_back({float(i % 2), float(i / 2 % 3), float(i / 6)});
    return objectFiles.write("box.lwo", points);
  }();
  return path;
}

// Gives each test a control instance on "Arm" and two further objects with the same points. No
// target is registered at first, so a test that expects a binding has to call registerTarget
// before open.
class PanelTest : public testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, so the objects added below belong to this test alone.
    fake::reset();
    host = &panel;
    controlItem = fake::addObject("Arm", 24, boxFile());
    targetItem = fake::addObject("Body", 24, boxFile());
    morphItem = fake::addObject("ArmBent", 24, boxFile());
    instance = static_cast<ControlInstance*>(controlCreate(nullptr, controlItem));
    ASSERT_NE(instance, nullptr);
  }
  // The instance goes before the targets, while a slot it may be bound to still exists. GoogleTest
  // runs this even after the assertion in SetUp has failed.
  void TearDown() override {
    controlDestroy(instance);
    for (void* target : targets) slotOwnerDestroy(target);
    host = nullptr;
  }

  // Returns the module's own result: 0 once the panel has been shown, whether confirmed or
  // cancelled, and 2 when a service is missing.
  int open() { return activateTorviControlPanel(2, lookup, instance, nullptr); }
  // Numbers count from 1, as the controls appear in the panel. With at(), a missing control throws
  // instead of reading past the end.
  const FakeControl& shown(int number) { return *panel.controls.at(number - 1); }
  // Gives the target object a slot, as its TorviPoints instance does.
  void registerTarget(HostItemId item) { targets.push_back(targetCreate(nullptr, item)); }

  FakePanelHost panel;
  HostItemId controlItem = nullptr;
  HostItemId targetItem = nullptr;
  HostItemId morphItem = nullptr;
  ControlInstance* instance = nullptr;
  // Filled by registerTarget and given to slotOwnerDestroy in TearDown.
  std::vector<void*> targets;
};

// Items pass through an integer control, so a pointer is cut to its low 32 bits on its way. Null
// becomes 0, the value that stands for no item.
int32_t asInteger(HostItemId item) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(item));
}

// ---- what the user is shown -------------------------------------------------------------------

// The factor the panel converts with is 57.29, not 180/pi, and the one back is its reciprocal; the
// tests below take both from the plug-in's header.
TEST(PanelFactors, AreThePanelsOwn) {
  EXPECT_EQ(kPanelRadiansToDegrees, 57.29);
  EXPECT_EQ(kPanelDegreesToRadians, 1 / 57.29);
  EXPECT_EQ(kPercentToFraction, 0.01);
  EXPECT_EQ(kFractionToPercent, 100.0);
}

TEST_F(PanelTest, ShowsSevenControlsInOrderWithTheirTypeNamesAndLabels) {
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(panel.title, "TorviControl by Halvenor");
  EXPECT_EQ(panel.createArgument, nullptr);
  EXPECT_EQ(panel.panelsCreated, 1);
  const char* const typeNames[7] = {"LWListControl", "FVecInfoControl", "LWListControl",
                                    "ChoiceControl", "FloatControl",    "FloatControl",
                                    "PercentControl"};
  ASSERT_EQ(panel.controls.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(shown(i + 1).typeName, typeNames[i]);
    EXPECT_EQ(shown(i + 1).label, kLabels[i]);
    // Exactly one set per control: none is left without a value, and none is written twice.
    EXPECT_EQ(shown(i + 1).setCount, 1);
  }
  EXPECT_EQ(panel.openFlags, 3);
  EXPECT_TRUE(panel.destroyed);
}

TEST_F(PanelTest, EachControlIsAddedAndSetBeforeTheNext) {
  // Cancelling keeps the six reads out of the list, which leaves create, seven times add, next and
  // set, then open and destroy: 24 events.
  panel.confirm = false;
  ASSERT_EQ(open(), 0);
  std::vector<std::string> expected = {"create"};
  for (const char* label : kLabels) {
    expected.push_back(std::string("add ") + label);
    expected.push_back("next");
    expected.push_back(std::string("set ") + label);
  }
  expected.push_back("open");
  expected.push_back("destroy");
  EXPECT_EQ(panel.events, expected);
}

// One description serves all seven controls, and each control writes just the words it needs. Word
// 1 therefore holds the lookup function up to control 3 and the choice list from control 4 on,
// even for the float and percent controls, which are expected to leave it alone.
TEST_F(PanelTest, DescriptionWordsAreWrittenPerControlAndKeptOtherwise) {
  ASSERT_EQ(open(), 0);
  const intptr_t lookupWord = reinterpret_cast<intptr_t>(&lookup);
  // The list belongs to the module, so its address is taken from control 4 and then used to check
  // controls 5 to 7.
  const intptr_t choiceWord = shown(4).words[1];
  using Words = std::array<intptr_t, 6>;
  const Words expected[7] = {{16, lookupWord, 0, 0, 0, 0},  {6, lookupWord, 0, 0, 0, 0},
                             {16, lookupWord, 0, 0, 0, 0},  {9, choiceWord, 0, 0, 0, 0},
                             {3, choiceWord, 0, 0, 0, 0},   {3, choiceWord, 0, 0, 0, 0},
                             {15, choiceWord, 0, 100, 0, 0}};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(shown(i + 1).words, expected[i]);
  }
  EXPECT_NE(choiceWord, 0);
  EXPECT_EQ(shown(4).choices, (std::vector<std::string>{"H", "P", "B"}));
}

// The first activation ends with 100 in word 3 and the choice list in word 1. Both must be gone
// when the second one adds its first control, or its list control would be described by old
// values.
TEST_F(PanelTest, WordsLeftByAnEarlierPanelAreOverwrittenByTheFirstControl) {
  ASSERT_EQ(open(), 0);
  // Also clears the destroyed flag; otherwise every call of the second activation would be
  // reported.
  panel = FakePanelHost{};
  ASSERT_EQ(open(), 0);
  const intptr_t lookupWord = reinterpret_cast<intptr_t>(&lookup);
  EXPECT_EQ(shown(1).words, (std::array<intptr_t, 6>{16, lookupWord, 0, 0, 0, 0}));
  EXPECT_EQ(shown(2).words[3], 0);
}

TEST_F(PanelTest, FreshInstanceShowsTheDefaults) {
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(shown(1).setType, kValueInteger);
  EXPECT_EQ(shown(1).integer, 0);
  EXPECT_EQ(shown(3).setType, kValueInteger);
  EXPECT_EQ(shown(3).integer, 0);
  EXPECT_EQ(shown(4).setType, kValueInteger);
  EXPECT_EQ(shown(4).integer, 2);
  EXPECT_EQ(shown(4).choices.at(2), "B");
  for (int number : {5, 6, 7}) EXPECT_EQ(shown(number).setType, kValueFloat) << number;
  EXPECT_EQ(shown(5).reals[0], 0.0);
  // Exact on purpose: the stored default of 1.5709547914121138 radians times 57.29 has to come out
  // as 90, not as something close to it.
  EXPECT_EQ(shown(6).reals[0], 90.0);
  EXPECT_EQ(shown(7).reals[0], 100.0);
  EXPECT_EQ(shown(2).setType, kValueFloatVector);
  EXPECT_EQ(shown(2).reals, (std::array<double, 3>{0.0, 0.0, 0.0}));
}

// Values are written straight into the instance, so this covers the way from storage to panel
// alone. For example, -0.5 radians is shown as about -28.645 degrees, and a strength of 0.25 as 25
// percent.
TEST_F(PanelTest, ShowsTheStoredSettingsInPanelUnits) {
  instance->binding.targetItem = targetItem;
  instance->binding.morphItem = morphItem;
  instance->settings.axis = 1;
  instance->settings.angleAtZero = -0.5;
  instance->settings.angleAtFull = 2.0;
  instance->settings.maxStrength = 0.25;
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(shown(1).integer, asInteger(targetItem));
  EXPECT_EQ(shown(3).integer, asInteger(morphItem));
  EXPECT_EQ(shown(4).integer, 1);
  EXPECT_EQ(shown(5).reals[0], -0.5 * kPanelRadiansToDegrees);
  EXPECT_EQ(shown(6).reals[0], 2.0 * kPanelRadiansToDegrees);
  EXPECT_EQ(shown(7).reals[0], 25.0);
}

TEST_F(PanelTest, CurrentRotationIsShownInDegreesWithTheFactor5729) {
  const double quarter = std::acos(-1.0) / 2;
  fake::object(controlItem).rotation[0] = 0.25;
  fake::object(controlItem).rotation[1] = -1.0;
  fake::object(controlItem).rotation[2] = quarter;
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(shown(2).reals,
            (std::array<double, 3>{0.25 * kPanelRadiansToDegrees, -1.0 * kPanelRadiansToDegrees,
                                   quarter * kPanelRadiansToDegrees}));
  // A true quarter turn shows as about 89.991, because 57.29 is a little less than 180/pi.
  EXPECT_LT(shown(2).reals[2], 90.0);
}

TEST_F(PanelTest, CurrentRotationIsOnlyShownNeverRead) {
  ASSERT_EQ(open(), 0);
  std::vector<std::string> reads;
  for (const std::string& event : panel.events)
    if (event.rfind("get ", 0) == 0) reads.push_back(event.substr(4));
  EXPECT_EQ(reads, (std::vector<std::string>{kLabels[0], kLabels[2], kLabels[3], kLabels[4],
                                             kLabels[5], kLabels[6]}));
}

// ---- what is read back on confirm -------------------------------------------------------------

struct Entered {
  // What is typed, in degrees and percent. The want values below are the same quantities as
  // stored, in radians and as a fraction; the axis is stored as entered.
  double zero, full, strength;
  int32_t axis;
  double wantZero, wantFull, wantStrength;
};

// GoogleTest would otherwise print the bytes, padding after axis and all.
void PrintTo(const Entered& entered, std::ostream* out) {
  *out << "{zero " << entered.zero << ", full " << entered.full << ", strength " << entered.strength
       << ", axis " << entered.axis << "}";
}

class PanelConversionTest : public PanelTest, public testing::WithParamInterface<Entered> {};

// Compares exactly, so the module has to multiply by the very factors in the header. A different
// rounding, as from dividing by 57.29, could fail here.
TEST_P(PanelConversionTest, StoresWhatWasEnteredInRadiansAndFractions) {
  const Entered& entered = GetParam();
  panel.typedFloats = {
      {kLabels[4], entered.zero}, {kLabels[5], entered.full}, {kLabels[6], entered.strength}};
  panel.typedIntegers = {{kLabels[3], entered.axis}};
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(instance->settings.angleAtZero, entered.wantZero);
  EXPECT_EQ(instance->settings.angleAtFull, entered.wantFull);
  EXPECT_EQ(instance->settings.maxStrength, entered.wantStrength);
  EXPECT_EQ(instance->settings.axis, entered.axis);
}

// The rows cover the defaults, a plain halfway case, a start angle above the end angle with 150
// percent and axis 7, and a negative angle with axis -1.
INSTANTIATE_TEST_SUITE_P(
    Values, PanelConversionTest,
    testing::Values(
        // 90 degrees is 90 / 57.29, not pi/2.
        Entered{0, 90, 100, 2, 0.0, kFullDefault, 1.0},
        Entered{0, 45, 50, 0, 0.0, 45 * kToRadians, 0.5},
        // Neither the order of the angles nor the range of the strength or axis is checked.
        Entered{120, -30, 150, 7, 120 * kToRadians, -30 * kToRadians, 1.5},
        Entered{-10, 0, 0, -1, -10 * kToRadians, 0.0, 0.0}));

TEST_F(PanelTest, NinetyDegreesIsTheDefaultFullRotationNotHalfPi) {
  panel.typedFloats = {{kLabels[5], 90.0}};
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(instance->settings.angleAtFull, 1.5709547914121138);
  EXPECT_NE(instance->settings.angleAtFull, std::acos(-1.0) / 2);
  // A second activation on the same instance, whose full angle is now the 90 degree value. Halving
  // a double is exact, so 45 degrees must give precisely half of it.
  panel = FakePanelHost{};
  panel.typedFloats = {{kLabels[5], 45.0}};
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(instance->settings.angleAtFull, 1.5709547914121138 / 2);
}

TEST_F(PanelTest, ConfirmStoresTheChosenItemsAndTheirNames) {
  panel.typedIntegers = {{kLabels[0], asInteger(targetItem)}, {kLabels[2], asInteger(morphItem)}};
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(instance->binding.targetItem, targetItem);
  EXPECT_EQ(instance->binding.morphItem, morphItem);
  EXPECT_STREQ(instance->settings.targetName, "Body");
  EXPECT_STREQ(instance->settings.morphName, "ArmBent");
}

// Starts from two chosen items, so that both the cleared pointers and the name "none" are visible
// changes.
TEST_F(PanelTest, ChoosingNoItemStoresTheNameNone) {
  instance->binding.targetItem = targetItem;
  instance->binding.morphItem = morphItem;
  std::strcpy(instance->settings.targetName, "Body");
  std::strcpy(instance->settings.morphName, "ArmBent");
  panel.typedIntegers = {{kLabels[0], 0}, {kLabels[2], 0}};
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(instance->binding.targetItem, nullptr);
  EXPECT_EQ(instance->binding.morphItem, nullptr);
  EXPECT_STREQ(instance->settings.targetName, "none");
  EXPECT_STREQ(instance->settings.morphName, "none");
}

TEST_F(PanelTest, LongNamesAreCutTo79Characters) {
  const std::string longName(100, 'q');
  fake::object(targetItem).name = longName;
  panel.typedIntegers = {{kLabels[0], asInteger(targetItem)}};
  ASSERT_EQ(open(), 0);
  // Building a string from the field stops at the terminating zero, so this checks the terminator
  // as well as the 79 characters.
  EXPECT_EQ(std::string(instance->settings.targetName), longName.substr(0, 79));
}

// The values go to panel units and back. 0.3 and 0.75 may lose a last bit on the way, hence
// EXPECT_DOUBLE_EQ, but the default full angle must survive exactly, or each confirm could shift
// it.
TEST_F(PanelTest, ConfirmWithoutChangesKeepsTheSettings) {
  instance->settings.axis = 0;
  instance->settings.angleAtZero = 0.3;
  instance->settings.maxStrength = 0.75;
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(instance->settings.axis, 0);
  EXPECT_DOUBLE_EQ(instance->settings.angleAtZero, 0.3);
  EXPECT_EQ(instance->settings.angleAtFull, kFullDefault);
  EXPECT_DOUBLE_EQ(instance->settings.maxStrength, 0.75);
}

TEST_F(PanelTest, TheInterfaceVersionIsNotExamined) {
  for (int version : {-1, 0, 1, 5}) {
    // The instance is kept across the versions, but the panel starts anew so that seven controls
    // are counted each time.
    panel = FakePanelHost{};
    EXPECT_EQ(activateTorviControlPanel(version, lookup, instance, nullptr), 0) << version;
    EXPECT_EQ(panel.controls.size(), 7u) << version;
  }
}

// ---- cancel
// --------------------------------------------------------------------------------------

TEST_F(PanelTest, CancelKeepsTheSettingsButRefreshesTheNames) {
  instance->binding.targetItem = targetItem;
  instance->binding.morphItem = morphItem;
  // Names that match neither item, so that "Body" and "ArmBent" afterwards can only come from
  // looking the items up again.
  std::strcpy(instance->settings.targetName, "stale target");
  std::strcpy(instance->settings.morphName, "stale morph");
  instance->settings.axis = 1;
  instance->settings.angleAtZero = 0.1;
  instance->settings.angleAtFull = 0.9;
  instance->settings.maxStrength = 0.6;
  panel.confirm = false;
  // Every typed value differs from the stored one, so a single read in spite of the cancel would
  // show in the checks below.
  panel.typedIntegers = {{kLabels[0], 0}, {kLabels[2], 0}, {kLabels[3], 0}};
  panel.typedFloats = {{kLabels[4], 5.0}, {kLabels[5], 6.0}, {kLabels[6], 7.0}};
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(instance->binding.targetItem, targetItem);
  EXPECT_EQ(instance->binding.morphItem, morphItem);
  EXPECT_EQ(instance->settings.axis, 1);
  EXPECT_EQ(instance->settings.angleAtZero, 0.1);
  EXPECT_EQ(instance->settings.angleAtFull, 0.9);
  EXPECT_EQ(instance->settings.maxStrength, 0.6);
  EXPECT_STREQ(instance->settings.targetName, "Body");
  EXPECT_STREQ(instance->settings.morphName, "ArmBent");
  for (const std::string& event : panel.events) EXPECT_NE(event.rfind("get ", 0), 0u) << event;
  EXPECT_TRUE(panel.destroyed);
}

// ---- the binding when the panel closes ---------------------------------------------------------

TEST_F(PanelTest, ConfirmBindsToTheChosenTarget) {
  // Without this the target has no slot and the binding fails, as
  // ABindingThatFailsLeavesTheInstanceUnbound shows.
  registerTarget(targetItem);
  panel.typedIntegers = {{kLabels[0], asInteger(targetItem)}};
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(instance->binding.state, BindState::kBound);
  EXPECT_EQ(instance->binding.targetSlot, registryFind("Body"));
  // Needed beside the line above: registryFind gives -1 for an unknown name, so two failures would
  // compare equal.
  EXPECT_NE(instance->binding.targetSlot, -1);
  ASSERT_NE(instance->binding.pointMap, nullptr);
  EXPECT_EQ(instance->binding.pointCount, 24);
}

// Closing the panel binds even after a cancel. The typed 0 must not clear the target that was set
// beforehand.
TEST_F(PanelTest, CancelBindsToTheUnchangedTarget) {
  registerTarget(targetItem);
  instance->binding.targetItem = targetItem;
  panel.confirm = false;
  panel.typedIntegers = {{kLabels[0], 0}};
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(instance->binding.state, BindState::kBound);
  EXPECT_EQ(instance->binding.targetSlot, registryFind("Body"));
}

TEST_F(PanelTest, ABindingThatFailsLeavesTheInstanceUnbound) {
  // The chosen target carries no TorviPoints, so it has no slot to bind to.
  panel.typedIntegers = {{kLabels[0], asInteger(targetItem)}};
  // A failed binding is not a failed activation: the result is still 0 and the chosen target is
  // kept.
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(instance->binding.targetItem, targetItem);
  EXPECT_EQ(instance->binding.targetSlot, -1);
  EXPECT_EQ(instance->binding.state, BindState::kUnbound);
}

// ---- missing services ---------------------------------------------------------------------------

TEST_F(PanelTest, LooksUpItsTwoServicesWithUseModeZero) {
  // The order matters: the message service comes first because it is needed to report that the
  // panel service is missing.
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(panel.lookups, (std::vector<std::pair<std::string, int>>{{"Info Messages", 0},
                                                                     {"LWPanelServices", 0}}));
}

// The two flags say which services are available, the reverse of the withhold switches. An error
// can appear only when messages are available and panels are not.
struct Missing {
  const char* name;
  bool messages, panels;
  bool errorShown;
};

// GoogleTest would otherwise print the bytes, padding after errorShown and all.
void PrintTo(const Missing& missing, std::ostream* out) { *out << missing.name; }

class PanelMissingServiceTest : public PanelTest, public testing::WithParamInterface<Missing> {};

TEST_P(PanelMissingServiceTest, GivesTwoAndLeavesTheInstanceUntouched) {
  panel.withholdMessages = !GetParam().messages;
  panel.withholdPanels = !GetParam().panels;
  instance->binding.targetItem = targetItem;
  std::strcpy(instance->settings.targetName, "stale");
  // A byte copy catches a change to any field, without a list of fields that has to grow with the
  // struct.
  std::vector<unsigned char> before(sizeof(ControlInstance));
  std::memcpy(before.data(), instance, sizeof(ControlInstance));
  const long allocations = memoryAllocationCount();

  EXPECT_EQ(open(), 2);
  EXPECT_EQ(std::memcmp(before.data(), instance, sizeof(ControlInstance)), 0);
  EXPECT_EQ(panel.panelsCreated, 0);
  EXPECT_TRUE(panel.events.empty());
  EXPECT_EQ(memoryAllocationCount(), allocations);
  if (GetParam().errorShown) {
    ASSERT_EQ(fake::messages().size(), 1u);
    const fake::FakeMessage& shownMessage = fake::messages()[0];
    EXPECT_EQ(shownMessage.kind, "error");
    EXPECT_EQ(shownMessage.line1, "Unable to activate global LWPanelServices");
    ASSERT_TRUE(shownMessage.hasLine2);
    EXPECT_EQ(shownMessage.line2, "     please add plug-in lwpanels.p");
  } else {
    EXPECT_TRUE(fake::messages().empty());
  }
}

// The last argument names each case after its entry, so a failure reads as NoPanels and not as an
// index. GoogleTest accepts just letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Services, PanelMissingServiceTest,
                         testing::Values(Missing{"NoMessages", false, true, false},
                                         Missing{"NoPanels", true, false, true},
                                         Missing{"Neither", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
