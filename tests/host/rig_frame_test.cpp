// The whole rig as the host runs it, frame by frame: the morph records, the controls blend and
// meet on a seam, the target shows their mean, in both evaluation orders and across a scene
// saved and loaded into a fresh host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "rig_fixture.h"

namespace {

using rigtest::expectNear;
using rigtest::frameOf;
using rigtest::Host;
using rigtest::modelStored;
using rigtest::Rig;
using rigtest::Vec3;

constexpr int kFrames = 5;
double timeOf(int frame) { return 0.8 * frame; }

class RigFrames : public ::testing::Test {
 protected:
  RigFrames() : module_(hostsim::defaultModulePath()) {}
  hostsim::Module module_;
};

TEST_F(RigFrames, TargetEvaluatedLastShowsThisFramesBlendedMeans) {
  Host host(module_);
  Rig rig(host);
  rig.applyHandlers();
  rig.targetLast();
  for (int frame = 0; frame < kFrames; ++frame) {
    const auto frames = host.runFrame(frame, timeOf(frame));
    const auto stored = modelStored(rig, frames, timeOf(frame));
    const auto& skin = frameOf(frames, rig.skinItem);
    for (int t = 0; t < Rig::kSkinPoints; ++t) {
      const std::string where = "frame " + std::to_string(frame) + " point " + std::to_string(t);
      expectNear(skin.final[t], stored[t] ? *stored[t] : skin.host[t], where);
    }
    // The morph shows: Left's point 1 is pulled off its own position, towards LeftBent's, which
    // stands half a unit away in z.
    if (frame > 0)
      EXPECT_GT(std::abs(skin.final[1][2] - frameOf(frames, rig.leftItem).host[1][2]), 0.01);
    // The controls and the morph move none of their own points.
    for (HostItemId item : {rig.leftItem, rig.rightItem, rig.bentItem})
      EXPECT_EQ(frameOf(frames, item).final, frameOf(frames, item).host);
  }
  EXPECT_TRUE(host.messages().empty());
}

// A caller may tell the host to keep only some of an object's positions: those it drops stay
// empty, and every one it keeps, and every point stored in the registry, is the same as when all
// are kept. The rig's objects each carry one handler, so dropping their final positions leaves
// the host no points to store at all.
TEST_F(RigFrames, DroppedPositionsLeaveTheKeptOnesAsTheyAre) {
  // Each frame of a run that keeps them all; the module's registry is one per process, so the
  // runs come one after the other.
  std::vector<std::vector<hostsim::Host::ObjectFrame>> keptFrames;
  {
    Host kept(module_);
    Rig rig(kept);
    rig.applyHandlers();
    rig.targetLast();
    for (int frame = 0; frame < kFrames; ++frame)
      keptFrames.push_back(kept.runFrame(frame, timeOf(frame)));
  }
  Host dropped(module_);
  Rig rig(dropped);
  rig.applyHandlers();
  rig.targetLast();
  const std::vector<HostItemId> items = {rig.skinItem, rig.leftItem, rig.rightItem, rig.bentItem};
  std::vector<hostsim::Host::ObjectFrame> frames;
  for (int frame = 0; frame < kFrames; ++frame) {
    // What each object keeps changes from frame to frame: host, final, both or neither.
    auto keeps = [&](size_t i) { return (frame + int(i)) % 4; };
    for (size_t i = 0; i < items.size(); ++i)
      dropped.keepPositions(items[i], keeps(i) & 1, keeps(i) & 2);
    dropped.runFrame(frame, timeOf(frame), frames);
    ASSERT_EQ(frames.size(), keptFrames[frame].size());
    for (size_t n = 0; n < frames.size(); ++n) {
      const size_t i =
          size_t(std::find(items.begin(), items.end(), frames[n].object) - items.begin());
      const std::string where = "frame " + std::to_string(frame) + " object " + std::to_string(i);
      const hostsim::Host::ObjectFrame& all = keptFrames[frame][n];
      if (keeps(i) & 1)
        EXPECT_EQ(frames[n].host, all.host) << where;
      else
        EXPECT_TRUE(frames[n].host.empty()) << where;
      if (keeps(i) & 2)
        EXPECT_EQ(frames[n].final, all.final) << where;
      else
        EXPECT_TRUE(frames[n].final.empty()) << where;
    }
  }
  EXPECT_THROW(dropped.keepPositions(reinterpret_cast<HostItemId>(999), false, false),
               std::out_of_range);
}

TEST_F(RigFrames, TargetEvaluatedFirstShowsThePreviousFrame) {
  Host host(module_);
  Rig rig(host);
  rig.applyHandlers();
  rig.targetFirst();
  std::vector<std::optional<Vec3>> previous(Rig::kSkinPoints);
  for (int frame = 0; frame < kFrames; ++frame) {
    const auto frames = host.runFrame(frame, timeOf(frame));
    const auto& skin = frameOf(frames, rig.skinItem);
    for (int t = 0; t < Rig::kSkinPoints; ++t) {
      const std::string where = "frame " + std::to_string(frame) + " point " + std::to_string(t);
      expectNear(skin.final[t], previous[t] ? *previous[t] : skin.host[t], where);
    }
    previous = modelStored(rig, frames, timeOf(frame));
  }
}

TEST_F(RigFrames, ASavedSceneLoadedIntoAFreshHostRunsTheSameFrames) {
  std::string text;
  std::vector<std::vector<Host::ObjectFrame>> original;
  {
    Host host(module_);
    Rig rig(host);
    rig.applyHandlers();
    rig.targetLast();
    for (int frame = 0; frame < kFrames; ++frame)
      original.push_back(host.runFrame(frame, timeOf(frame)));
    text = host.saveScene();
  }
  Host fresh(module_);
  Rig rig(fresh);
  rig.targetLast();
  fresh.loadScene(text);
  ASSERT_EQ(fresh.instancesOn(rig.leftItem).size(), 1u);
  ASSERT_EQ(fresh.instancesOn(rig.bentItem).size(), 1u);
  for (int frame = 0; frame < kFrames; ++frame) {
    const auto frames = fresh.runFrame(frame, timeOf(frame));
    ASSERT_EQ(frames.size(), original[frame].size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].object, original[frame][i].object);
      EXPECT_EQ(frames[i].final, original[frame][i].final) << "frame " << frame;
    }
  }
  // And the loaded scene saves as it was loaded.
  EXPECT_EQ(fresh.saveScene(), text);
}

