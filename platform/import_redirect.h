// Points one loaded library's import of a function at a replacement, for the
// libraries that print to standard error with no way to hand them a callback.
#pragma once

namespace platform {

// Rewrites the import slot of `symbol` in each loaded library whose file name
// contains `library` so calls from that library reach `replacement`. Returns
// the slot's previous value (to restore it with a second call), or null when
// no such import was found.
void* RedirectImport(const char* library, const char* symbol, void* replacement);

}  // namespace platform
