// C++ access to the settings and the log for tests and host programs.
#pragma once

#include <string>
#include <vector>

namespace hostdb {

void SetSetting(const std::string& key, const std::string& value);
void ClearSetting(const std::string& key);
void ClearAllSettings();
// Drops the settings in memory and reads the file named by ORVANE_SETTINGS again.
void ReloadSettingsFile();

// While one exists, log lines are collected (without time stamp and thread id)
// instead of being written out.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const;
    bool Contains(const std::string& text) const;
    // Lines that contain `text`.
    int Count(const std::string& text) const;
    void Clear();
};

}  // namespace hostdb
