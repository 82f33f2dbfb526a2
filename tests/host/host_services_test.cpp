// The emulated host's services over its scene, as a module sees them through the lookup it is
// handed at activation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "hostsim/hostsim.h"

namespace {

using hostsim::Host;
using hostsim::Vec3;

// Gives each test an empty scene in a fresh host. The module is declared first because the host is
// constructed from it, and members are destroyed in reverse order.
class HostServicesTest : public ::testing::Test {
 protected:
  HostServicesTest() : module_(hostsim::defaultModulePath()), host_(module_) {}

  // The lookup returns an untyped pointer, so the caller must pair the service name with the right
  // type; a mismatch would not be noticed here. A missing service throws, which ends the test with
  // the name instead of dereferencing null.
  template <typename Service>
  const Service& service(const char* name) {
    const void* found = Host::lookup()(name, 0);
    if (!found) throw std::runtime_error(std::string("no service ") + name);
    return *static_cast<const Service*>(found);
  }

  // Derives the file name from the object name, so "Alpha" becomes /objects/Alpha.lwo, the path
  // that the service is later expected to report.
  HostItemId add(const std::string& name, std::vector<Vec3> points = {}) {
    hostsim::Object object;
    object.name = name;
    object.file = "/objects/" + name + ".lwo";
    object.restPoints = std::move(points);
    return host_.addObject(object);
  }

