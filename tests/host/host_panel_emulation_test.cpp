// The emulated "LWPanelServices" and its scripted user, driven by a small panel of the test's own
// that uses the service as a panel server does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "hostsim/hostsim.h"

namespace {

using hostsim::Host;
using hostsim::PanelUser;

// The closing null ends the list. The description carries only the address of the array and no
// count, and the host's record later shows exactly X, Y and Z.
const char* const kAxes[] = {"X", "Y", "Z", nullptr};

// What the test panel read back from its controls, in order of adding; -1 when not read.
struct ReadBack {
  // Starts at -1 so that three outcomes stay apart: -1 when the panel was never opened, 0 when the
  // user cancelled, 1 when the user confirmed.
  int opened = -1;
  int32_t item = -1;
  int32_t choice = -1;
  double vector[3] = {-1, -1, -1};
  double angle = -1;
  double percent = -1;
  bool walkEnded = false;
};

// The type tag goes in beside the number, so a record built here can be handed to controlSet as it
// is, or to controlGet to say which kind of value is wanted.
PanelControlValue integerValue(int32_t value) {
  PanelControlValue record{};
  record.integer = {kValueInteger, value};
  return record;
}

PanelControlValue floatValue(double value) {
  PanelControlValue record{};
  record.real = {kValueFloat, 0, value};
  return record;
}

// Five controls, each set once; after confirming, each is read back in a second walk.
int testPanel(int, HostServiceLookup lookup, void* local, void*) {
  // With the service withheld the lookup gives null, and the status 2 returned here comes back
  // through runPanel. No panel has been created by then, so there is nothing to destroy.
  auto* panels = static_cast<const HostPanelServices*>(lookup("LWPanelServices", 0));
  if (!panels) return 2;
  auto* out = static_cast<ReadBack*>(local);
  PanelId panel = panels->panelCreate("Emulation Panel", nullptr);
  PanelControlDescription description{};
  PanelControl* previous = nullptr;
  // Adds a control, finds it again by stepping once from the control before it, and sets its
  // value. A null previous makes the first step yield the first control. The description is
  // captured by reference, so its words must be filled before the call, and a word that is not
  // rewritten still holds what was put there for an earlier control.
  auto add = [&](const char* type, const char* label, PanelControlValue value) {
    panels->panelAddControl(panel, type, &description, label);
    PanelControl* control = panels->panelNextControl(panel, previous);
    control->controlSet(control, kControlValueTag, &value);
    previous = control;
  };
  description.word[0] = 16;
  // The lookup function itself travels in the description as an integer. The recording test
  // compares this word with Host::lookup() to see that it arrived unchanged.
  description.word[1] = reinterpret_cast<intptr_t>(lookup);
  add("LWListControl", "Pick", integerValue(0));
  description.word[0] = 9;
  description.word[1] = reinterpret_cast<intptr_t>(kAxes);
  add("ChoiceControl", "Axis", integerValue(1));
  description.word[0] = 6;
  // Built by hand because the two helpers make records for a single number only, while this one
  // holds three.
  PanelControlValue vector{};
  vector.vector = {kValueFloatVector, 0, {1.5, -2.5, 3.5}};
  add("FVecInfoControl", "Vector", vector);
  description.word[0] = 3;
  add("FloatControl", "Angle", floatValue(12.25));
  description.word[0] = 15;
  description.word[2] = 0;
  description.word[3] = 100;
  add("PercentControl", "Percent", floatValue(100));

  // The scripted user acts inside this call: the result is 1 for a confirmed panel and 0 for a
  // cancelled one. On cancel the block below is skipped, which leaves the other fields of the
  // ReadBack at their starting values.
  out->opened = panels->panelOpen(panel, kPanelOpenFlags);
  if (out->opened) {
    PanelControl* control = panels->panelNextControl(panel, nullptr);
    // Holds -1 before the first read, and serves both integer controls. The walk has to follow the
    // order of adding, because controls are told apart here by position and not by label.
    PanelControlValue value = integerValue(-1);
    control->controlGet(control, kControlValueTag, &value);
    out->item = value.integer.value;
    control = panels->panelNextControl(panel, control);
    control->controlGet(control, kControlValueTag, &value);
    out->choice = value.integer.value;
    control = panels->panelNextControl(panel, control);
    // A vector needs a record of its own kind, so only the type is filled in before the read and
    // the three components come from the control.
    PanelControlValue readVector{};
    readVector.type = kValueFloatVector;
    control->controlGet(control, kControlValueTag, &readVector);
    for (int i = 0; i < 3; ++i) out->vector[i] = readVector.vector.value[i];
    control = panels->panelNextControl(panel, control);
    PanelControlValue real = floatValue(-1);
    control->controlGet(control, kControlValueTag, &real);
    out->angle = real.real.value;
    control = panels->panelNextControl(panel, control);
    control->controlGet(control, kControlValueTag, &real);
    out->percent = real.real.value;
    // Five controls were added and the walk now stands on the fifth, so one more step has to give
    // null.
    out->walkEnded = panels->panelNextControl(panel, control) == nullptr;
  }
  // Reached after confirming and after cancelling alike, so the host counts no panel of this
  // function as still open.
  panels->panelDestroy(panel);
  return 0;
}

// Gives each test a fresh host with two objects. "Other" is added before "Picked", so a pick that
// merely took the first object would return the wrong ID. The module is declared before the host
// because the host is constructed from it and must be destroyed first.
class PanelEmulation : public ::testing::Test {
 protected:
  PanelEmulation() : module_(hostsim::defaultModulePath()), host_(module_) {
    hostsim::Object object;
    object.name = "Picked";
    other_ = host_.addObject(hostfixture::named("Other", {}));
    picked_ = host_.addObject(object);
  }
  hostsim::Module module_;
  Host host_;
  HostItemId other_ = nullptr, picked_ = nullptr;
};

// Runs a cancelled session, so the record shows what the panel did by itself: five controls added
// and set, none read back.
TEST_F(PanelEmulation, RecordsWhatThePanelShowed) {
  ReadBack back;
  PanelUser user;
  user.confirm = false;
  ASSERT_EQ(host_.runPanel(testPanel, &back, user), 0);
  ASSERT_EQ(host_.panels().size(), 1u);
  const hostsim::PanelRecord& panel = host_.panels()[0];
  EXPECT_EQ(panel.title, "Emulation Panel");
  EXPECT_TRUE(panel.opened);
  EXPECT_EQ(panel.openFlags, 3);
  EXPECT_EQ(panel.openResult, 0);
  EXPECT_TRUE(panel.destroyed);
  ASSERT_EQ(panel.controls.size(), 5u);

  const std::vector<std::pair<std::string, std::string>> expected = {{"LWListControl", "Pick"},
                                                                     {"ChoiceControl", "Axis"},
                                                                     {"FVecInfoControl", "Vector"},
                                                                     {"FloatControl", "Angle"},
                                                                     {"PercentControl", "Percent"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(panel.controls[i].typeName, expected[i].first);
    EXPECT_EQ(panel.controls[i].label, expected[i].second);
    EXPECT_EQ(panel.controls[i].setCount, 1);
    EXPECT_EQ(panel.controls[i].getCount, 0);  // cancelled: nothing read back
    EXPECT_FALSE(panel.controls[i].entered);
  }
  EXPECT_EQ(panel.controls[0].description[0], 16);
  EXPECT_EQ(panel.controls[0].description[1], reinterpret_cast<intptr_t>(Host::lookup()));
  EXPECT_EQ(panel.controls[1].choices, (std::vector<std::string>{"X", "Y", "Z"}));
  EXPECT_TRUE(panel.controls[0].choices.empty());
  EXPECT_EQ(panel.controls[4].description[0], 15);
  EXPECT_EQ(panel.controls[4].description[3], 100);

  EXPECT_EQ(panel.controls[1].valueType, kValueInteger);
  EXPECT_EQ(panel.controls[1].integer, 1);
  EXPECT_EQ(panel.controls[2].valueType, kValueFloatVector);
  EXPECT_EQ(panel.controls[2].reals, (hostsim::Vec3{1.5, -2.5, 3.5}));
  EXPECT_EQ(panel.controls[3].valueType, kValueFloat);
  EXPECT_EQ(panel.controls[3].reals[0], 12.25);
  // The 0 shows that panelOpen ran and reported a cancel, since an unopened panel would have left
  // -1. The item still holds its -1 because the read-back block was skipped.
  EXPECT_EQ(back.opened, 0);
  EXPECT_EQ(back.item, -1);
}

// The script is keyed by control label, with one map for each kind of entry: items by object name,
// integers for the choice, floats for the angle. A user whose confirm flag is not touched confirms
// the panel.
TEST_F(PanelEmulation, ConfirmedEntriesAreWhatThePanelReadsBack) {
  ReadBack back;
  PanelUser user;
  user.items["Pick"] = "Picked";
  user.integers["Axis"] = 2;
  user.floats["Angle"] = -45.5;
  ASSERT_EQ(host_.runPanel(testPanel, &back, user), 0);
  EXPECT_EQ(back.opened, 1);
  // Item IDs are pointers while the list control carries 32 bits, so the expected ID is narrowed
  // in the same way before comparing. The check for non-zero below keeps a real pick apart from
  // picking nothing.
  EXPECT_EQ(back.item, static_cast<int32_t>(reinterpret_cast<intptr_t>(picked_)));
  EXPECT_NE(back.item, 0);
  EXPECT_EQ(back.choice, 2);
  EXPECT_EQ(back.angle, -45.5);
  // Controls the user left alone give back what the panel set.
  EXPECT_EQ(back.vector[0], 1.5);
  EXPECT_EQ(back.vector[1], -2.5);
  EXPECT_EQ(back.vector[2], 3.5);
  EXPECT_EQ(back.percent, 100);
  EXPECT_TRUE(back.walkEnded);
  const hostsim::PanelRecord& panel = host_.panels().at(0);
  EXPECT_EQ(panel.openResult, 1);
  EXPECT_TRUE(panel.controls[0].entered);
  EXPECT_FALSE(panel.controls[4].entered);
  for (const auto& control : panel.controls) EXPECT_EQ(control.getCount, 1) << control.label;
  // The record keeps what the panel set, not what the user typed.
  EXPECT_EQ(panel.controls[3].reals[0], 12.25);
}

// An empty name in the script is an entry in its own right and means no item. It yields 0, not the
// -1 that would remain if the control had never been read.
TEST_F(PanelEmulation, PickingNoItemGivesZero) {
  ReadBack back;
  PanelUser user;
  user.items["Pick"] = "";
  ASSERT_EQ(host_.runPanel(testPanel, &back, user), 0);
  EXPECT_EQ(back.item, 0);
}

// The count of panels created keeps growing, while the list of records drops closed panels when a
// later session begins. After two sessions the count is 2 and the list holds one record.
TEST_F(PanelEmulation, EachPanelGetsItsOwnRecord) {
  ReadBack first, second;
  PanelUser user;
  user.items["Pick"] = "Other";
  host_.runPanel(testPanel, &first, user);
  EXPECT_EQ(host_.panelsCreated(), 1u);
  user.items["Pick"] = "Picked";
  user.confirm = false;
  host_.runPanel(testPanel, &second, user);
  EXPECT_EQ(host_.panelsCreated(), 2u);
  // The first panel was closed before the second session began: only the second's is kept.
  ASSERT_EQ(host_.panels().size(), 1u);
  EXPECT_EQ(host_.panels()[0].openResult, 0);
  EXPECT_EQ(first.item, static_cast<int32_t>(reinterpret_cast<intptr_t>(other_)));
  EXPECT_EQ(second.item, -1);
  EXPECT_EQ(second.opened, 0);
}

// A panel the module keeps open past its session, and the control it added.
struct LeftOpen {
  const HostPanelServices* panels = nullptr;
  PanelId panel = nullptr;
  PanelControl* control = nullptr;
};

// Neither opens nor destroys its panel, and hands the pointers out through the local data so that
// the test can go on using them after runPanel has returned. The control comes straight from
// panelAddControl here, without a walk.
int leaveOpen(int, HostServiceLookup lookup, void* local, void*) {
  auto* out = static_cast<LeftOpen*>(local);
  out->panels = static_cast<const HostPanelServices*>(lookup("LWPanelServices", 0));
  out->panel = out->panels->panelCreate("Left Open", nullptr);
  PanelControlDescription description{};
  description.word[0] = 3;
  out->control = out->panels->panelAddControl(out->panel, "FloatControl", &description, "Angle");
  return 0;
}

// Three sessions run: one closed panel, one left open, one closed again. The first record goes,
// the open panel's moves up to index 0, and the latest session's follows it at index 1.
TEST_F(PanelEmulation, OpenPanelsKeepTheirRecordsWhileClosedOnesGo) {
  ReadBack back;
  LeftOpen open;
  host_.runPanel(testPanel, &back, PanelUser{});
  host_.runPanel(leaveOpen, &open, PanelUser{});
  host_.runPanel(testPanel, &back, PanelUser{});
  ASSERT_EQ(host_.panels().size(), 2u);
  EXPECT_EQ(host_.panels()[0].title, "Left Open");
  EXPECT_FALSE(host_.panels()[0].destroyed);
  EXPECT_EQ(host_.panels()[1].title, "Emulation Panel");
  EXPECT_EQ(host_.held().openPanels, 1u);

  // The open panel's control still reaches its own record after the records before it went.
  PanelControlValue value = floatValue(7.5);
  open.control->controlSet(open.control, kControlValueTag, &value);
  EXPECT_EQ(host_.panels()[0].controls.at(0).reals[0], 7.5);
  EXPECT_EQ(host_.panels()[0].controls.at(0).setCount, 1);
  // The other panel's "Angle" is its fourth control and must still read 12.25, which shows that
  // the 7.5 reached the open panel alone.
  EXPECT_EQ(host_.panels()[1].controls.at(3).reals[0], 12.25);

  // Closed outside any session, its record goes at once; the latest session's stays.
  open.panels->panelDestroy(open.panel);
  ASSERT_EQ(host_.panels().size(), 1u);
  EXPECT_EQ(host_.panels()[0].title, "Emulation Panel");
  EXPECT_EQ(host_.held().openPanels, 0u);
  // Destroying a panel lowers the number open but not the number created, which stays at 3 for the
  // three sessions.
  EXPECT_EQ(host_.panelsCreated(), 3u);
}

TEST_F(PanelEmulation, WithheldServiceGivesNoPanel) {
  host_.withholdService("LWPanelServices");
  ReadBack back;
  EXPECT_EQ(host_.runPanel(testPanel, &back, PanelUser{}), 2);
  EXPECT_TRUE(host_.panels().empty());
  // The lookup is recorded although it gave null. This is checked before the second run, which
  // looks the service up again.
  EXPECT_EQ(host_.lookups(), std::vector<std::string>{"LWPanelServices"});
  host_.withholdService("LWPanelServices", false);
  EXPECT_EQ(host_.runPanel(testPanel, &back, PanelUser{}), 0);
  EXPECT_EQ(host_.panels().size(), 1u);
}

// Each script is wrong in a different way: an object that is not in the scene, a label that no
// control has, and a number entered for a control that takes an item. Each has to surface as an
// exception, not as an entry silently ignored.
TEST_F(PanelEmulation, ScriptMistakesAreReported) {
  ReadBack back;
  PanelUser unknownObject;
  unknownObject.items["Pick"] = "Nobody";
  EXPECT_THROW(host_.runPanel(testPanel, &back, unknownObject), std::runtime_error);
  EXPECT_TRUE(host_.panels().empty());  // refused before the panel ran

  PanelUser unknownLabel;
  // Two letters are swapped, so the entry matches none of the panel's labels, "Angle" included.
  unknownLabel.floats["Angel"] = 3;
  EXPECT_THROW(host_.runPanel(testPanel, &back, unknownLabel), std::runtime_error);

  PanelUser wrongKind;  // an item list is picked by name, not typed as a number
  wrongKind.integers["Pick"] = 4;
  EXPECT_THROW(host_.runPanel(testPanel, &back, wrongKind), std::runtime_error);
}

// The instance itself is valid and applied to an object with a point. Only the request to open a
// panel for it has to throw.
TEST_F(PanelEmulation, AServerWithoutAPanelCannotBeOpened) {
  hostsim::Object object;
  object.name = "Target";
  object.restPoints = {{0, 0, 0}};
  const auto id = host_.apply(host_.addObject(object), "TorviPoints");
  EXPECT_THROW(host_.openPanel(id, PanelUser{}), std::runtime_error);
}

}  // namespace
