// Whole scenes saved from one host and loaded into a fresh one: every instance's lines, objects
// found by name, and the loaded scene running as the saved one did.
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

// Points 1 and 3 of the square lie at the same rest positions as the two points of kEdge. That
// match decides which points the control drives, so changing one list means changing the other and
// the indices checked below.
const std::vector<Vec3> kSquare = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
const std::vector<Vec3> kEdge = {{1, 0, 0}, {1, 1, 0}};

// Gives the server names in the order instancesOn reports the instances, so comparing the result
// checks both which handlers an object has and their order.
std::vector<std::string> servers(const Host& host, HostItemId item) {
  std::vector<std::string> names;
  for (InstanceId id : host.instancesOn(item))
    names.push_back(const_cast<Host&>(host).instance(id).server);
  return names;
}

// A target, a control driving two of its points, and a morph object: the objects are added to
// every host alike, with or without handlers.
struct Scene {
  // Keeps a reference to the host, which must therefore outlive the scene. Names and rest points
  // are the same on each call, so text saved from one such host finds its objects in another.
  explicit Scene(Host& host) : host(host) {
    hostsim::Object body = objectWithFile("Body", kSquare);
    hostsim::Object arm = objectWithFile("Arm", kEdge);
    // Moves the arm 5 along Z without turning it. A driven point then ends at a visibly different
    // place from its rest position.
    hostfixture::setPose(arm, {0, 0, 5}, {0, 0, 0});
    hostsim::Object bent = objectWithFile("ArmBent", {{1, 0, 1}, {1, 1, 1}});
    bodyItem = host.addObject(body);
    armItem = host.addObject(arm);
    bentItem = host.addObject(bent);
    // Puts the body last, which is why the tests can take the last entry of a frame as the body.
    host.setOrder({bentItem, armItem, bodyItem});
  }
  // Called only for the host that is to be saved. A host about to load gets the bare objects, so
  // any instance found there afterwards came from the scene text, and its scene's control ID stays
  // at -1.
  void applyHandlers(const std::vector<std::string>& lines) {
    host.apply(bodyItem, "TorviPoints");
    control = host.applyLoaded(armItem, "TorviControl", lines);
    host.apply(bentItem, "TorviMorph");
  }
  Host& host;
  HostItemId bodyItem = nullptr, armItem = nullptr, bentItem = nullptr;
  InstanceId control = -1;
};

class SceneRoundTrip : public ::testing::Test {
 protected:
  SceneRoundTrip() : module_(hostsim::defaultModulePath()) {}
  // The rig with its control bound to "Body", saved from a host of its own.
  std::string savedRig() {
    // The host is gone when this returns, and the text is all that a caller has left of it.
    Host first(module_);
    Scene scene(first);
    scene.applyHandlers(controlLines("Body"));
    return first.saveScene();
  }
  hostsim::Module module_;
};

TEST_F(SceneRoundTrip, AFreshHostGetsEveryInstanceWithItsLines) {
  const std::vector<std::string> lines = {"Body",     "ArmBent",  "0",
                                          "0.100000", "1.200000", "0.750000"};
  std::string text;
  std::vector<std::string> savedLines;
  {
    // The inner block destroys the first host before the second is made, so the loaded scene
    // cannot lean on anything still alive in the saved one.
    Host first(module_);
    Scene scene(first);
    scene.applyHandlers(lines);
    savedLines = first.save(scene.control);
    text = first.saveScene();
  }
  EXPECT_EQ(savedLines, lines);

  Host second(module_);
  Scene scene(second);
  second.loadScene(text);
  EXPECT_EQ(servers(second, scene.bodyItem), std::vector<std::string>{"TorviPoints"});
  EXPECT_EQ(servers(second, scene.armItem), std::vector<std::string>{"TorviControl"});
  EXPECT_EQ(servers(second, scene.bentItem), std::vector<std::string>{"TorviMorph"});
  EXPECT_EQ(second.save(second.instancesOn(scene.armItem).at(0)), lines);
  // Saving the loaded scene again must give the same text character for character, which also
  // covers the order of objects and instances.
  EXPECT_EQ(second.saveScene(), text);
  EXPECT_TRUE(second.messages().empty());
}

