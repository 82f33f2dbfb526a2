/*
 * Names are found by linear probing: slots_ holds hash bits and numbers, while text_ and ends_
 * hold the names themselves, so the slots can be rebuilt from those two when the table grows.
 */
#include "tools/scene/name_index.h"

#include <functional>

namespace torvi::tools {

void NameIndex::reserve(size_t count) {
  ends_.reserve(count);
  if (slots_.size() < 2 * count) grow(2 * count);
}

bool NameIndex::insert(std::string_view name) {
  // Growing comes before the probe, as it moves the slots; the ninth name needs 18, so 16 become
  // 32.
  if (slots_.size() < 2 * (size() + 1)) grow(2 * (size() + 1));
  const size_t hash = std::hash<std::string_view>{}(name);
  Slot& slot = slots_[slotOf(name, hash)];
  if (slot.name >= 0) return false;
  slot = {uint32_t(hash), int32_t(size())};
  text_ += name;
  ends_.push_back(text_.size());
  return true;
}

int NameIndex::find(std::string_view name) const {
  if (slots_.empty()) return -1;
  return slots_[slotOf(name, std::hash<std::string_view>{}(name))].name;
}

void NameIndex::clear() {
  slots_.clear();
  text_.clear();
  ends_.clear();
}

size_t NameIndex::slotOf(std::string_view wanted, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  // The loop ends because a free slot always remains, and the mask needs a power-of-two table.
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.name < 0 || (slot.hash == uint32_t(hash) && name(size_t(slot.name)) == wanted))
      return at;
  }
}

// To a power of two of at least `slots`, every name placed again.
void NameIndex::grow(size_t slots) {
  size_t size = 16;
  while (size < slots) size *= 2;
  slots_.assign(size, Slot{});
  for (size_t n = 0; n < ends_.size(); ++n) {
    // Hashed afresh, as a slot keeps just 32 bits.
    const size_t hash = std::hash<std::string_view>{}(name(n));
    slots_[slotOf(name(n), hash)] = {uint32_t(hash), int32_t(n)};
  }
}

}  // namespace torvi::tools
