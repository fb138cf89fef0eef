// Text that the libraries below the engine print on their own (libavcodec's
// and libswscale's av_log messages, SpeexDSP's notices, the platform's debug
// output) goes into the engine's log instead of the host's standard error.
#pragma once

namespace platform {

// Installed when the engine loads; restored to the libraries' own defaults when
// it unloads, so no library keeps a pointer into unmapped code.
void RouteLibraryOutputToLog();
void RestoreLibraryOutput();

// Logs each non-empty line of `text`, with `prefix` in front; a text without a
// final newline is one line.
void LogLibraryText(const char* prefix, const char* text);

}  // namespace platform
