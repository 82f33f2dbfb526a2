// Long sessions of applying, copying and destroying handlers: what the emulator holds follows the
// live scene, and instance IDs keep naming their own instances throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "hostsim/hostsim.h"

namespace {

using hostfixture::controlLines;
using hostfixture::objectWithFile;
using hostsim::Host;
using hostsim::InstanceId;

constexpr int kRigs = 4;
constexpr size_t kFewest = 45, kMost = 55;
constexpr int kCycles = 5000;

class HandlerChurn : public ::testing::Test {
 protected:
  HandlerChurn() : module_(hostsim::defaultModulePath()), host_(module_) {
    for (int r = 0; r < kRigs; ++r) {
      const std::string n = std::to_string(r);
      const double x = r * 10.0;
      skins_.push_back(host_.addObject(
          objectWithFile("Skin" + n, {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}, {x + 1, 1, 0}})));
      arms_.push_back(host_.addObject(objectWithFile("Arm" + n, {{x + 1, 0, 0}, {x + 1, 1, 0}})));
      bents_.push_back(host_.addObject(objectWithFile("Bent" + n, {{x + 1, 0, 1}, {x + 1, 1, 1}})));
    }
  }

  // Applies one handler of a random kind to a random rig, as the user or a scene load does.
  InstanceId applyOne() {
    const size_t rig = pick(kRigs);
    InstanceId id = -1;
    switch (pick(3)) {
      case 0:
        id = host_.apply(skins_[rig], "TorviPoints");
        break;
      case 1:
        id = host_.apply(bents_[rig], "TorviMorph");
        break;
      default:
        id = host_.applyLoaded(
            arms_[rig], "TorviControl",
            controlLines("Skin" + std::to_string(rig), "Bent" + std::to_string(rig)));
        break;
    }
    return id;
  }

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  void expectHeldFollowsTheLiveScene(int cycle) {
    const Host::HeldRecords held = host_.held();
    size_t objectsWithHandlers = 0, handlers = 0;
    for (const auto& [item, ids] : live_) {
      ASSERT_EQ(host_.instancesOn(item), ids) << "cycle " << cycle;
      objectsWithHandlers += ids.empty() ? 0 : 1;
      handlers += ids.size();
    }
    ASSERT_EQ(held.instances, handlers) << "cycle " << cycle;
    ASSERT_EQ(held.handlerEntries, handlers) << "cycle " << cycle;
    ASSERT_EQ(held.handlerLists, objectsWithHandlers) << "cycle " << cycle;
    // At most the latest session's panel and the latest activation's three lookups.
    ASSERT_LE(held.panelRecords, 1u) << "cycle " << cycle;
    ASSERT_EQ(held.openPanels, 0u) << "cycle " << cycle;
    ASSERT_LE(held.lookups, 3u) << "cycle " << cycle;
    ASSERT_LE(held.writeLengths, 6u) << "cycle " << cycle;
  }

  size_t liveCount() const {
    size_t count = 0;
    for (const auto& [item, ids] : live_) count += ids.size();
    return count;
  }

  // A live instance chosen at random, with its object.
  std::pair<HostItemId, InstanceId> anyLive() {
    size_t n = pick(liveCount());
    for (const auto& [item, ids] : live_) {
      if (n < ids.size()) return {item, ids[n]};
      n -= ids.size();
    }
    return {nullptr, -1};
  }

  hostsim::Module module_;
  Host host_;
  std::vector<HostItemId> skins_, arms_, bents_;
  std::map<HostItemId, std::vector<InstanceId>> live_;  // what the test applied, in order
  std::mt19937 random_{11};
};

TEST_F(HandlerChurn, RecordsFollowTheLiveSceneAndDestroyedIdsStayRefused) {
  InstanceId newest = -1;
  std::vector<InstanceId> destroyed;
  auto record = [&](HostItemId item, InstanceId id) {
    EXPECT_GT(id, newest) << "an ID was handed out again";
    newest = std::max(newest, id);
    live_[item].push_back(id);
  };
  while (liveCount() < kFewest) {
    const InstanceId id = applyOne();
    record(host_.instance(id).object, id);
  }
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const size_t count = liveCount();
    const size_t action = count <= kFewest ? 0 : count >= kMost ? 2 : pick(3);
    if (action == 0) {
      const InstanceId id = applyOne();
      record(host_.instance(id).object, id);
    } else if (action == 1) {
      // A copy onto an object of the same kind: the source's own object or another rig's.
      const auto [item, source] = anyLive();
      const std::string server = host_.instance(source).server;
      const size_t rig = pick(kRigs);
      const HostItemId other = server == "TorviPoints"  ? skins_[rig]
                               : server == "TorviMorph" ? bents_[rig]
                                                        : arms_[rig];
      const HostItemId onto = pick(2) ? item : other;
      record(onto, host_.copyInstance(source, onto));
    } else {
      const auto [item, id] = anyLive();
      host_.destroy(id);
      std::vector<InstanceId>& ids = live_[item];
      ids.erase(std::find(ids.begin(), ids.end(), id));
      destroyed.push_back(id);
    }
    if (cycle % 20 == 0) host_.runFrame(cycle, cycle / 30.0);
    if (cycle % 100 == 50) {
      // The user looks at a control's panel and cancels.
      for (const auto& [item, ids] : live_)
        if (!ids.empty() && host_.instance(ids.front()).server == "TorviControl") {
          hostsim::PanelUser user;
          user.confirm = false;
          host_.openPanel(ids.front(), user);
          host_.save(ids.front());
          break;
        }
    }
    host_.clearMessages();  // the fifty slots run out now and then: each refusal warns
    ASSERT_NO_FATAL_FAILURE(expectHeldFollowsTheLiveScene(cycle));
  }
  EXPECT_GT(newest, kCycles / 2);
  EXPECT_GT(host_.panelsCreated(), 0u);
  ASSERT_GT(destroyed.size(), size_t(kCycles) / 4);
  for (InstanceId id : destroyed) {
    EXPECT_THROW(host_.instance(id), std::out_of_range) << id;
    EXPECT_THROW(host_.destroy(id), std::out_of_range) << id;
  }
  // The scene still runs and saves as its live instances alone.
  host_.runFrame(kCycles, kCycles / 30.0);
  Host loaded(module_);
  for (HostItemId item : host_.objects()) loaded.addObject(host_.object(item));
  loaded.loadScene(host_.saveScene());
  for (const auto& [item, ids] : live_) EXPECT_EQ(loaded.instancesOn(item).size(), ids.size());
  EXPECT_EQ(loaded.held().instances, liveCount());
}

}  // namespace
