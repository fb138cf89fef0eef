// The demo's closing table: one row per figure, aligned, for the console and
// the summary file alike.
#pragma once

#include <string>
#include <utility>
#include <vector>

class SummaryTable {
public:
    void Add(const std::string& label, const std::string& value);
    std::string Text() const;

private:
    std::vector<std::pair<std::string, std::string>> rows_;
};

// printf-style formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
