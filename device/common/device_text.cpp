#include "device/common/device_text.h"

bool CopyDeviceText(wchar_t* to, const wchar_t* from) {
    size_t n = 0;
    while (n < kDeviceTextChars - 1 && from[n] != L'\0') {
        to[n] = from[n];
        ++n;
    }
    to[n] = L'\0';
    return from[n] == L'\0';
}
