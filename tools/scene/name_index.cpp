#include "tools/scene/name_index.h"

#include <functional>

namespace torvi::tools {

void NameIndex::reserve(size_t count) {
  entries_.reserve(count);
  if (slots_.size() < 2 * count) grow(2 * count);
}

bool NameIndex::insert(std::string_view name, int index) {
  if (slots_.size() < 2 * (entries_.size() + 1)) grow(2 * (entries_.size() + 1));
  const size_t hash = std::hash<std::string_view>{}(name);
  Slot& slot = slots_[slotOf(name, hash)];
  if (slot.entry >= 0) return false;
  slot = {uint32_t(hash), int32_t(entries_.size())};
  entries_.push_back({text_.size(), name.size(), index});
  text_ += name;
  return true;
}

int NameIndex::find(std::string_view name) const {
  if (slots_.empty()) return -1;
  const Slot& slot = slots_[slotOf(name, std::hash<std::string_view>{}(name))];
  return slot.entry < 0 ? -1 : entries_[size_t(slot.entry)].index;
}

void NameIndex::clear() {
  slots_.clear();
  entries_.clear();
  text_.clear();
}

size_t NameIndex::slotOf(std::string_view name, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.entry < 0 ||
        (slot.hash == uint32_t(hash) && nameOf(entries_[size_t(slot.entry)]) == name))
      return at;
  }
}

// To a power of two of at least `slots`, every name placed again.
void NameIndex::grow(size_t slots) {
  size_t size = 16;
  while (size < slots) size *= 2;
  slots_.assign(size, Slot{});
  for (size_t e = 0; e < entries_.size(); ++e) {
    const std::string_view name = nameOf(entries_[e]);
    const size_t hash = std::hash<std::string_view>{}(name);
    slots_[slotOf(name, hash)] = {uint32_t(hash), int32_t(e)};
  }
}

}  // namespace torvi::tools
