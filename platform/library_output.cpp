#include "platform/library_output.h"

#include "platform/import_redirect.h"
#include "platform/log.h"
#include "winport/kernel.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

namespace platform {

namespace {

constexpr int kLineBytes = 1024;

void AvLogToEngineLog(void* context, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    // The prefix state follows av_log's own: a message that did not end its
    // line continues on the next call without a new "[codec @ ...]" prefix.
    thread_local int printPrefix = 1;
    char line[kLineBytes];
    av_log_format_line2(context, level, format, args, line, sizeof line, &printPrefix);
    LogLibraryText("[libav] ", line);
}

void DebugOutputToEngineLog(const char* text) { LogLibraryText("", text); }

// SpeexDSP prints its warnings and notices with the fortified fprintf to
// standard error, compiled in: its import of that function is pointed here.
constexpr const char* kSpeexLibrary = "libspeexdsp.so";
constexpr const char* kSpeexPrint = "__fprintf_chk";
void* g_speexPrintImport = nullptr;

int SpeexPrintToEngineLog(FILE* stream, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int written;
    if (stream == stderr) {
        char line[kLineBytes];
        written = std::vsnprintf(line, sizeof line, format, args);
        LogLibraryText("[speexdsp] ", line);
    } else {
        written = std::vfprintf(stream, format, args);
    }
    va_end(args);
    return written;
}

__attribute__((constructor)) void OnLoad() { RouteLibraryOutputToLog(); }

__attribute__((destructor)) void OnUnload() { RestoreLibraryOutput(); }

}  // namespace

void LogLibraryText(const char* prefix, const char* text) {
    if (!text) return;
    while (*text) {
        const char* end = std::strchr(text, '\n');
        size_t length = end ? size_t(end - text) : std::strlen(text);
        if (length > 0 && !(length == 1 && text[0] == '\r'))
            DataBaseLog_Printf("%s%.*s", prefix, int(length), text);
        text += length;
        if (*text == '\n') ++text;
    }
}

void RouteLibraryOutputToLog() {
    av_log_set_callback(AvLogToEngineLog);
    winport::SetDebugOutputSink(DebugOutputToEngineLog);
    g_speexPrintImport =
        RedirectImport(kSpeexLibrary, kSpeexPrint, reinterpret_cast<void*>(&SpeexPrintToEngineLog));
}

void RestoreLibraryOutput() {
    av_log_set_callback(av_log_default_callback);
    winport::SetDebugOutputSink(nullptr);
    if (g_speexPrintImport) RedirectImport(kSpeexLibrary, kSpeexPrint, g_speexPrintImport);
    g_speexPrintImport = nullptr;
}

}  // namespace platform