TEST_F(SceneRoundTrip, TheLoadedSceneDrivesTheTargetAsTheSavedOneDid) {
  std::string text;
  std::vector<Host::ObjectFrame> before;
  {
    Host first(module_);
    Scene scene(first);
    scene.applyHandlers(controlLines("Body"));
    // Both hosts run frame 0 and then frame 1 with the same times, so whatever is set up in the
    // first frame is set up alike before the compared one.
    first.runFrame(0, 0.0);
    before = first.runFrame(1, 1.0 / 30);
    text = first.saveScene();
  }
  Host second(module_);
  Scene scene(second);
  second.loadScene(text);
  second.runFrame(0, 0.0);
  const auto after = second.runFrame(1, 1.0 / 30);
  ASSERT_EQ(after.size(), before.size());
  // Compared exactly and without a tolerance: the settings pass through text, and any digit lost
  // there that changed a point would show here.
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].final, before[i].final) << i;
  // And the control really drives: points 1 and 3 of the body follow the arm, 0 and 2 stay.
  const auto& body = after.back();
  ASSERT_EQ(body.object, scene.bodyItem);
  // Point 1 rests at {1, 0, 0} and the arm is moved by {0, 0, 5}, so it ends at {1, 0, 5}. Point 3
  // goes from {1, 1, 0} to {1, 1, 5} in the same way.
  EXPECT_EQ(body.final[1], plus(kEdge[0], {0, 0, 5}));
  EXPECT_EQ(body.final[3], plus(kEdge[1], {0, 0, 5}));
  EXPECT_EQ(body.final[0], body.host[0]);
  EXPECT_EQ(body.final[2], body.host[2]);
}

// The saved host added Body, Arm and ArmBent in that order. Here the stranger comes first and the
// rest are reversed, so matching by position would put the body's handler on the stranger.
TEST_F(SceneRoundTrip, ObjectsAreFoundByNameNotByOrder) {
  const std::string text = savedRig();
  Host second(module_);
  // The same objects, added in another order and with a stranger among them.
  hostsim::Object stranger;
  stranger.name = "Stranger";
  const HostItemId strangerItem = second.addObject(stranger);
  const HostItemId bent = second.addObject(objectWithFile("ArmBent", {{1, 0, 1}, {1, 1, 1}}));
  const HostItemId arm = second.addObject(objectWithFile("Arm", kEdge));
  const HostItemId body = second.addObject(objectWithFile("Body", kSquare));
  second.loadScene(text);
  EXPECT_TRUE(second.instancesOn(strangerItem).empty());
  EXPECT_EQ(servers(second, body), std::vector<std::string>{"TorviPoints"});
  EXPECT_EQ(servers(second, arm), std::vector<std::string>{"TorviControl"});
  EXPECT_EQ(servers(second, bent), std::vector<std::string>{"TorviMorph"});
}

// A name alone cannot tell the twins apart, so they are matched in the order they were added: the
// first "Twin" saved goes to the first one in the new host. The lines "Left" and "Right" show
// which instance landed where.
TEST_F(SceneRoundTrip, ObjectsSharingANameKeepTheirOwnInstances) {
  std::string text;
  {
    Host first(module_);
    const HostItemId a = first.addObject(objectWithFile("Twin", kEdge));
    const HostItemId b = first.addObject(objectWithFile("Twin", kEdge));
    first.applyLoaded(a, "TorviControl", controlLines("Left"));
    first.applyLoaded(b, "TorviControl", controlLines("Right"));
    first.apply(b, "TorviPoints");
    text = first.saveScene();
  }
  Host second(module_);
  const HostItemId a = second.addObject(objectWithFile("Twin", kEdge));
  const HostItemId b = second.addObject(objectWithFile("Twin", kEdge));
  second.loadScene(text);
  ASSERT_EQ(servers(second, a), std::vector<std::string>{"TorviControl"});
  // The second twin has two handlers, and they must come back in the order in which they were
  // applied.
  ASSERT_EQ(servers(second, b), (std::vector<std::string>{"TorviControl", "TorviPoints"}));
  EXPECT_EQ(second.save(second.instancesOn(a)[0]).at(0), "Left");
  EXPECT_EQ(second.save(second.instancesOn(b)[0]).at(0), "Right");
}

// Strings in the scene text carry their length in front, as in 3:Arm, so a colon, a line break or
// a word such as "object" inside a name is read as plain characters. An empty line of the control
// has to come back as an empty line too.
TEST_F(SceneRoundTrip, AnyLineTextSurvivesTheSceneText) {
  // Names with the scene text's own separators in them, and an empty one.
  const std::vector<std::vector<std::string>> cases = {
      {"object 4:Body", "12:instance ", "1", "0.000000", "0.000000", "0.000000"},
      {"two\nlines", "", "0", "-1.500000", "2.000000", "0.500000"},
      {" leading and trailing ", "colon:here", "2", "0.000000", "1.570955", "1.000000"},
  };
  for (const auto& lines : cases) {
    std::string text;
    {
      Host first(module_);
      first.applyLoaded(first.addObject(objectWithFile("Arm", kEdge)), "TorviControl", lines);
      text = first.saveScene();
    }
    Host second(module_);
    const HostItemId arm = second.addObject(objectWithFile("Arm", kEdge));
    second.loadScene(text);
    // Stops the test here if nothing was loaded, since the next line indexes the first instance.
    ASSERT_EQ(second.instancesOn(arm).size(), 1u);
    EXPECT_EQ(second.save(second.instancesOn(arm)[0]), lines) << text;
  }
}

