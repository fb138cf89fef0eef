#include "platform/host_callback.h"

namespace platform {

namespace {

thread_local int t_depth = 0;

}  // namespace

HostCallbackScope::HostCallbackScope() { ++t_depth; }
HostCallbackScope::~HostCallbackScope() { --t_depth; }
bool InsideHostCallback() { return t_depth > 0; }

}  // namespace platform
