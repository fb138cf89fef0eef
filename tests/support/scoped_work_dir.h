// Runs a test inside a fresh temporary working directory, for the files the
// engine reads from the working directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

class ScopedWorkDir {
public:
    ScopedWorkDir() {
        old_ = std::filesystem::current_path();
        char pattern[] = "/tmp/orvane-test-XXXXXX";
        dir_ = mkdtemp(pattern);
        std::filesystem::current_path(dir_);
    }
    ~ScopedWorkDir() {
        std::filesystem::current_path(old_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    // Writes `bytes` bytes of a counting pattern into `name`.
    void WriteFile(const std::string& name, size_t bytes) const {
        std::ofstream out(dir_ / name, std::ios::binary);
        for (size_t i = 0; i < bytes; ++i) out.put(char(i & 0xFF));
    }
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path old_;
    std::filesystem::path dir_;
};
