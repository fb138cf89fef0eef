// A MIT-SHM segment shared with an X server through one xcb connection: made
// when first needed, made larger when a picture grew, given back with the
// connection. Not locked: its owner serialises its use.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace winport {

// An xcb reply, freed as xcb asks.
template <class Reply>
struct FreeXcbReply {
    void operator()(Reply* reply) const { std::free(reply); }
};
template <class Reply>
using XcbReply = std::unique_ptr<Reply, FreeXcbReply<Reply>>;

class X11ShmSegment {
public:
    X11ShmSegment() = default;
    ~X11ShmSegment() = default;  // the owner drops it while its connection lives
    X11ShmSegment(const X11ShmSegment&) = delete;
    X11ShmSegment& operator=(const X11ShmSegment&) = delete;

    // Whether the server offers MIT-SHM to this connection.
    static bool Offered(xcb_connection_t* connection);

    // A segment of at least `bytes` attached to the server; false when the
    // memory or the attachment cannot be had (then there is none).
    bool Ensure(xcb_connection_t* connection, size_t bytes);
    void Drop(xcb_connection_t* connection);

    uint32_t Id() const { return segment_; }  // xcb_shm_seg_t, 0 = none
    void* Data() const { return data_; }

private:
    uint32_t segment_ = 0;
    void* data_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace winport
