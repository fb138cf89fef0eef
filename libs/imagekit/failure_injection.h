// The kit's side of imagekit_test_api.h.
#pragma once

namespace imagekit {

// The status that this call of `operation` must answer, or 0 to run it.
int InjectedFailure(const char* operation);

}  // namespace imagekit
