// Item names as the plug-in holds them: fixed fields of kNameLength bytes.
#pragma once

inline constexpr int kNameLength = 80;  // name fields: at most 79 characters and a NUL

// Copies at most 79 characters of source into an 80-byte field and ends it with a NUL. A null
// source (the host gave no name) stores "none".
void copyName(char (&field)[kNameLength], const char* source);
