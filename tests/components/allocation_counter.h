// Counts the heap allocations made on the calling thread while a count is
// open, by standing in for the C library's allocation functions (operator new
// comes through them too). Include it in one source file of a program only.
// Sanitizer builds keep their own allocator, and count nothing.
#pragma once

#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_COUNTS_ALLOCATIONS 0
#else
#define ORVANE_COUNTS_ALLOCATIONS 1
#endif

namespace allocation_counter {

inline thread_local bool t_counting = false;
inline thread_local long t_allocations = 0;

inline void Note() {
    if (t_counting) ++t_allocations;
}

// Allocations on this thread from construction to Stop().
class Count {
public:
    Count() {
        t_allocations = 0;
        t_counting = true;
    }
    ~Count() { t_counting = false; }
    long Stop() {
        t_counting = false;
        return t_allocations;
    }
};

}  // namespace allocation_counter

#if ORVANE_COUNTS_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* block, size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);

void* malloc(size_t bytes) {
    allocation_counter::Note();
    return __libc_malloc(bytes);
}
void* calloc(size_t count, size_t bytes) {
    allocation_counter::Note();
    return __libc_calloc(count, bytes);
}
void* realloc(void* block, size_t bytes) {
    allocation_counter::Note();
    return __libc_realloc(block, bytes);
}
void* memalign(size_t alignment, size_t bytes) {
    allocation_counter::Note();
    return __libc_memalign(alignment, bytes);
}
void* aligned_alloc(size_t alignment, size_t bytes) {
    allocation_counter::Note();
    return __libc_memalign(alignment, bytes);
}
int posix_memalign(void** block, size_t alignment, size_t bytes) {
    allocation_counter::Note();
    *block = __libc_memalign(alignment, bytes);
    return *block ? 0 : ENOMEM;
}
}
#endif
