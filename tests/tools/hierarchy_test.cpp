// The parent hierarchy: the parent-first order and its loop, and world transforms composed down
// it, for chains of any depth in any item order.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/scene/hierarchy.h"

namespace {

using torvi::tools::kNoParent;
using torvi::tools::ParentOrder;

// Every item once, each after its parent.
void expectParentsFirst(const std::vector<int>& parents, const ParentOrder& order) {
  ASSERT_FALSE(order.loop());
  ASSERT_EQ(order.order().size(), parents.size());
  std::vector<int> placed(parents.size(), -1);
  for (size_t n = 0; n < order.order().size(); ++n) {
    const size_t item = order.order()[n];
    ASSERT_LT(item, parents.size());
    EXPECT_EQ(placed[item], -1) << "item " << item << " placed twice";
    placed[item] = int(n);
    if (parents[item] != kNoParent) {
      EXPECT_GE(placed[size_t(parents[item])], 0) << "item " << item << " before its parent";
    }
  }
}

TEST(ParentOrder, PlacesEveryItemAfterItsParentOrNamesTheFirstItemOfALoop) {
  struct Case {
    std::string what;
    std::vector<int> parents;
    std::optional<size_t> loop;
  } cases[] = {
      {"no items", {}, std::nullopt},
      {"no parents", {kNoParent, kNoParent}, std::nullopt},
      {"children before their parents", {1, 2, kNoParent, 2}, std::nullopt},
      {"parents before their children", {kNoParent, 0, 1, 0}, std::nullopt},
      {"its own parent", {kNoParent, 1}, 1},
      {"two in a ring", {1, 0}, 0},
      // Item 0 leads into the ring of 2 and 3 without being on it: its chain never ends either.
      {"a chain into a ring", {2, kNoParent, 3, 2}, 0},
      {"a ring after sound items", {kNoParent, 0, 3, 2}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ParentOrder order(c.parents);
    EXPECT_EQ(order.loop(), c.loop);
    if (c.loop) {
      EXPECT_TRUE(order.order().empty());
    } else {
      expectParentsFirst(c.parents, order);
    }
  }
}

TEST(ParentOrder, RefusesAParentThatIsNoItem) {
  for (const std::vector<int>& parents : {std::vector<int>{1}, std::vector<int>{kNoParent, -2}}) {
    ParentOrder order;
    EXPECT_THROW(order.build(parents), std::out_of_range);
  }
}

// A stand-in transform that records what an item's world transform is made of: the chain of items
// from `top` down to `bottom`, and whether each step of it went from an item to its child.
const std::vector<int>* gParents = nullptr;
struct Chain {
  size_t top = 0, bottom = 0, levels = 0;
  bool joined = true;
};
Chain compose(const Chain& parent, const Chain& child) {
  const bool step = (*gParents)[child.top] == int(parent.bottom);
  return {parent.top, child.bottom, parent.levels + child.levels,
          parent.joined && child.joined && step};
}
Chain own(size_t item) { return {item, item, 1, true}; }
Chain chainOf(const std::vector<int>& parents, size_t item) {
  return torvi::tools::worldTransformOf<Chain>(
      parents.size(), item, [&](size_t at) { return parents[at]; }, own);
}

TEST(WorldTransforms, ComposeEveryChainFromItsTopWithEachItemsOwnOnce) {
  // A chain of 200,000 items listed deepest first, beside a short chain listed parent first.
  constexpr size_t kDepth = 200000;
  std::vector<int> parents(kDepth + 2);
  for (size_t i = 0; i < kDepth; ++i) parents[i] = i + 1 < kDepth ? int(i + 1) : kNoParent;
  parents[kDepth] = kNoParent;
  parents[kDepth + 1] = int(kDepth);
  gParents = &parents;
  const ParentOrder order(parents);
  expectParentsFirst(parents, order);

  std::vector<size_t> calls(parents.size());
  std::vector<Chain> world;
  torvi::tools::worldTransforms(
      parents, order,
      [&](size_t item) {
        ++calls[item];
        return own(item);
      },
      world);
  for (size_t item = 0; item < parents.size(); ++item) ASSERT_EQ(calls[item], 1u) << item;
  struct Expected {
    size_t item, top, levels;
  };
  for (const Expected& e : {Expected{0, kDepth - 1, kDepth}, Expected{kDepth - 1, kDepth - 1, 1},
                            Expected{kDepth + 1, kDepth, 2}}) {
    SCOPED_TRACE("item " + std::to_string(e.item));
    for (const Chain& chain : {world[e.item], chainOf(parents, e.item)}) {
      EXPECT_EQ(chain.top, e.top);
      EXPECT_EQ(chain.bottom, e.item);
      EXPECT_EQ(chain.levels, e.levels);
      EXPECT_TRUE(chain.joined);
    }
  }
  gParents = nullptr;
}

TEST(WorldTransforms, OneItemsWalkRefusesALoop) {
  const std::vector<int> parents = {1, 2, 1};
  gParents = &parents;
  EXPECT_THROW(chainOf(parents, 0), std::runtime_error);
  gParents = nullptr;
}

}  // namespace
