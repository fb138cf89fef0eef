/*
 * Keeps a process-wide table of text settings and writes log lines, each behind its own mutex. The
 * settings come from a file named by the environment, read at the first access, and can then be
 * changed in memory. A log line goes to a file or standard error, or into a shared list while a
 * capture exists. Functions ending in Locked expect the caller to hold the matching mutex, which
 * is not recursive.
 */
#include "libs/hostdb/hostdb.h"
#include "libs/hostdb/hostdb_test_api.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// ---- settings ---------------------------------------------------------------

std::mutex g_settings_mutex;
std::map<std::string, std::string> g_settings;
bool g_settings_loaded = false;

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Adds the file's entries to the map without clearing it, so a key already there is overwritten
// and the last of several equal keys wins.
void LoadFileLocked() {
    // Set before the file is tried, so a missing or unnamed file is not looked for again at each
    // access.
    g_settings_loaded = true;
    const char* path = std::getenv("ORVANE_SETTINGS");
    if (!path || !*path) return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        // The first '=' splits the line: "a = b=c" stores "b=c" under "a". A line without one, or
        // with an empty key, is skipped; an empty value is stored.
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Trim(t.substr(0, eq));
        if (!key.empty()) g_settings[key] = Trim(t.substr(eq + 1));
    }
}

void EnsureLoadedLocked() {
    if (!g_settings_loaded) LoadFileLocked();
}

// ---- log --------------------------------------------------------------------

constexpr size_t kLineBytes = 2048;

std::mutex g_log_mutex;
FILE* g_log_file = nullptr;
bool g_log_opened = false;
// Number of live LogCapture objects; above zero, lines go to g_captured and not to the stream.
int g_capture_depth = 0;
std::vector<std::string> g_captured;

// The file is opened once, at the first line written out, and stays open. If that fails, all later
// lines go to standard error too.
FILE* LogStreamLocked() {
    if (!g_log_opened) {
        g_log_opened = true;
        const char* path = std::getenv("ORVANE_LOG");
        if (path && *path) g_log_file = std::fopen(path, "a");
    }
    return g_log_file ? g_log_file : stderr;
}

// A log on a pipe whose reader has gone (a host's standard error into a
// pager that quit) answers EPIPE and raises SIGPIPE, which would end the
// host: the signal is held back on this thread for the write and taken when
// the write raised it.
void WriteLineLocked(FILE* out, const char* stamp, int ms, const char* message) {
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    // Cleared so that an EPIPE left by an earlier call is not mistaken for this write's.
    errno = 0;
    const bool written = std::fprintf(out, "%s.%03d [%ld] %s\n", stamp, ms, long(::syscall(SYS_gettid)), message) >= 0 &&
                         std::fflush(out) == 0;
    if (!written && errno == EPIPE) {
        // The zero timeout takes a pending signal without waiting. It must go before the old mask
        // returns, or unblocking would deliver it.
        const timespec now{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
        std::clearerr(out);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

extern "C" int DataBase_ReadSettingParam(const char* key, char* buffer, int size) {
    // A usable buffer is emptied before the key is checked, so a null key also leaves an empty
    // text.
    if (!buffer || size <= 0) return -1;
    buffer[0] = '\0';
    if (!key) return -1;
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    EnsureLoadedLocked();
    auto it = g_settings.find(key);
    if (it == g_settings.end()) return 1;
    size_t n = it->second.size();
    // One byte is kept for the terminator: "hello" into a size of 4 becomes "hel", and the result
    // is still 0.
    if (n > size_t(size - 1)) n = size_t(size - 1);
    std::memcpy(buffer, it->second.data(), n);
    buffer[n] = '\0';
    return 0;
}

extern "C" void DataBaseLog_Printf(const char* format, ...) {
    if (!format) return;
    char message[kLineBytes];
    va_list args;
    va_start(args, format);
    // Formatting needs no lock, as the buffer is the caller's own. A text over 2047 characters is
    // cut, for captured lines too.
    int written = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (written < 0) message[0] = '\0';

    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (g_capture_depth > 0) {
        g_captured.emplace_back(message);
        return;
    }
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    WriteLineLocked(LogStreamLocked(), stamp, ms, message);
}

namespace hostdb {

void SetSetting(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    // Loading first keeps a later first read of the file from overwriting this value.
    EnsureLoadedLocked();
    g_settings[key] = value;
}

void ClearSetting(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    EnsureLoadedLocked();
    g_settings.erase(key);
}

void ClearAllSettings() {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    g_settings.clear();
    // Marks the empty table as loaded; otherwise the next read would bring the file's settings
    // back.
    g_settings_loaded = true;
}

void ReloadSettingsFile() {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    g_settings.clear();
    LoadFileLocked();
}

LogCapture::LogCapture() {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    // Nested captures share one list: only the outermost clears it, at its start and its end, so
    // an inner one also sees lines collected before it.
    if (g_capture_depth++ == 0) g_captured.clear();
}

LogCapture::~LogCapture() {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (--g_capture_depth == 0) g_captured.clear();
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    return g_captured;
}

bool LogCapture::Contains(const std::string& text) const { return Count(text) > 0; }

int LogCapture::Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    int n = 0;
    for (const auto& line : g_captured)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

// Empties the shared list, so any other live capture loses its lines as well.
void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_captured.clear();
}

}  // namespace hostdb
