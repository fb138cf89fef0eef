// Creates the module's locks as the library's load hook does, for tests that
// link the engine statically.
#pragma once

#include "engine/module.h"

#include <gtest/gtest.h>

class ModuleLocks : public ::testing::Environment {
public:
    void SetUp() override { DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); }
    void TearDown() override { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }
};

// One instance per test program.
inline ::testing::Environment* const kModuleLocks = ::testing::AddGlobalTestEnvironment(new ModuleLocks);
