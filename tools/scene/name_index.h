// A scene's objects by name: each name once, numbered in the order added, as the objects are.
// Scenes hold 100,000 items and more, and each reader looks every name up as it adds it, so the
// index keeps to a few flat arrays (an open-addressing table of slots, the names' characters one
// after the other) rather than a node per name: a look-up reads one slot and, on a match of the
// hash, one name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvi::tools {

class NameIndex {
 public:
  // Room for this many names without growing.
  void reserve(size_t count);
  // Adds `name` as number size(); false, and nothing added, when the name is there already.
  bool insert(std::string_view name);
  // The number of that name, -1 when none.
  int find(std::string_view name) const;
  // Name number n (< size()).
  std::string_view name(size_t n) const {
    const size_t start = n == 0 ? 0 : ends_[n - 1];
    return std::string_view(text_).substr(start, ends_[n] - start);
  }
  size_t size() const { return ends_.size(); }
  void clear();

 private:
  struct Slot {
    uint32_t hash = 0;  // the low bits of the name's hash, to pass over most other names
    int32_t name = -1;  // its number; -1 for a free slot
  };

  // The slot that holds the name, or the free one where it would go.
  size_t slotOf(std::string_view wanted, size_t hash) const;
  void grow(size_t slots);

  std::vector<Slot> slots_;   // a power of two of them, at most half taken
  std::string text_;          // every name, one after the other
  std::vector<size_t> ends_;  // where each name ends in text_
};

}  // namespace torvi::tools
