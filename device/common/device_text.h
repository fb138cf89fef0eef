// The strings of a DeviceSource record: buffers of 256 wide characters.
#pragma once

#include <cstddef>

inline constexpr size_t kDeviceTextChars = 256;

// Copies at most 255 characters of from and terminates the copy. from is
// never read past its 256th character, so an unterminated host buffer is
// safe. True when the whole text fitted.
bool CopyDeviceText(wchar_t* to, const wchar_t* from);
