// A scene's objects by name: each name once, with the index of its object. Scenes hold 100,000
// items and more, and each reader looks every name up as it adds it, so the index keeps to a few
// flat arrays (an open-addressing table of slots, the names' characters one after the other)
// rather than a node per name: a look-up reads one slot and, on a match of the hash, one name.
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
  // Adds `name` for `index` (>= 0); false, and nothing added, when the name is there already.
  bool insert(std::string_view name, int index);
  // The index of that name, -1 when none.
  int find(std::string_view name) const;
  size_t size() const { return entries_.size(); }
  void clear();

 private:
  struct Entry {
    size_t offset = 0, length = 0;  // in text_
    int index = 0;
  };
  struct Slot {
    uint32_t hash = 0;   // the low bits of the name's hash, to pass over most other names
    int32_t entry = -1;  // into entries_; -1 for a free slot
  };

  std::string_view nameOf(const Entry& entry) const {
    return {text_.data() + entry.offset, entry.length};
  }
  // The slot that holds the name, or the free one where it would go.
  size_t slotOf(std::string_view name, size_t hash) const;
  void grow(size_t slots);

  std::vector<Slot> slots_;  // a power of two of them, at most half taken
  std::vector<Entry> entries_;
  std::string text_;  // every name, one after the other
};

}  // namespace torvi::tools
