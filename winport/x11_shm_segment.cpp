/*
 * Keeps one System V shared memory segment attached both here and in the X server, and replaces it
 * when a larger one is needed. A nonzero segment_ means that the pointer and size are valid too;
 * Ensure sets the three together at its end and Drop clears them together.
 */
#include "winport/x11_shm_segment.h"

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>

namespace winport {

bool X11ShmSegment::Offered(xcb_connection_t* connection) {
    // xcb caches this answer and owns it, so it is not freed, unlike the version reply below.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
    if (!extension || !extension->present) return false;
    XcbReply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
    return version != nullptr;
}

void X11ShmSegment::Drop(xcb_connection_t* connection) {
    if (!segment_) return;
    xcb_shm_detach(connection, segment_);
    xcb_flush(connection);
    shmdt(data_);
    segment_ = 0;
    data_ = nullptr;
    bytes_ = 0;
}

bool X11ShmSegment::Ensure(xcb_connection_t* connection, size_t bytes) {
    // A larger segment is kept for smaller pictures; it does not shrink.
    if (segment_ && bytes_ >= bytes) return true;
    Drop(connection);
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* data = shmat(id, nullptr, 0);
    // shmat reports failure as -1, not as null.
    if (data == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    xcb_shm_seg_t segment = xcb_generate_id(connection);
    // The check waits for the server's answer, so its attachment is settled before the id is
    // removed.
    xcb_generic_error_t* error = xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, id, 0));
    // Once both sides are attached, the segment goes when both let go.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        shmdt(data);
        return false;
    }
    segment_ = segment;
    data_ = data;
    bytes_ = bytes;
    return true;
}

}  // namespace winport