// A bake split into chunks: each chunk loads the scene into a fresh host and starts at its own
// frame. LeftBent moves Left's point 0 too, so a morph that missed the point of its claiming call
// would leave Skin's point 0 unblended in each chunk's first frame.
TEST_F(RigFrames, ChunksLoadedAtAnyFrameShowTheSameFramesAsOneRun) {
  std::string text;
  {
    Host host(module_);
    Rig rig(host);
    rig.applyHandlers();
    text = host.saveScene();
  }
  std::vector<std::vector<Host::ObjectFrame>> whole;
  {
    Host host(module_);
    Rig rig(host);
    rig.targetLast();
    host.loadScene(text);
    for (int frame = 0; frame < kFrames; ++frame)
      whole.push_back(host.runFrame(frame, timeOf(frame)));
    const auto& last = whole.back();
    ASSERT_GT(
        std::abs(frameOf(last, rig.skinItem).final[0][1] - frameOf(last, rig.leftItem).host[0][1]),
        0.01)
        << "the morph must move Skin's point 0";
  }
  for (int first : {1, 2, kFrames - 1}) {
    Host chunk(module_);
    Rig rig(chunk);
    rig.targetLast();
    chunk.loadScene(text);
    for (int frame = first; frame < kFrames; ++frame) {
      const auto frames = chunk.runFrame(frame, timeOf(frame));
      EXPECT_EQ(frameOf(frames, rig.skinItem).final, frameOf(whole[frame], rig.skinItem).final)
          << "chunk from frame " << first << ", frame " << frame;
    }
  }
}

TEST_F(RigFrames, RemovingTheMorphsHandlerStopsTheBlendWithoutTouchingAnotherSlot) {
  Host host(module_);
  Rig rig(host);
  rig.applyHandlers();
  rig.targetLast();
  host.runFrame(0, 1.0);
  host.runFrame(1, 1.0);
  // LeftBent's TorviMorph goes; a new object's TorviMorph takes the freed slot.
  host.destroy(host.instancesOn(rig.bentItem).at(0));
  hostsim::Object stranger = hostfixture::objectWithFile(
      "Stranger", {{50, 50, 50}, {50, 50, 50}, {50, 50, 50}, {50, 50, 50}});
  HostItemId strangerItem = host.addObject(stranger);
  host.apply(strangerItem, "TorviMorph");
  host.setOrder({strangerItem, rig.leftItem, rig.rightItem, rig.skinItem});
  host.runFrame(2, 1.0);
  const auto frames = host.runFrame(3, 1.0);
  // Left's points now arrive unblended: Skin's point 0 is Left's own point 0.
  expectNear(frameOf(frames, rig.skinItem).final[0], frameOf(frames, rig.leftItem).host[0],
             "point 0");
  expectNear(frameOf(frames, rig.skinItem).final[1], frameOf(frames, rig.leftItem).host[1],
             "point 1");
}

}  // namespace
