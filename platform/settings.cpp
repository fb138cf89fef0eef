#include "platform/settings.h"

#include "libs/hostdb/hostdb.h"

#include <cstdlib>
#include <vector>

namespace platform {

bool ReadSettingText(const char* key, std::string* value, int capacity) {
    if (capacity < 2) capacity = 2;
    std::vector<char> buffer(size_t(capacity), '\0');
    bool found = DataBase_ReadSettingParam(key, buffer.data(), capacity - 1) == 0;
    buffer[size_t(capacity - 1)] = '\0';
    if (value) *value = found ? std::string(buffer.data()) : std::string();
    return found;
}

bool ReadSettingInt(const char* key, int* value, int capacity) {
    std::string text;
    if (!ReadSettingText(key, &text, capacity)) return false;
    if (value) *value = std::atoi(text.c_str());
    return true;
}

int ReadSettingIntOr(const char* key, int fallback, int capacity) {
    int value = fallback;
    return ReadSettingInt(key, &value, capacity) ? value : fallback;
}

}  // namespace platform
