/*
 * Runs the settings store and the log through the calls a host makes, with test hooks that set
 * values and capture lines. Settings belong to the whole process, so each settings test clears
 * them at its start or its end. The log tests that change the environment or standard error do it
 * in a forked child, which answers through a file or its exit status.
 */
#include "libs/hostdb/hostdb.h"
#include "libs/hostdb/hostdb_test_api.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Settings, ReadCases) {
    hostdb::ClearAllSettings();
    hostdb::SetSetting("//Device/Video/MaxFps", "25");
    hostdb::SetSetting("//Speex/Long", "0123456789");

    char buffer[8];
    // Refilled before each of these reads, so that text left by the one before cannot pass for an
    // answer.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(DataBase_ReadSettingParam("//Device/Video/MaxFps", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "25");

    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_NE(DataBase_ReadSettingParam("//Missing/Key", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");  // no stale text left for readers that parse anyway

    std::memset(buffer, 'x', sizeof buffer);
    // A size of 5 holds four characters and the terminator, so buffer[5] must keep its filling.
    EXPECT_EQ(DataBase_ReadSettingParam("//Speex/Long", buffer, 5), 0);
    EXPECT_STREQ(buffer, "0123");  // cut and terminated within the size
    EXPECT_EQ(buffer[5], 'x');

    // Size 0 has no room even for a terminator, so the read must fail rather than write one.
    EXPECT_NE(DataBase_ReadSettingParam("//Device/Video/MaxFps", buffer, 0), 0);
    EXPECT_NE(DataBase_ReadSettingParam("//Device/Video/MaxFps", nullptr, 8), 0);
    hostdb::ClearSetting("//Device/Video/MaxFps");
    EXPECT_NE(DataBase_ReadSettingParam("//Device/Video/MaxFps", buffer, sizeof buffer), 0);
}

TEST(Settings, FileNamedByTheEnvironment) {
    std::filesystem::path path = std::filesystem::temp_directory_path() / "orvane-settings-test.txt";
    {
        // The stream closes at the end of this block, so the text is in the file before the
        // reload. The third line has blanks around its name and value, which must not become part
        // of either; the last has no '=' and must not stop the reading.
        std::ofstream out(path);
        out << "# comment\n//GUI/Zelvo720p=1\n  //Stream/LogSec = 5 \nnot a setting\n";
    }
    setenv("ORVANE_SETTINGS", path.c_str(), 1);
    hostdb::ReloadSettingsFile();
    char buffer[16];
    EXPECT_EQ(DataBase_ReadSettingParam("//GUI/Zelvo720p", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "1");
    EXPECT_EQ(DataBase_ReadSettingParam("//Stream/LogSec", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "5");
    // Both the variable and the values read through it would otherwise reach later tests in this
    // process.
    unsetenv("ORVANE_SETTINGS");
    hostdb::ClearAllSettings();
    std::filesystem::remove(path);
}

TEST(Log, LinesAreCapturedWhole) {
    hostdb::LogCapture capture;
    DataBaseLog_Printf("Orvane_init[L.%d] width=%d height=%d fps=%d", 1137, 1280, 720, 30);
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0], "Orvane_init[L.1137] width=1280 height=720 fps=30");
}

TEST(Log, OverlongLineIsCutInsideTheLineBuffer) {
    hostdb::LogCapture capture;
    std::string huge(100000, 'a');
    // 200000 characters asked for; what is kept must stay below 4096.
    DataBaseLog_Printf("%s%s", huge.c_str(), huge.c_str());
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_LT(capture.Lines()[0].size(), 4096u);
    EXPECT_EQ(capture.Lines()[0].front(), 'a');
}

TEST(Log, ManyThreadsWriteWholeLines) {
    hostdb::LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) DataBaseLog_Printf("thread %d line %d end", t, i);
        });
    for (auto& thread : threads) thread.join();
    auto lines = capture.Lines();
    // 8 threads of 200 lines each: a lost or split line changes the count, and a mixed one may
    // lose its ending.
    ASSERT_EQ(lines.size(), 1600u);
    for (const auto& line : lines) EXPECT_EQ(line.substr(line.size() - 3), "end");
}

TEST(Log, FileNamedByTheEnvironmentGetsStampedLines) {
    // Written through a child process so that this process's log stream is untouched.
    std::filesystem::path path = std::filesystem::temp_directory_path() / "orvane-log-test.txt";
    std::filesystem::remove(path);
    pid_t child = fork();
    if (child == 0) {
        setenv("ORVANE_LOG", path.c_str(), 1);
        DataBaseLog_Printf("[ECHO_CANCEL] line %d", 7);
        // _exit skips the test framework's cleanup and flushes no stdio buffer, so the line must
        // have reached the file by the time the print call returned.
        _exit(0);
    }
    int status = 0;
    // The file is complete only once the child has ended.
    waitpid(child, &status, 0);
    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NE(line.find("] [ECHO_CANCEL] line 7"), std::string::npos) << line;
    EXPECT_EQ(line[4], '-');  // date first
    std::filesystem::remove(path);
}

// A host whose standard error is a pipe nobody reads any more (a pager that
// quit) keeps running while the engine logs there, with SIGPIPE at its
// default action; the lines are lost, nothing else.
TEST(Log, StandardErrorIntoAClosedPipeDoesNotEndTheHost) {
    pid_t child = fork();
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        unsetenv("ORVANE_LOG");
        int fds[2];
        if (pipe(fds) != 0) _exit(2);
        // The pipe was made after the fork, so this is its only read end; from here on a write
        // fails with EPIPE and raises SIGPIPE.
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        for (int i = 0; i < 3; ++i) DataBaseLog_Printf("[DevCtrl] line %d", i);
        // A SIGPIPE that was blocked during the write and left pending would strike the host
        // later. Exit status 3 reports that, 2 a pipe that could not be made.
        sigset_t pending;
        sigpending(&pending);
        _exit(sigismember(&pending, SIGPIPE) ? 3 : 0);  // none left behind for the host either
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An exit status has a meaning only if no signal ended the child, so this comes first.
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
