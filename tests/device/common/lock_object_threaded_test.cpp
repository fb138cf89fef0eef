#include "device/common/lock_object.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class Locked : public CLockObject {
public:
    CRITICAL_SECTION* Lock() { return &m_Lock; }
};

bool HeldByAnotherThread(CRITICAL_SECTION* lock) {
    bool held = false;
    std::thread([&] {
        held = !TryEnterCriticalSection(lock);
        if (!held) LeaveCriticalSection(lock);
    }).join();
    return held;
}

TEST(CLockObject, NestedAutoLockEntersAgainAndLeavesOnce) {
    Locked object;
    {
        CLockObject::CAutoLock outer(object.Lock());
        {
            CLockObject::CAutoLock inner(object.Lock());
            EXPECT_TRUE(HeldByAnotherThread(object.Lock()));
        }
        EXPECT_TRUE(HeldByAnotherThread(object.Lock())) << "the outer scope still holds it";
    }
    EXPECT_FALSE(HeldByAnotherThread(object.Lock()));
}

TEST(CLockObject, EarlyReturnLeavesTheLock) {
    Locked object;
    auto operation = [&](bool early) {
        CLockObject::CAutoLock lock(object.Lock());
        if (early) return 1;
        return 0;
    };
    EXPECT_EQ(operation(true), 1);
    EXPECT_FALSE(HeldByAnotherThread(object.Lock()));
}

}  // namespace
