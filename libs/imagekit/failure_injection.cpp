/*
 * Lets a test make a named operation answer a chosen status; the kit's functions ask here before
 * doing their work.
 */
#include "libs/imagekit/failure_injection.h"
#include "libs/imagekit/imagekit_test_api.h"

#include <atomic>
#include <map>
#include <mutex>

namespace imagekit {
namespace {

struct Failure {
    int status;
    int times;
    int skip;
};

std::mutex g_mutex;
std::map<std::string, Failure> g_failures;
// Spares the frame path a lock per operation when no test injects anything.
std::atomic<bool> g_armed{false};

}  // namespace

// Replaces any failure already set for the operation. With times 2 and skip 1, the first call
// runs, the next two fail and later ones run again.
void FailNext(const std::string& operation, int status, int times, int skip) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failures[operation] = Failure{status, times, skip};
    g_armed = true;
}

void ClearFailures() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failures.clear();
    g_armed = false;
}

int InjectedFailure(const char* operation) {
    if (!g_armed) return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_failures.find(operation);
    if (it == g_failures.end()) return 0;
    Failure& failure = it->second;
    if (failure.skip > 0) {
        --failure.skip;
        return 0;
    }
    int status = failure.status;
    // The status is copied first because erasing ends the reference. A times of 0 still fails
    // once, as the count is tested after the call.
    if (--failure.times <= 0) g_failures.erase(it);
    return status;
}

}  // namespace imagekit
