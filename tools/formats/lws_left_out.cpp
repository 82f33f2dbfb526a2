/*
 * Builds the text of what is left out in one growing string, where an entry keeps only offsets, so
 * the sentence can be put together later, when the objects' final names exist.
 */
#include "tools/formats/lws_left_out.h"

#include <string_view>

#include "tools/common/text.h"

namespace torvi::tools::lws {

void LeftOut::add(size_t object, const std::string& before, const std::string& after) {
  const std::string_view text(text_);
  for (size_t k = objectFirst_; k < entries_.size(); ++k) {
    const Entry& entry = entries_[k];
    if (entry.object == object && text.substr(entry.start, entry.split - entry.start) == before &&
        text.substr(entry.split, entry.end - entry.split) == after)
      return;
  }
  // Taken before the appends, so the offsets are those of the new piece: on an empty text_, a
  // `before` of 9 characters and an `after` of 2 give start 0, split 9, end 11.
  const size_t start = text_.size();
  text_ += before;
  text_ += after;
  entries_.push_back({object, start, start + before.size(), text_.size()});
}

std::string LeftOut::warning(const NameIndex& names) const {
  const std::string_view start = "the emulator leaves out ",
                         end = "; those objects run with their keyed motion";
  // Its length without the names' escapes, so that a warning of 100,000 entries is made in one
  // piece.
  size_t length = start.size() + text_.size() + 5 + end.size();
  for (const Entry& entry : entries_) length += names.name(entry.object).size() + 4;
  std::string line;
  line.reserve(length);
  line += start;
  for (size_t k = 0; k < entries_.size(); ++k) {
    // Of three entries, the second follows ", " and the third " and ".
    if (k > 0) line += k + 1 == entries_.size() ? " and " : ", ";
    const Entry& entry = entries_[k];
    line.append(text_, entry.start, entry.split - entry.start);
    appendQuotedName(line, names.name(entry.object));
    line.append(text_, entry.split, entry.end - entry.split);
  }
  line += end;
  return line;
}

}  // namespace torvi::tools::lws
