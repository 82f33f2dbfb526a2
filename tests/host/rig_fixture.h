// The rig of the host-level scenario tests: one target, two controls that share a seam of its
// points, and a morph object for one of them; and a plain model of what the target should show.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "hostsim/hostsim.h"

namespace rigtest {

using hostsim::Host;
using hostsim::InstanceId;
using hostsim::Vec3;

// The default rotation of full morph as the scene line holds it.
inline constexpr double kFullLine = 1.570955;

inline const Host::ObjectFrame& frameOf(const std::vector<Host::ObjectFrame>& frames,
                                        HostItemId item) {
  for (const auto& frame : frames)
    if (frame.object == item) return frame;
  throw std::runtime_error("object not in the frame");
}

// Skin: seven points along x. Left drives Skin's points 0-3 and blends towards LeftBent as it
// banks; Right drives points 2-5. Points 2 and 3 are the seam; point 6 is driven by nothing.
struct Rig {
  static constexpr int kSkinPoints = 7;

  explicit Rig(Host& h) : host(h) {
    std::vector<Vec3> skinRest, leftRest, rightRest, bentRest;
    for (int i = 0; i < kSkinPoints; ++i) skinRest.push_back({double(i), 0, 0});
    for (int k = 0; k < 4; ++k) {
      leftRest.push_back({double(k), 0, 0});
      rightRest.push_back({double(k + 2), 0, 0});
      bentRest.push_back({double(k), 1, 0.5 * k});
    }
    hostsim::Object skin = hostfixture::objectWithFile("Skin", skinRest);
    hostsim::Object left = hostfixture::objectWithFile("Left", leftRest);
    left.motion.channels[hostsim::kPositionY] = hostfixture::ramp(0, 1);
    left.motion.channels[hostsim::kBank] = hostfixture::ramp(0, 0.3);
    hostsim::Object right = hostfixture::objectWithFile("Right", rightRest);
    right.motion.channels[hostsim::kPositionZ] = hostfixture::ramp(0, 2);
    right.motion.channels[hostsim::kBank] = hostfixture::ramp(0, -1);
    hostsim::Object bent = hostfixture::objectWithFile("LeftBent", bentRest);
    bent.motion.channels[hostsim::kPositionY] = hostfixture::ramp(0, 0.1);
    skinItem = host.addObject(skin);
    leftItem = host.addObject(left);
    rightItem = host.addObject(right);
    bentItem = host.addObject(bent);
  }

  // The handlers as a user would have them after loading a scene that held the controls.
  void applyHandlers() {
    host.apply(skinItem, "TorviPoints");
    host.apply(bentItem, "TorviMorph");
    host.applyLoaded(leftItem, "TorviControl",
                     {"Skin", "LeftBent", "2", "0.000000", "1.570955", "1.000000"});
    host.applyLoaded(rightItem, "TorviControl", hostfixture::controlLines("Skin"));
  }

  void targetLast() { host.setOrder({bentItem, leftItem, rightItem, skinItem}); }
  void targetFirst() { host.setOrder({skinItem, bentItem, leftItem, rightItem}); }

  Host& host;
  HostItemId skinItem = nullptr, leftItem = nullptr, rightItem = nullptr, bentItem = nullptr;
};

// What the controls store into Skin in one frame, worked out plainly from the positions the host
// handed each object: Left's points pulled towards LeftBent's recorded points by its bank, then
// each Skin point the mean of the control points on it. Skin points no control reaches are empty.
inline std::vector<std::optional<Vec3>> modelStored(const Rig& rig,
                                                    const std::vector<Host::ObjectFrame>& frames,
                                                    double time) {
  const auto& left = frameOf(frames, rig.leftItem).host;
  const auto& right = frameOf(frames, rig.rightItem).host;
  const auto& bent = frameOf(frames, rig.bentItem).host;
  double factor = 0.3 * time / kFullLine;
  factor = factor < 0 ? 0 : factor > 1 ? 1 : factor;

  std::vector<std::vector<Vec3>> arriving(Rig::kSkinPoints);
  for (size_t k = 0; k < 4; ++k) {
    Vec3 p = left[k];
    for (int c = 0; c < 3; ++c) p[c] = bent[k][c] * factor + (1 - factor) * p[c];
    arriving[k].push_back(p);
  }
  for (size_t k = 0; k < 4; ++k) arriving[k + 2].push_back(right[k]);

  std::vector<std::optional<Vec3>> stored(Rig::kSkinPoints);
  for (size_t t = 0; t < arriving.size(); ++t) {
    if (arriving[t].empty()) continue;
    Vec3 mean{0, 0, 0};
    for (const Vec3& p : arriving[t])
      for (int c = 0; c < 3; ++c) mean[c] += p[c] / double(arriving[t].size());
    stored[t] = mean;
  }
  return stored;
}

inline void expectNear(const Vec3& actual, const Vec3& expected, const std::string& where) {
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(actual[c], expected[c], 1e-12) << where << " [" << c << "]";
}

}  // namespace rigtest
