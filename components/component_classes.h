// The separate components in the COM class table, as installing them puts
// them there: the frame input source, the H.264 encoder and decoder filters
// and the desktop-capture source.
#pragma once

// Idempotent; safe from any thread.
void RegisterComponentClasses();
