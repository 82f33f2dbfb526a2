// The demo rig baked by torvi-farm in a scratch folder, and the same rig baked by one torvi-run,
// which every farm bake must equal byte for byte.
#pragma once

#include <set>

#include "tools_support.h"

namespace farm_test {

using namespace tools_test;

// A folder name that the shell would take apart in every way it can: spaces, both quotes, a
// command substitution (which would make a file named PWNED), backquotes, Slurm's %-patterns, a
// backslash and a newline.
inline const std::string kOddName =
    "odd 'single' \"double\" $(touch PWNED) `touch PWNED` %j %A \\ end\nnext line";

// Every path below `dir` whose name is PWNED: what the odd name would make if the shell read it.
inline std::vector<fs::path> pwned(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.path().filename() == "PWNED") found.push_back(entry.path());
  return found;
}

class ArmRig {
 public:
  // The rig (its object files and scenes) in `folder` below the scratch folder.
  explicit ArmRig(const std::string& folder = "rig") : dir_(scratch_ / folder) {
    fs::create_directories(dir_);
    writeArmRig(dir_);
  }
  const fs::path& dir() const { return dir_; }
  fs::path scene() const { return dir_ / "arm.lws"; }
  const Scratch& scratch() const { return scratch_; }

  // One torvi-run over the whole range: the reference.
  fs::path reference() {
    fs::path ref = scratch_ / "reference";
    if (!fs::exists(ref)) {
      Outcome one = torviRun({scene().string(), "--mdd", (ref / "mdd").string(), "--pc2",
                              (ref / "pc2").string(), "--obj", (ref / "obj").string()},
                             scratch_.dir());
      EXPECT_EQ(one.status, 0) << one.err;
    }
    return ref;
  }

  Outcome farm(const std::vector<std::string>& args) {
    std::vector<std::string> all = {scene().string(), "--module", TORVI_MODULE_FILE};
    all.insert(all.end(), args.begin(), args.end());
    return run(TORVI_FARM, all, scratch_.dir());
  }

 private:
  Scratch scratch_;
  fs::path dir_;
};

// The files of `folder` (names and bytes) equal those of the reference's folder of that name.
inline void expectSameFiles(const fs::path& folder, const fs::path& reference) {
  std::set<std::string> names, expected;
  for (const auto& entry : fs::directory_iterator(reference))
    expected.insert(entry.path().filename().string());
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, expected) << folder;
  for (const std::string& name : expected)
    if (names.count(name)) {
      EXPECT_EQ(readText(folder / name), readText(reference / name)) << name;
    }
}

}  // namespace farm_test
