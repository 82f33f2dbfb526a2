// The parent hierarchy of a scene's items, as indices: the one walk over the parent graph that
// orders the items parents first and finds a loop, and the one world transform, composed down
// that order. Nothing here recurses per level, so any depth takes the same stack.
//
// This is the bottom of the scene layer: the readers, their validation, torvi-check and the host
// emulator all build on it, and it depends on nothing but the standard library. A transform is
// any type with compose(parent, child) found beside it (Transform is the one in use).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace torvi::tools {

// parents[i] is the index of item i's parent, or kNoParent.
inline constexpr int kNoParent = -1;

// The items in an order in which each comes after its parent, or the loop that prevents one.
class ParentOrder {
 public:
  ParentOrder() = default;
  explicit ParentOrder(std::span<const int> parents) { build(parents); }

  // Walks the parents once (each item is visited once however deep its chain), reusing this
  // record's storage. Throws std::out_of_range for a parent that is neither kNoParent nor an
  // index of `parents`.
  void build(std::span<const int> parents);

  // The first item, in index order, whose chain of parents never ends; none when they all do.
  std::optional<size_t> loop() const { return loop_; }
  // Every item once, each after its parent; empty when there is a loop.
  std::span<const size_t> order() const { return order_; }

 private:
  std::vector<size_t> order_;
  std::optional<size_t> loop_;
  std::vector<unsigned char> state_;  // scratch of build()
  std::vector<size_t> path_;
};

// Every item's world transform: world[i] = compose(world[parent], own(i)), own(i) called once per
// item, in parent-first order. `order` must have been built from these parents without a loop.
template <class Transform, class Own>
void worldTransforms(std::span<const int> parents, const ParentOrder& order, Own&& own,
                     std::vector<Transform>& world) {
  world.resize(parents.size());
  for (size_t item : order.order()) {
    const int parent = parents[item];
    world[item] = parent == kNoParent ? Transform(own(item))
                                      : compose(world[size_t(parent)], Transform(own(item)));
  }
}

// One item's world transform, its chain walked upwards: own(i) once per item on the chain, and
// parentOf(i) (an index or kNoParent) for each, so that no list of every item's parent is needed.
// Throws std::runtime_error when the chain is longer than the `count` items (a loop).
template <class Transform, class ParentOf, class Own>
Transform worldTransformOf(size_t count, size_t item, ParentOf&& parentOf, Own&& own) {
  Transform world = own(item);
  size_t steps = 0;
  for (int at = parentOf(item); at != kNoParent; at = parentOf(size_t(at))) {
    if (++steps > count) throw std::runtime_error("the parents form a loop");
    world = compose(Transform(own(size_t(at))), world);
  }
  return world;
}

}  // namespace torvi::tools
