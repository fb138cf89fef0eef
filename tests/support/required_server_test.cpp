// A test whose server cannot start (here: no such program on PATH) is
// skipped on a developer's machine and fails under CI, for Xvfb and for
// PulseAudio alike.
#include "tests/support/pulse_server.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

bool g_reached = false;  // the test went on past the check

void NeedsXvfb() {
    XvfbServer x("320x240x24");
    ORVANE_REQUIRE_RUNNING(x);
    g_reached = true;
}

void NeedsPulse() {
    PulseServer pulse;
    ORVANE_REQUIRE_RUNNING(pulse);
    g_reached = true;
}

// Sets an environment variable (null: unsets it) until the object goes.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_.c_str(), old_->c_str(), 1);
        else unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

struct ServerCase {
    const char* name;
    void (*test)();
    const char* failure;  // what the check reports
};

class RequiredServer : public ::testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override { g_reached = false; }
    ScopedEnv path_{"PATH", "/nonexistent"};
};

TEST_P(RequiredServer, FailsUnderCi) {
    ScopedEnv ci("CI", "true");
    EXPECT_FATAL_FAILURE(GetParam().test(), GetParam().failure);
    EXPECT_FALSE(g_reached);
}

TEST_P(RequiredServer, SkipsElsewhere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child, so that the skip is not this test's own.
    EXPECT_EXIT(
        {
            unsetenv("CI");
            GetParam().test();
            std::_Exit(::testing::Test::IsSkipped() && !::testing::Test::HasFailure() && !g_reached ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ScopedEnv ci("CI", "false");  // only "true" means CI
    EXPECT_EXIT(
        {
            GetParam().test();
            std::_Exit(::testing::Test::IsSkipped() && !g_reached ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, RequiredServer,
                         ::testing::Values(ServerCase{"Xvfb", NeedsXvfb, "Xvfb is not installed"},
                                           ServerCase{"PulseAudio", NeedsPulse, "pulseaudio is not installed"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
