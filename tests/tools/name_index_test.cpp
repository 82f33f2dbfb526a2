// The scene's index of names: each name once, numbered in the order added, found again after any
// number of additions and growths, against a plain map of the same names.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "tools/scene/name_index.h"

namespace {

using torvi::tools::NameIndex;

TEST(NameIndex, FindsEveryNameItWasGivenAndRefusesEachOneTwice) {
  // Names that differ only in their ends, hold a NUL or nothing, and enough of them to grow the
  // table several times, some reserved for and some not.
  std::vector<std::string> names = {
      "", std::string("a\0b", 3), std::string("a\0c", 3), "a", "Null", "Null (2)", "Null (2) (2)"};
  for (int i = 0; i < 5000; ++i) names.push_back("Null" + std::to_string(i));
  for (const char* again : {"a", "Null17", "", "Null4999"}) names.push_back(again);
  names.push_back("after the copies");
  for (bool reserved : {false, true}) {
    NameIndex index;
    if (reserved) index.reserve(names.size());
    std::unordered_map<std::string, int> expected;
    for (size_t i = 0; i < names.size(); ++i) {
      const bool added = expected.try_emplace(names[i], int(expected.size())).second;
      EXPECT_EQ(index.insert(names[i]), added) << names[i];
      EXPECT_FALSE(index.insert(names[i])) << "a second time: " << names[i];
      if (i % 1000 == 0 || i < 10) {
        for (const auto& [name, at] : expected) ASSERT_EQ(index.find(name), at) << name;
      }
    }
    EXPECT_EQ(index.size(), expected.size());
    for (const auto& [name, at] : expected) {
      EXPECT_EQ(index.find(name), at) << name;
      EXPECT_EQ(index.name(size_t(at)), name);
    }
    for (const char* absent : {"Null5000", "Null (3)", "b", "Nul"})
      EXPECT_EQ(index.find(absent), -1) << absent;
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.find("Null1"), -1);
    EXPECT_TRUE(index.insert("Null1"));
    EXPECT_TRUE(index.insert("Null2"));
    EXPECT_EQ(index.find("Null2"), 1);
  }
}

TEST(NameIndex, AnEmptyIndexFindsNothing) {
  const NameIndex index;
  EXPECT_EQ(index.find(""), -1);
  EXPECT_EQ(index.find("Skin"), -1);
  EXPECT_EQ(index.size(), 0u);
}

}  // namespace
