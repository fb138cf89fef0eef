/*
 * Collects label and value rows in the order added and renders them with the values in one column.
 */
#include "tools/demo/summary_table.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

void SummaryTable::Add(const std::string& label, const std::string& value) { rows_.emplace_back(label, value); }

std::string SummaryTable::Text() const {
    size_t width = 0;
    for (const auto& row : rows_) width = std::max(width, row.first.size());
    std::string text;
    // With a longest label of 10, a label of 4 gets 8 spaces.
    for (const auto& [label, value] : rows_) text += "  " + label + std::string(width - label.size() + 2, ' ') + value + "\n";
    return text;
}

std::string Format(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Text beyond 511 characters is cut; a formatting error gives an empty string.
    return n < 0 ? std::string() : std::string(buffer);
}
