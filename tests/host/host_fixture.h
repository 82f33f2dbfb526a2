// Scenes for the host-level tests: objects whose files are written beside the test run, and the
// six scene lines of a TorviControl.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hostsim/hostsim.h"
#include "tests/support/objwriter.h"
#include "tools/scene/hierarchy.h"

namespace hostfixture {

// An object of this name and these rest points, without a file, at rest.
inline hostsim::Object named(const std::string& name, const std::vector<hostsim::Vec3>& points) {
  hostsim::Object object;
  object.name = name;
  object.restPoints = points;
  return object;
}

// An object's world transform at a time through its parents, walked up the chain of the host's
// objects with the scene's one hierarchy walk: what the frames compose parents first.
inline hostsim::Transform worldTransform(const hostsim::Host& host, HostItemId item, double time) {
  const std::vector<HostItemId> items = host.objects();
  std::map<HostItemId, int> indexOf;
  for (size_t i = 0; i < items.size(); ++i) indexOf[items[i]] = int(i);
  std::vector<int> parents(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const HostItemId parent = host.object(items[i]).parent;
    parents[i] = parent ? indexOf.at(parent) : torvi::tools::kNoParent;
  }
  return torvi::tools::worldTransformOf<hostsim::Transform>(
      parents.size(), size_t(indexOf.at(item)), [&](size_t at) { return parents[at]; },
      [&](size_t at) {
        const hostsim::Motion& motion = host.object(items[at]).motion;
        return hostsim::localTransform(hostsim::evaluate(motion, time), motion.pivot);
      });
}

// A constant motion: world = position + Ry(h)·Rx(p)·Rz(b)·v.
inline void setPose(hostsim::Object& object, const hostsim::Vec3& position,
                    const hostsim::Vec3& rotation) {
  object.motion = hostsim::constantMotion(position, rotation);
}

// An object of these rest points with its object file written for this test.
inline hostsim::Object objectWithFile(const std::string& name,
                                      const std::vector<hostsim::Vec3>& points) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  hostsim::Object object;
  object.name = name;
  std::string leaf =
      std::string("torvi_") + test->test_suite_name() + "_" + test->name() + "_" + name + ".lwo";
  for (char& c : leaf)  // parameterised tests carry '/' in their names
    if (c == '/' || c == '\\' || c == ' ') c = '_';
  object.file = ::testing::TempDir() + leaf;
  std::vector<objwriter::Point> filePoints;
  for (const auto& p : points)
    filePoints.push_back(
        {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
  objwriter::ObjectWriter().layer(0).points(filePoints).writeFile(object.file);
  object.restPoints = points;
  return object;
}

// Scene lines of a TorviControl bound to `target` (and `morph`), with the default axis, angles
// and strength.
inline std::vector<std::string> controlLines(const std::string& target,
                                             const std::string& morph = "none") {
  return {target, morph, "2", "0.000000", "1.570955", "1.000000"};
}

// A channel that reads value + rate · t at every time t: two linear keys, extended along their
// line before and after.
inline hostsim::Envelope ramp(double value, double rate) {
  hostsim::Envelope envelope;
  envelope.keys = {{value, 0, hostsim::SpanShape::kLinear, {}},
                   {value + rate, 1, hostsim::SpanShape::kLinear, {}}};
  envelope.pre = envelope.post = hostsim::Behavior::kLinear;
  return envelope;
}

inline hostsim::Vec3 plus(const hostsim::Vec3& a, const hostsim::Vec3& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

}  // namespace hostfixture