// Body and Arm are both present and could have received their handlers. That they stay empty shows
// the names are resolved before the first handler is applied, so a failed load leaves no
// half-built scene.
TEST_F(SceneRoundTrip, AnUnknownObjectNameIsRefusedBeforeAnythingIsApplied) {
  const std::string text = savedRig();
  Host second(module_);
  const HostItemId body = second.addObject(objectWithFile("Body", kSquare));
  const HostItemId arm = second.addObject(objectWithFile("Arm", kEdge));
  EXPECT_THROW(second.loadScene(text), std::runtime_error);  // no "ArmBent"
  EXPECT_TRUE(second.instancesOn(body).empty());
  EXPECT_TRUE(second.instancesOn(arm).empty());
}

TEST_F(SceneRoundTrip, DamagedSceneTextIsRefused) {
  Host host(module_);
  host.addObject(objectWithFile("Arm", kEdge));
  // In order: no text at all, a foreign first line, six lines announced with one supplied, a name
  // length of 9 that runs past "Arm", a length that is not a number, and a line count too large
  // for 64 bits. Each must end in a runtime_error; the standard library's out_of_range is a
  // logic_error and would not satisfy the check.
  const std::vector<std::string> damaged = {
      "",
      "a scene of another kind\n",
      "hostsim scene 1\nobject 3:Arm\ninstance 12:TorviControl 6\n4:none\n",
      "hostsim scene 1\nobject 9:Arm\n",
      "hostsim scene 1\nobject x:Arm\n",
      "hostsim scene 1\nobject 3:Arm\ninstance 12:TorviControl 99999999999999999999\n",
  };
  for (const std::string& text : damaged)
    EXPECT_THROW(host.loadScene(text), std::runtime_error) << text;
  // One host took all the damaged texts in turn, so a single instance left behind by any of them
  // would be found here.
  EXPECT_TRUE(host.instancesOn(host.findObject("Arm")).empty());
}

// The object is there but has no handlers, so loading must succeed and add none, and a second save
// must repeat the first.
TEST_F(SceneRoundTrip, AnEmptySceneSavesAndLoadsToNothing) {
  Host host(module_);
  host.addObject(objectWithFile("Arm", kEdge));
  const std::string text = host.saveScene();
  host.loadScene(text);
  EXPECT_TRUE(host.instancesOn(host.findObject("Arm")).empty());
  EXPECT_EQ(host.saveScene(), text);
}

TEST_F(SceneRoundTrip, ACopiedControlKeepsTheSettingsAndOutlivesItsSource) {
  Host host(module_);
  Scene scene(host);
  const std::vector<std::string> lines = {"Body", "none", "1", "0.250000", "0.500000", "0.800000"};
  scene.applyHandlers(lines);
  host.runFrame(0, 0.0);  // binds the source
  // Added after the source has already run a frame, so the copy is made from a control in use and
  // not from a freshly loaded one.
  hostsim::Object twin = objectWithFile("ArmTwin", kEdge);
  hostfixture::setPose(twin, {0, 0, -5}, {0, 0, 0});
  const HostItemId twinItem = host.addObject(twin);
  const InstanceId copy = host.copyInstance(scene.control, twinItem);
  EXPECT_EQ(host.instance(copy).object, twinItem);
  EXPECT_EQ(host.save(copy), lines);
  host.destroy(scene.control);
  // Leaves out the original arm and the morph object, and keeps the body last so that the last
  // frame entry is still the body.
  host.setOrder({twinItem, scene.bodyItem});
  const auto frames = host.runFrame(1, 0.0);
  // The twin stands at -5 along Z, so point 1 moves from {1, 0, 0} to {1, 0, -5}. A copy still
  // following its source's object would have put it at +5.
  EXPECT_EQ(frames.back().final[1], plus(kEdge[0], {0, 0, -5}));
  EXPECT_EQ(frames.back().final[3], plus(kEdge[1], {0, 0, -5}));
  EXPECT_EQ(host.save(copy), lines);
}

// The buffer holds 79 characters and a closing null, so a name of 100 characters comes back as its
// first 79. The recorded lengths are the full 80 for each of the six lines, however short the text
// in them.
TEST_F(SceneRoundTrip, ControlLinesPassThroughTheEightyByteBuffer) {
  Host host(module_);
  const HostItemId arm = host.addObject(objectWithFile("Arm", kEdge));
  const std::string longName(100, 'n');
  const InstanceId id = host.applyLoaded(arm, "TorviControl", controlLines(longName));
  const auto lines = host.save(id);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], longName.substr(0, 79));
  EXPECT_EQ(host.writeLengths(), std::vector<int>(6, 80));
}

}  // namespace
