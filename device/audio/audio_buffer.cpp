#include "device/audio/audio_buffer.h"

#include "device/audio/scoped_critical_section.h"
#include "platform/log.h"

#include <cstdlib>
#include <cstring>

AudioBuffer::AudioBuffer(int cellsize, int maxcount) : cellsize(cellsize), maxcount(maxcount) {
    InitializeCriticalSectionEx(&lock, 0, CRITICAL_SECTION_NO_DEBUG_INFO);
    if (maxcount <= 0 || cellsize <= 0) {
        DataBaseLog_Printf("[AudioBuffer] argument error maxcount:%d cellsize:%d", maxcount, cellsize);
        return;
    }
    ring = static_cast<unsigned char*>(std::malloc(size_t(cellsize) * size_t(maxcount)));
    if (!ring) DataBaseLog_Printf("[AudioBuffer] malloc error of ring buffer");
}

AudioBuffer::~AudioBuffer() {
    {
        ScopedCriticalSection hold(&lock);
        std::free(ring);
        ring = nullptr;
    }
    DeleteCriticalSection(&lock);
}

int AudioBuffer::putData(const void* src, int length) {
    ScopedCriticalSection hold(&lock);
    if (!src || length < 0 || length > cellsize || !ring) {
        DataBaseLog_Printf("[AudioBuffer] putData error");
        return -1;
    }
    int slot = PushSlot();
    if (slot < 0) return -1;
    unsigned char* cell = ring + size_t(slot) * size_t(cellsize);
    std::memcpy(cell, src, size_t(length));
    std::memset(cell + length, 0, size_t(cellsize - length));
    return 0;
}

int AudioBuffer::getData(void** dst, int* dstLength) {
    ScopedCriticalSection hold(&lock);
    if (!dst || !*dst || !dstLength || *dstLength < cellsize || !ring) {
        DataBaseLog_Printf("[AudioBuffer] getData error");
        return -1;
    }
    int slot = PopSlot();
    if (slot < 0) return -1;
    std::memcpy(*dst, ring + size_t(slot) * size_t(cellsize), size_t(cellsize));
    return 0;
}

int AudioBuffer::PushSlot() {
    if (!ring) return -1;
    if (count >= maxcount) {
        DataBaseLog_Printf("Buffer is full (%d)", count);
        return -1;
    }
    int slot = (readIndex + count) % maxcount;
    ++count;
    return slot;
}

int AudioBuffer::PopSlot() {
    if (!ring) return -1;
    if (count <= 0) {
        DataBaseLog_Printf("Buffer is empty (%d)", count);
        return -1;
    }
    int slot = readIndex;
    --count;
    readIndex = (readIndex + 1) % maxcount;
    return slot;
}

int AudioBuffer::getCount() {
    ScopedCriticalSection hold(&lock);
    return ring ? count : -1;
}

void AudioBuffer::clear() {
    ScopedCriticalSection hold(&lock);
    readIndex = 0;
    count = 0;
}
