/*
 * Cuts a name to fit its field; bytes past the NUL keep their old contents.
 */
#include "base/names.h"

#include <cstring>

void copyName(char (&field)[kNameLength], const char* source) {
  if (!source) source = "none";
  size_t length = 0;
  while (length < kNameLength - 1 && source[length] != '\0') ++length;
  std::memcpy(field, source, length);
  field[length] = '\0';
}
