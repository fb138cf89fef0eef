// Reads of the host product's settings, as the engine's readers use them.
#pragma once

#include <string>

namespace platform {

// Reads `key` into a zeroed buffer of `capacity` bytes, passing capacity - 1 as
// the size so the text is always terminated. Returns true when the key exists.
bool ReadSettingText(const char* key, std::string* value, int capacity = 256);

// The key's decimal integer value (the C runtime's atoi); false when missing.
bool ReadSettingInt(const char* key, int* value, int capacity = 256);

// The key's integer value, or `fallback` when the key is missing.
int ReadSettingIntOr(const char* key, int fallback, int capacity = 256);

}  // namespace platform
