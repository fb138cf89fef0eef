// The host product's settings and log library, as the engine imports it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of `key` as terminated text into buffer (at most size bytes,
// cut to fit). Returns 0 when the key exists. A missing key leaves an empty
// text in the buffer and returns non-zero.
int DataBase_ReadSettingParam(const char* key, char* buffer, int size);

// Formats one log line, printf-style. Safe from many threads at once.
void DataBaseLog_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
