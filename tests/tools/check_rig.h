// A small rig for the checks: a target of two rows of four points, a control on each row, a morph,
// written as a JSON scene that a test changes before running torvi-check or torvi-run on it.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "tools_support.h"

namespace tools_test {

// n points on a grid four wide, at height z.
inline Points grid(int n, float z = 0) {
  Points points;
  for (int i = 0; i < n; ++i) points.push_back({float(i % 4), float(i / 4), z});
  return points;
}

// A small rig in a JSON scene: a target of two rows of four points, a control on each row (the
// second by its panel, with a morph), and the order that lets each frame stand alone.
struct Rig {
  Rig() {
    Points skin = grid(8);
    writeObject(scratch / "skin.lwo", skin);
    writeObject(scratch / "upper.lwo", Points(skin.begin(), skin.begin() + 4));
    writeObject(scratch / "lower.lwo", Points(skin.begin() + 4, skin.end()));
    Points bulge(skin.begin() + 4, skin.end());
    bulge[1].z = 0.25f;
    writeObject(scratch / "bulge.lwo", bulge);
    scene = json::parse(R"({
      "order": ["Bulge", "Upper", "Lower", "Skin"],
      "objects": [
        {"name": "Skin", "file": "skin.lwo", "plugins": [{"server": "TorviPoints"}]},
        {"name": "Upper", "file": "upper.lwo", "plugins": [{"server": "TorviControl",
          "lines": ["Skin", "none", "1", "0.000000", "1.570955", "1.000000"]}]},
        {"name": "Lower", "file": "lower.lwo", "plugins": [{"server": "TorviControl",
          "panel": {"target": "Skin", "morph": "Bulge", "axis": "P", "zero": 0, "full": 90}}]},
        {"name": "Bulge", "file": "bulge.lwo", "plugins": [{"server": "TorviMorph"}]}
      ]})");
  }
  json& object(const std::string& name) {
    for (json& entry : scene["objects"])
      if (entry["name"] == name) return entry;
    throw std::logic_error("no object " + name);
  }
  fs::path write() const {
    writeText(scratch / "rig.json", scene.dump());
    return scratch / "rig.json";
  }
  Outcome check(bool asJson, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {write().string()};
    if (asJson) args.push_back("--json");
    args.insert(args.end(), more.begin(), more.end());
    return torviCheck(args, scratch.dir());
  }
  json report(int expectedStatus) {
    Outcome outcome = check(true);
    EXPECT_EQ(outcome.status, expectedStatus) << outcome.out << outcome.err;
    return json::parse(outcome.out);
  }
  Scratch scratch;
  json scene;
};

}  // namespace tools_test
