// The engine loaded as a host loads it, with its exports resolved by name.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = dlopen(ORVANE_SO_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (library_) dlclose(library_);
    }
    template <typename F>
    F Get(const char* name) {
        return reinterpret_cast<F>(dlsym(library_, name));
    }
    void* library_ = nullptr;
};
