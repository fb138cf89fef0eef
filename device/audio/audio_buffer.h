// A fixed FIFO of equal-sized audio cells shared by one writer and one reader
// thread. It never overwrites: a full queue refuses, an empty one delivers
// nothing, and both are logged and reported to the caller.
#pragma once

#include "winport/kernel.h"

class AudioBuffer {
public:
    // Cell size in bytes and number of cells; either at 0 or below leaves the
    // queue without cells, and then every put and get fails.
    AudioBuffer(int cellsize, int maxcount);
    ~AudioBuffer();
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    // Appends one cell of `length` bytes (at most the cell size; a shorter
    // block leaves the rest of the cell zeroed). 0, or -1 when refused.
    int putData(const void* src, int length);
    // Moves the oldest cell into *dst, which must hold at least a cell
    // (*dstLength bytes, read only). 0, or -1 when refused or empty.
    int getData(void** dst, int* dstLength);
    // Cells held, or -1 for a queue without cells.
    int getCount();
    void clear();

private:
    int PushSlot();
    int PopSlot();

    int cellsize;
    int maxcount;
    CRITICAL_SECTION lock;
    unsigned char* ring = nullptr;
    int readIndex = 0;
    int count = 0;
};
