#include <gtest/gtest.h>

#include "libs/hostdb/hostdb_test_api.h"

// Every test starts from empty settings: nothing read from a file of the machine.
class CleanSettingsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { hostdb::ClearAllSettings(); }
};

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new CleanSettingsEnvironment);
    return RUN_ALL_TESTS();
}
