// The separate components in the COM class table, as installing them puts
// them there: the frame input source and the H.264 encoder and decoder filters.
#pragma once

// Idempotent; safe from any thread.
void RegisterComponentClasses();
