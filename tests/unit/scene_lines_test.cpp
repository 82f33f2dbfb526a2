// TorviControl's six scene lines: what save writes, what load makes of good, damaged, hostile and
// missing lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "control_rig.h"
#include "handlers/control/scene_lines.h"

namespace {

// text is a copy taken during the callback; length keeps the count that was passed beside it, so a
// test can compare the two.
struct SavedLine {
  std::string text;
  int length;
};

// handle is the vector that save put into its HostSaveState. The string is built up to the first
// NUL, so the line has to arrive terminated.
void writeLine(void* handle, const char* buffer, int length) {
  static_cast<std::vector<SavedLine>*>(handle)->push_back({buffer, length});
}

// The state points at a vector on this frame, so the callback may run only while controlSave does.
std::vector<SavedLine> save(ControlInstance* instance) {
  std::vector<SavedLine> lines;
  HostSaveState state{nullptr, &lines, writeLine};
  EXPECT_EQ(controlSave(instance, &state), 0);
  return lines;
}

// The host's side of a load: hands out the lines in order, then reports that none is left.
struct Reader {
  std::vector<std::string> lines;
  // Nothing sets this back, so a Reader serves one load; a second load would carry on where the
  // first stopped.
  size_t next = 0;
  // Fill the whole buffer without a NUL, as a careless host might.
  bool unterminated = false;
};

// Returns the number of characters handed out, or -1 once the lines have run out, with the buffer
// left untouched. An empty line returns 0 and so differs from a missing one.
int readLine(void* handle, char* buffer, int length) {
  auto* reader = static_cast<Reader*>(handle);
  if (reader->next >= reader->lines.size()) return -1;
  const std::string& line = reader->lines[reader->next++];
  if (reader->unterminated) {
    // The filler goes in first and the line over it, so the text runs on into letters: "Skin" in
    // an 80-byte buffer is followed by 76 q's.
    std::memset(buffer, 'q', size_t(length));
    std::memcpy(buffer, line.data(), std::min(line.size(), size_t(length)));
    return length;
  }
  // One byte is kept for the NUL, so length must be at least 1. A 200-character line in an 80-byte
  // buffer gives 79 characters; the rest is dropped, not handed out by the next call.
  const size_t n = std::min(line.size(), size_t(length - 1));
  std::memcpy(buffer, line.data(), n);
  buffer[n] = '\0';
  return int(n);
}

// Damaged and missing lines must give 0 as well: the tests expect a load to succeed whatever the
// lines hold.
void load(ControlInstance* instance, Reader& reader) {
  HostLoadState state{nullptr, &reader, readLine};
  EXPECT_EQ(controlLoad(instance, &state), 0);
}

struct SceneLines : ::testing::Test {
  void SetUp() override {
    fake::reset();
    instance = rig::control(fake::addObject("Arm", 3));
  }
  void TearDown() override {
    // The instance goes before the reset, while the fake host it was made on still has its object.
    controlDestroy(instance);
    fake::reset();
  }
  ControlInstance* instance = nullptr;
};

TEST_F(SceneLines, FreshInstanceSavesItsDefaultsInSixFullBufferLines) {
  const std::vector<SavedLine> lines = save(instance);
  ASSERT_EQ(lines.size(), 6u);
  // The order of the lines is the file format: target name, morph name, axis, angle at zero, angle
  // at full, maximum strength.
  const char* expected[] = {"none", "none", "2", "0.000000", "1.570955", "1.000000"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(lines[i].text, expected[i]) << "line " << i + 1;
    // The length is that of the buffer and not of the text: "none" goes out with 80 too.
    EXPECT_EQ(lines[i].length, 80) << "line " << i + 1;
  }
}

TEST_F(SceneLines, PanelValuesAreSavedAsRadiansAndFraction) {
  copyName(instance->settings.targetName, "Skin");
  copyName(instance->settings.morphName, "Arm Morph");
  instance->settings.axis = 0;
  // The panel's factor is not quite pi/180: -30 degrees become -0.523652, where the exact factor
  // would give -0.523599.
  instance->settings.angleAtZero = -30 * kPanelDegreesToRadians;
  instance->settings.maxStrength = 0.5;
  const std::vector<SavedLine> lines = save(instance);
  EXPECT_EQ(lines[0].text, "Skin");
  EXPECT_EQ(lines[1].text, "Arm Morph");
  EXPECT_EQ(lines[2].text, "0");
  EXPECT_EQ(lines[3].text, "-0.523652");
  EXPECT_EQ(lines[5].text, "0.500000");
}

TEST_F(SceneLines, RoundTripGivesNamesExactlyAndNumbersToSixDecimals) {
  copyName(instance->settings.targetName, "Skin");
  // "none" is also what a fresh instance saves, and it must come back as that same text.
  copyName(instance->settings.morphName, "none");
  instance->settings.axis = 1;
  // One decimal more than a line keeps: 0.1234567 is written as 0.123457, and exactly that number
  // must be read back.
  instance->settings.angleAtZero = 0.1234567;
  instance->settings.maxStrength = 0.75;
  Reader reader;
  for (const SavedLine& line : save(instance)) reader.lines.push_back(line.text);

  // A second instance, so that the values set above can only have come through the lines.
  ControlInstance* loaded = rig::control(fake::addObject("Copy", 3));
  load(loaded, reader);
  EXPECT_STREQ(loaded->settings.targetName, "Skin");
  EXPECT_STREQ(loaded->settings.morphName, "none");
  EXPECT_EQ(loaded->settings.axis, 1);
  EXPECT_EQ(loaded->settings.angleAtZero, 0.123457);
  // Not set above, so this is the default after rounding. The default itself lies slightly lower
  // and is rounded up, which the next check holds fast.
  EXPECT_EQ(loaded->settings.angleAtFull, 1.570955);
  EXPECT_GT(loaded->settings.angleAtFull,
            kDefaultAngleAtFull);  // the panel then shows a bit over 90
  EXPECT_EQ(loaded->settings.maxStrength, 0.75);
  EXPECT_EQ(loaded->binding.state, BindState::kPending);
  controlDestroy(loaded);
}

TEST_F(SceneLines, HugeNumbersStayWithinTheLineAndReadBack) {
  // Sizes on both sides of what fits with six decimals: 9.99e69 takes 70 digits, the point and six
  // decimals, 77 characters, while 1e300 would need 301 digits before the point. A line holds 79
  // and the NUL.
  const double values[] = {1e71,
                           -1e71,
                           1e300,
                           -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           9.99e69};
  for (double value : values) {
    instance->settings.angleAtZero = value;
    // The opposite sign sends both signs of a size through the lines, where the minus costs one
    // more character.
    instance->settings.angleAtFull = -value;
    instance->settings.maxStrength = value;
    Reader reader;
    for (const SavedLine& line : save(instance)) {
      ASSERT_LT(line.text.size(), 80u) << value;
      reader.lines.push_back(line.text);
    }
    ControlInstance* loaded = rig::control(fake::addObject("Copy", 3));
    load(loaded, reader);
    // Equality is exact, so the text needs enough digits to name the same double whatever form it
    // takes; a shortened max() could come back as a neighbour or as infinity.
    EXPECT_EQ(loaded->settings.angleAtZero, value) << reader.lines[3];
    EXPECT_EQ(loaded->settings.angleAtFull, -value) << reader.lines[4];
    EXPECT_EQ(loaded->settings.maxStrength, value) << reader.lines[5];
    controlDestroy(loaded);
  }
}

// A load changes the settings and the state but not the item or the slot. While the state is
// pending, those two may therefore belong to the earlier name, here Skin, and not to Other.
TEST_F(SceneLines, LoadMarksABoundInstancePendingAndKeepsItsItems) {
  HostItemId skin = fake::addObject("Skin", 3);
  instance->binding.state = BindState::kBound;
  instance->binding.targetItem = skin;
  instance->binding.targetSlot = 4;
  Reader reader{{"Other", "none", "2", "0", "1", "1"}};
  load(instance, reader);
  EXPECT_EQ(instance->binding.state, BindState::kPending);
  EXPECT_EQ(instance->binding.targetItem, skin);
  EXPECT_EQ(instance->binding.targetSlot, 4);
  EXPECT_STREQ(instance->settings.targetName, "Other");
}

// what labels the case in failure messages, lines are the six in saved order, and the rest are the
// values expected after the load.
struct DamagedCase {
  const char* what;
  std::vector<std::string> lines;
  int axis;
  double atZero, atFull, strength;
};

// A number is read as far as it goes and the rest is dropped: "  -0.5e1q" skips the blanks, takes
// -0.5e1 and stops at q, giving -5. Text without a number gives 0, 1e400 overflows to infinity and
// 0x10 is read as hexadecimal. An axis outside 0 to 2 becomes 2, while 1.9 stops at the point and
// gives 1.
TEST_F(SceneLines, DamagedNumberLinesConvertAsFarAsTheyReadAsNumbers) {
  const DamagedCase cases[] = {
      {"digits then letters", {"a", "b", "1xyz", "12abc", "  -0.5e1q", "+.25"}, 1, 12, -5, 0.25},
      {"no number at all", {"a", "b", "pitch", "abc", "", "-"}, 0, 0, 0, 0},
      {"axis out of range becomes bank", {"a", "b", "7", "0", "0", "0"}, 2, 0, 0, 0},
      {"negative axis becomes bank", {"a", "b", "-1", "0", "0", "0"}, 2, 0, 0, 0},
      {"axis beyond any integer", {"a", "b", "99999999999999999999", "0", "0", "0"}, 2, 0, 0, 0},
      {"fractional axis",
       {"a", "b", "1.9", "1e400", "-1e400", "0x10"},
       1,
       std::numeric_limits<double>::infinity(),
       -std::numeric_limits<double>::infinity(),
       16},
  };
  // The cases share one instance, so a line without a number has to write 0 over the value of the
  // case before: the axis goes from 1 to 0 in the second case.
  for (const DamagedCase& c : cases) {
    Reader reader{c.lines};
    load(instance, reader);
    EXPECT_EQ(instance->settings.axis, c.axis) << c.what;
    EXPECT_EQ(instance->settings.angleAtZero, c.atZero) << c.what;
    EXPECT_EQ(instance->settings.angleAtFull, c.atFull) << c.what;
    EXPECT_EQ(instance->settings.maxStrength, c.strength) << c.what;
    EXPECT_EQ(instance->binding.state, BindState::kPending) << c.what;
  }
}

TEST_F(SceneLines, OverlongNamesAreCutTo79Characters) {
  const std::string longName(200, 'n');
  // XYZ marks the place of the cut: one character too many would show an X.
  Reader reader{{longName, std::string(79, 'm') + "XYZ", "2", "0", "1", "1"}};
  load(instance, reader);
  EXPECT_EQ(std::string(instance->settings.targetName), std::string(79, 'n'));
  EXPECT_EQ(std::string(instance->settings.morphName), std::string(79, 'm'));
}

TEST_F(SceneLines, UnterminatedLinesFromTheHostStayWithinTheBuffer) {
  // The 0 is next and true turns the filler on, so load has to end the text itself. The name
  // becomes Skin and 75 q's, and a number stops at its first q: "0.5qqq" gives 0.5.
  Reader reader{{"Skin", "Shape", "1", "0.5", "2", "0.25"}, 0, true};
  load(instance, reader);
  EXPECT_EQ(std::strlen(instance->settings.targetName), 79u);
  EXPECT_EQ(std::string(instance->settings.targetName, 4), "Skin");
  EXPECT_EQ(instance->settings.axis, 1);
  EXPECT_EQ(instance->settings.angleAtZero, 0.5);
  EXPECT_EQ(instance->settings.maxStrength, 0.25);
}

// The third read returns -1, and the four numbers keep their values. A line that is there but
// holds no number gives 0 instead.
TEST_F(SceneLines, MissingLinesLeaveTheirFieldsAsTheyWere) {
  copyName(instance->settings.morphName, "Shape");
  instance->settings.axis = 1;
  instance->settings.angleAtZero = 0.3;
  instance->settings.angleAtFull = 0.6;
  instance->settings.maxStrength = 0.9;
  Reader reader{{"Skin", "Arm Morph Longer Name Here"}};
  load(instance, reader);
  EXPECT_STREQ(instance->settings.targetName, "Skin");
  EXPECT_STREQ(instance->settings.morphName, "Arm Morph Longer Name Here");
  EXPECT_EQ(instance->settings.axis, 1);
  EXPECT_EQ(instance->settings.angleAtZero, 0.3);
  EXPECT_EQ(instance->settings.angleAtFull, 0.6);
  EXPECT_EQ(instance->settings.maxStrength, 0.9);
  EXPECT_EQ(instance->binding.state, BindState::kPending);

  Reader none;
  copyName(instance->settings.targetName, "Kept");
  load(instance, none);
  EXPECT_STREQ(instance->settings.targetName, "Kept");
  EXPECT_EQ(instance->binding.state, BindState::kPending);
}

TEST_F(SceneLines, EachReadStartsFromAClearedBuffer) {
  // A short line after a long one must not inherit the long one's tail.
  Reader reader{{"LongTargetName", "Ab", "1", "0.5", "2", "0.25"}};
  load(instance, reader);
  EXPECT_STREQ(instance->settings.morphName, "Ab");
}

}  // namespace
