// Releases an interface and clears the pointer that held it.
#pragma once

template <class I>
void ReleaseAndClear(I*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}
