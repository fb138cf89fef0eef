// Failure injection for tests: the next calls of one operation answer a status.
#pragma once

#include <string>

namespace imagekit {

// Operations by name: "AllocImage", "AllocBytes", "Fill", "Copy",
// "MirrorHorizontalAxis", "GetResizeSize", "InitResize", "GetResizeBufferSize",
// "Resize", "BGRToYUV420". The allocations answer null instead of a status.
// `skip` calls pass first, then `times` calls fail.
void FailNext(const std::string& operation, int status, int times = 1, int skip = 0);
void ClearFailures();

}  // namespace imagekit