  hostsim::Module module_;
  Host host_;
};

TEST_F(HostServicesTest, ItemsWalkInTheOrderAdded) {
  const HostItemId a = add("A"), b = add("B"), c = add("C");
  const auto& items = service<HostItemInfo>("LW Item Info");
  std::vector<HostItemId> walked;
  // The walk starts from itemFirst and ends at the first null, so it relies on no valid item ever
  // having the ID 0.
  for (HostItemId item = items.itemFirst(kItemTypeObject, nullptr); item;
       item = items.itemNext(item))
    walked.push_back(item);
  EXPECT_EQ(walked, (std::vector<HostItemId>{a, b, c}));
  EXPECT_EQ(walked, host_.objects());
  // Item IDs are small non-zero values, so they fit the panel's 32-bit item lists.
  for (HostItemId item : walked) {
    EXPECT_NE(item, nullptr);
    EXPECT_LE(reinterpret_cast<intptr_t>(item), intptr_t{INT32_MAX});
  }
  EXPECT_EQ(items.itemNext(nullptr), nullptr);
  EXPECT_EQ(items.itemFirst(1, nullptr), nullptr);  // no lights or cameras in this scene
}

TEST_F(HostServicesTest, AnEmptySceneHasNoFirstItem) {
  EXPECT_EQ(service<HostItemInfo>("LW Item Info").itemFirst(kItemTypeObject, nullptr), nullptr);
}

TEST_F(HostServicesTest, NamesFilesAndPointCounts) {
  const HostItemId a = add("Alpha", {{0, 0, 0}, {1, 1, 1}});
  const HostItemId b = add("Beta", {{0, 0, 0}});
  // Sets the count apart from the one rest point stored. The service must report this number,
  // which is also too large for 16 bits.
  host_.object(b).pointCount = 70000;
  const auto& items = service<HostItemInfo>("LW Item Info");
  const auto& objects = service<HostObjectInfo>("LW Object Info");
  EXPECT_STREQ(items.itemName(a), "Alpha");
  EXPECT_STREQ(items.itemName(b), "Beta");
  EXPECT_EQ(items.itemName(nullptr), nullptr);  // item 0 has no name
  EXPECT_STREQ(objects.objectFileName(a), "/objects/Alpha.lwo");
  EXPECT_EQ(objects.objectPointCount(a), 2);
  EXPECT_EQ(objects.objectPointCount(b), 70000);
  EXPECT_EQ(objects.objectPointCount(nullptr), 0);
  EXPECT_EQ(host_.findObject("Beta"), b);
  EXPECT_EQ(host_.findObject("Gamma"), nullptr);
}

TEST_F(HostServicesTest, RotationFollowsTheObjectAtTheTimeAsked) {
  const HostItemId still = add("Still");
  const HostItemId spinning = add("Spinning");
  // Each channel gets its own slope, so a swapped pair of angles would show. At time 0.5 the
  // slopes 1, -1 and 2 give heading 0.5, pitch -0.5 and bank 1.0.
  hostsim::Motion& motion = host_.object(spinning).motion;
  motion.channels[hostsim::kHeading] = hostfixture::ramp(0, 1);
  motion.channels[hostsim::kPitch] = hostfixture::ramp(0, -1);
  motion.channels[hostsim::kBank] = hostfixture::ramp(0, 2);
  const auto& items = service<HostItemInfo>("LW Item Info");
  // Filled with nines so that a call that wrote nothing could not pass for a rotation of zero.
  double out[3] = {9, 9, 9};
  items.itemParam(still, kItemParamRotation, 1.0, out);
  EXPECT_EQ((Vec3{out[0], out[1], out[2]}), (Vec3{0, 0, 0}));
  items.itemParam(spinning, kItemParamRotation, 0.5, out);
  EXPECT_EQ((Vec3{out[0], out[1], out[2]}), (Vec3{0.5, -0.5, 1.0}));
}

TEST_F(HostServicesTest, PoseTurnsHeadingAboutYPitchAboutXBankAboutZ) {
  // The arc cosine of 0 is a quarter turn in radians. Sines and cosines of it are not exact in
  // floating point, hence the small tolerance in the comparisons.
  const double quarter = std::acos(0.0);
  struct Case {
    Vec3 rotation, point, expected;
  };
  const std::vector<Case> cases = {
      {{quarter, 0, 0}, {1, 0, 0}, {0, 0, -1}},
      {{0, quarter, 0}, {0, 1, 0}, {0, 0, 1}},
      {{0, 0, quarter}, {1, 0, 0}, {0, 1, 0}},
      // Bank first, then pitch, then heading.
      {{quarter, quarter, 0}, {0, 1, 0}, {1, 0, 0}},
  };
  // The last case fixes the order of turns: pitch takes {0, 1, 0} to {0, 0, 1}, and heading takes
  // that to {1, 0, 0}. With heading first the point would not move, and pitch would then leave it
  // at {0, 0, 1}.
  for (const Case& c : cases) {
    const Vec3 turned = hostsim::rotate(c.rotation, c.point);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(turned[i], c.expected[i], 1e-12);
  }
  hostsim::Object object;
  // The bank turns {1, 0, 0} into {0, 1, 0}, and adding the position {1, 2, 3} gives {1, 3, 3}.
  // The turn has to come before the move.
  hostfixture::setPose(object, {1, 2, 3}, {0, 0, quarter});
  const Vec3 world =
      hostsim::localTransform(hostsim::evaluate(object.motion, 0.0), object.motion.pivot)
          .apply({1, 0, 0});
  EXPECT_NEAR(world[0], 1, 1e-12);
  EXPECT_NEAR(world[1], 3, 1e-12);
  EXPECT_NEAR(world[2], 3, 1e-12);
  EXPECT_EQ(object.rotationAt(5.0), (Vec3{0, 0, quarter}));
}

// A null second line and an empty one are kept apart: the first is recorded as no value, the
// second as an empty string.
TEST_F(HostServicesTest, MessagesAreRecordedWithTheirKind) {
  const auto& messages = service<HostMessages>("Info Messages");
  messages.messageInfo("first", nullptr);
  messages.messageError("second", "more");
  messages.messageWarning("third", "");
  ASSERT_EQ(host_.messages().size(), 3u);
  EXPECT_EQ(host_.messages()[0].kind, "info");
  EXPECT_FALSE(host_.messages()[0].line2.has_value());
  EXPECT_EQ(host_.messages()[1].kind, "error");
  EXPECT_EQ(host_.messages()[1].line2, std::optional<std::string>("more"));
  EXPECT_EQ(host_.messages()[2].kind, "warning");
  EXPECT_EQ(host_.messages()[2].line1, "third");
  EXPECT_EQ(host_.messages()[2].line2, std::optional<std::string>(""));
  host_.clearMessages();
  EXPECT_TRUE(host_.messages().empty());
}

// A withheld service and an unknown name both give null, and both requests are recorded like the
// successful ones, in calling order and with repeats.
TEST_F(HostServicesTest, LookupsAreRecordedAndWithheldServicesGiveNull) {
  host_.withholdService("LW Object Info");
  EXPECT_NE(Host::lookup()("LW Item Info", 0), nullptr);
  EXPECT_EQ(Host::lookup()("LW Object Info", 0), nullptr);
  EXPECT_EQ(Host::lookup()("No Such Service", 0), nullptr);
  host_.withholdService("LW Object Info", false);
  EXPECT_NE(Host::lookup()("LW Object Info", 0), nullptr);
  EXPECT_EQ(host_.lookups(), (std::vector<std::string>{"LW Item Info", "LW Object Info",
                                                       "No Such Service", "LW Object Info"}));
}

TEST_F(HostServicesTest, ServicesAnswerForTheHostThatCalls) {
  const HostItemId mine = add("Mine");
  Host newer(module_);
  newer.addObject(hostfixture::named("Theirs", {}));
  // Outside a call the newest host answers.
  EXPECT_STREQ(service<HostItemInfo>("LW Item Info").itemName(mine), "Theirs");
  // Inside a call the calling host answers: the older host's 51st target is warned in the older
  // host.
  for (int i = 0; i < 51; ++i) {
    hostsim::Object object;
    object.name = "T" + std::to_string(i);
    object.restPoints = {{0, 0, 0}};
    host_.apply(host_.addObject(object), "TorviPoints");
  }
  // One warning in the older host and none in the newer shows that the message went to the host
  // making the call, although the other was created later.
  EXPECT_EQ(host_.messages().size(), 1u);
  EXPECT_TRUE(newer.messages().empty());
}

TEST_F(HostServicesTest, FramesHandBeyondTheRestPointsZeroes) {
  const HostItemId item = add("Short", {{1, 2, 3}});
  // Claims three points while one rest position is stored, so the frame must hold {1, 2, 3}
  // followed by two points at the origin.
  host_.object(item).pointCount = 3;
  const auto frames = host_.runFrame(0, 0.0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].host, (std::vector<Vec3>{{1, 2, 3}, {0, 0, 0}, {0, 0, 0}}));
  // No handler is applied to the object, so the final points equal the ones the host handed in.
  EXPECT_EQ(frames[0].final, frames[0].host);
}

TEST_F(HostServicesTest, DestroyedInstancesAreGone) {
  const HostItemId item = add("Target", {{0, 0, 0}});
  const auto id = host_.apply(item, "TorviPoints");
  EXPECT_EQ(host_.instancesOn(item), std::vector<hostsim::InstanceId>{id});
  host_.destroy(id);
  EXPECT_TRUE(host_.instancesOn(item).empty());
  EXPECT_THROW(host_.instance(id), std::out_of_range);
  // Destroying the same ID again throws out_of_range, just as looking it up does, so a stale ID is
  // reported and not ignored.
  EXPECT_THROW(host_.destroy(id), std::out_of_range);
}

}  // namespace
