/*
 * Hands out solid brushes and keeps each live handle in one mutex-guarded set, from which deletion
 * and the live count work.
 */
#include "winport/gdi.h"

#include <mutex>
#include <unordered_set>

namespace {

struct Brush {
    COLORREF colour;
};

std::mutex g_gdi_mutex;
std::unordered_set<HGDIOBJ>& Objects() {
    static auto* objects = new std::unordered_set<HGDIOBJ>;
    return *objects;
}

}  // namespace

HBRUSH CreateSolidBrush(COLORREF colour) {
    HBRUSH brush = new Brush{colour};
    std::lock_guard<std::mutex> lock(g_gdi_mutex);
    Objects().insert(brush);
    return brush;
}

BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::mutex> lock(g_gdi_mutex);
    // Erasing first means a null, unknown or already deleted handle returns FALSE before the
    // pointer is touched.
    if (Objects().erase(object) == 0) return FALSE;
    delete static_cast<Brush*>(object);
    return TRUE;
}

namespace winport {

long LiveGdiObjectCount() {
    std::lock_guard<std::mutex> lock(g_gdi_mutex);
    return static_cast<long>(Objects().size());
}

}  // namespace winport
