// What the libraries below the engine print on their own reaches the engine's
// log, not the host's standard error, while the engine is loaded.
#include <gtest/gtest.h>

#include "api/orvane.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/support/loaded_library.h"
#include "tests/support/scoped_work_dir.h"
#include "winport/kernel.h"
#include "winport/user.h"

#include <speex/speex_preprocess.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Collects what is written to file descriptor 2 while it exists.
class StderrCapture {
public:
    // Redirects the descriptor rather than the stderr stream, so direct writes by any library in
    // the process are caught as well. Flushing first sends earlier text to the old destination.
    // After dup2, descriptor 2 refers to the file on its own, so closing the stream does not end
    // the capture.
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(2);
        std::FILE* file = std::fopen(path_.c_str(), "w");
        dup2(fileno(file), 2);
        std::fclose(file);
    }
    ~StderrCapture() { Restore(); }
    // Ends the capture before reading, so the file is complete; whatever is printed afterwards
    // goes to the real standard error.
    std::string Text() {
        Restore();
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    void Restore() {
        // -1 means already restored. Text followed by the destructor therefore restores once and
        // closes the saved descriptor once.
        if (saved_ < 0) return;
        // Pending text must be flushed while descriptor 2 still points at the file, or it would
        // miss the capture.
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    // The process id keeps test processes running in parallel apart. Captures within one process
    // reuse the name, and opening with "w" empties the file each time.
    std::string path_ = "/tmp/orvane-stderr-" + std::to_string(getpid());
    int saved_ = -1;
};

class LibraryOutput : public LoadedLibrary {
protected:
    std::string LogText() const {
        std::string all;
        for (const std::string& line : log_.Lines()) all += line + "\n";
        return all;
    }
    hostdb::LogCapture log_;
};

TEST_F(LibraryOutput, DecoderMessagesOfADamagedUnitGoToTheLog) {
    ScopedWorkDir dir;
    ASSERT_EQ(Get<int (*)(int)>("StartDevCtl")(1), 0);
    ASSERT_EQ(Get<int (*)(int)>("Orvane_init")(1), 0);
    HWND window = winport::CreateHostWindow(320, 180);
    Get<int (*)(HWND)>("SetRenderWindowParent")(window);
    AudioCodecParams audio{};
    audio.codec = 1;
    int videoRecord = 0;
    ASSERT_EQ(Get<int (*)(int, AudioCodecParams*, int, void*)>("Orvane_startReceiverStream")(0, &audio, 1,
                                                                                             &videoRecord),
              0);
    // An IDR slice that names a picture parameter set never sent.
    uint8_t damaged[] = {0, 0, 0, 1, 0x65, 0x88, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b};
    std::string printed;
    {
        StderrCapture stderrText;
        // The return value is left unchecked, because this test is only about where the decoder's
        // messages end up.
        Get<int (*)(const void*, int)>("Orvane_decodeVideo")(damaged, int(sizeof damaged));
        printed = stderrText.Text();
    }
    EXPECT_EQ(Get<int (*)(int, int)>("Orvane_stopReceiverStream")(0, 1), 0);
    Get<int (*)()>("Orvane_uninit")();
    Get<void (*)()>("StopDevCtl")();
    winport::DestroyHostWindow(window);
    // libav puts the context's address after the @, which differs from run to run, so the match
    // stops just before it.
    EXPECT_GT(log_.Count("[libav] [h264 @ "), 0) << LogText();
    EXPECT_EQ(printed, "");
}

TEST_F(LibraryOutput, SpeexNoticesGoToTheLog) {
    SpeexPreprocessState* state = speex_preprocess_state_init(320, 16000);
    ASSERT_NE(state, nullptr);
    std::string printed;
    {
        StderrCapture stderrText;
        // 12345 is no request that speexdsp knows; it answers -1 and prints a warning, which is
        // the notice wanted here.
        EXPECT_EQ(speex_preprocess_ctl(state, 12345, nullptr), -1);
        printed = stderrText.Text();
    }
    speex_preprocess_state_destroy(state);
    // The two spaces before the number belong to the text: the message ends in a space and
    // speexdsp's format adds another.
    EXPECT_TRUE(log_.Contains("[speexdsp] warning: Unknown speex_preprocess_ctl request:  12345")) << LogText();
    EXPECT_EQ(printed, "");
}

// The library's own print function must be back once the engine is unmapped.
TEST_F(LibraryOutput, SpeexPrintsItselfAgainOnceTheEngineUnloads) {
    ASSERT_EQ(dlclose(library_), 0);
    library_ = nullptr;
    // RTLD_NOLOAD gives a handle only if the library is already resident and loads nothing itself.
    // A dlclose that returns 0 does not prove unmapping, since another reference could keep the
    // library in memory.
    ASSERT_EQ(dlopen(ORVANE_SO_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the engine stayed loaded";
    SpeexPreprocessState* state = speex_preprocess_state_init(320, 16000);
    ASSERT_NE(state, nullptr);
    std::string printed;
    {
        StderrCapture stderrText;
        // If speexdsp still held a print function inside the engine, this call would jump into
        // unmapped memory.
        speex_preprocess_ctl(state, 12345, nullptr);
        printed = stderrText.Text();
    }
    speex_preprocess_state_destroy(state);
    EXPECT_NE(printed.find("Unknown speex_preprocess_ctl request:  12345"), std::string::npos) << printed;
    EXPECT_FALSE(log_.Contains("speex"));
}

TEST_F(LibraryOutput, DebugOutputGoesToTheLogOneLineEach) {
    std::string printed;
    {
        StderrCapture stderrText;
        OutputDebugStringA("[sim] first\nsecond");
        OutputDebugStringA("\n");
        printed = stderrText.Text();
    }
    EXPECT_EQ(log_.Count("[sim] first"), 1);
    EXPECT_EQ(log_.Count("second"), 1);
    // The embedded newline ends the first line and the separate "\n" ends the second. That lone
    // newline must not add a third, empty line.
    EXPECT_EQ(log_.Lines().size(), 2u);
    EXPECT_EQ(printed, "");
}

}  // namespace
