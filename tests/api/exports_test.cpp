// The library as a host sees it: exactly the 79 names, and the fixed answers
// of the exports that do nothing.
#include <gtest/gtest.h>

#include "tests/support/loaded_library.h"

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Tests the shared object from two sides: dlsym on the loaded library shows that the listed names
// resolve, and a walk through the ELF file's own symbol table shows that nothing else is defined.
// The set here is the reference for both; its sorted order is what the set difference needs. The
// remaining tests cast exports to hand-written function types through the fixture's Get and
// compare what the calls return.
const std::set<std::string> kExports = {
    "StartDevCtl", "StopDevCtl", "Orvane_init", "Orvane_uninit",
    "Orvane_startSenderStream", "Orvane_stopSenderStream", "Orvane_startReceiverStream",
    "Orvane_startReceiverStreamDual", "Orvane_stopReceiverStream", "Orvane_stopReceiverStreamDual",
    "Orvane_decodeAudio", "Orvane_decodeVideo", "Orvane_decodeVideoSub",
    "Orvane_changeESRate", "Orvane_insertVideoIntraRefresh", "Orvane_getCpuInfo", "Orvane_getStatistics",
    "Orvane_getAudioBuffer",
    "Orvane_getVideoCaptureDeviceList", "Orvane_getAudioCaptureDeviceList", "Orvane_getAudioRenderDeviceList",
    "SetVideoDeviceSource", "SetVideoDeviceSourceWithHWND", "SetMicrophoneDeviceSource",
    "SetSpeakersDeviceSource", "GetMicrophoneVolume", "SetMicrophoneVolume", "GetSpeakersVolume",
    "SetSpeakersVolume", "MuteMicrophone", "UnMuteMicrophone", "MuteSpeaker", "UnMuteSpeaker",
    "Orvane_SetDisconnectCamera",
    "ChangeVideoSource", "ChangeVideoSourceEx", "ResizeSelfViewWindow", "GetSelfViewRatio",
    "SetRenderWindowParent", "SetRenderWindowParentSub", "HideRenderWindow", "HideRenderWindowSub",
    "ShowRenderWindow", "ShowRenderWindowSub", "ResizeRenderWindow", "ResizeRenderWindowSub",
    "RepaintRenderWindow", "RepaintRenderWindowSub", "VideoRenderDisplayModeChanged",
    "VideoRenderDisplayModeChangedSub", "ResetRenderWindowHandle", "ResetVideoDecoder",
    "Orvane_startRinging", "Orvane_stopRinging", "StartAudioTestEx", "StopAudioTest",
    "GetChar", "FreeCharBuf",
    "StartVideoEncoder", "StartVideoDecoder", "StartAudioEncoder", "StartAudioDecoder",
    "StartRingSound", "StopRingSound",
    "StopVideoEncoder", "StopVideoDecoder", "StopAudioEncoder", "StopAudioDecoder",
    "FreeDeviceBuf", "SelectNoneDevice",
    "CheckDeviceChange", "GetVideoDeviceList", "GetMicrophoneDeviceList", "GetSpeakersDeviceList",
    "MuteVideo", "UnMuteVideo", "StartSelfView", "StopSelfView", "StartAudioTest",
};

// Names of the symbols the shared object defines in its dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols(const char* path) {
    // A path that cannot be opened leaves the image empty, so the result is an empty set and the
    // caller's count fails instead of passing by accident.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr)) return names;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        // The dynamic symbol table is what the loader resolves names from. The ordinary symbol
        // table is passed over, so stripping the library does not change the result.
        if (sections[i].sh_type != SHT_DYNSYM) continue;
        // For a symbol table, sh_link is the section index of its string table; st_name is a byte
        // offset into that.
        const Elf64_Shdr& strings = sections[sections[i].sh_link];
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
        // An Elf64_Sym takes 24 bytes, so a section of 240 bytes gives 10 entries. Entry 0 is the
        // reserved null symbol, which the SHN_UNDEF test below drops.
        size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        for (size_t s = 0; s < count; ++s) {
            int binding = ELF64_ST_BIND(symbols[s].st_info);
            // Undefined entries are imports from other libraries. Weak definitions count as
            // exports because other modules can bind to them too, as with an inline C++ function
            // left visible.
            if (symbols[s].st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
            names.insert(image.data() + strings.sh_offset + symbols[s].st_name);
        }
    }
    return names;
}

TEST_F(LoadedLibrary, ResolvesEveryExportAndDefinesNothingElse) {
    // A set silently merges a name entered twice, so the size shows a duplicate or a forgotten
    // entry in the list before the library is judged by it.
    ASSERT_EQ(kExports.size(), 79u);
    for (const std::string& name : kExports) EXPECT_NE(dlsym(library_, name.c_str()), nullptr) << name;
    std::set<std::string> defined = DefinedDynamicSymbols(ORVANE_SO_PATH);
    std::vector<std::string> extra;
    // This finds only names that are defined but not listed; listed names that do not resolve are
    // caught by the dlsym loop. Both ranges must be sorted alike, which two sets of strings are.
    std::set_difference(defined.begin(), defined.end(), kExports.begin(), kExports.end(), std::back_inserter(extra));
    EXPECT_TRUE(extra.empty()) << "unexpected export: " << (extra.empty() ? "" : extra.front());
    // dlsym on a handle also searches the library's dependencies, so a name can resolve without
    // being defined here. With no extras, a count of 79 means the two sets are equal.
    EXPECT_EQ(defined.size(), 79u);
}

TEST_F(LoadedLibrary, DoNothingExportsGiveTheirFixedAnswers) {
    for (const char* name : {"StartVideoEncoder", "StartVideoDecoder", "StartAudioEncoder", "StartAudioDecoder",
                             "StartRingSound", "StopRingSound"})
        EXPECT_EQ(Get<int (*)()>(name)(), 0) << name;
    // These return nothing, so coming back from the call is the whole check.
    for (const char* name : {"StopVideoEncoder", "StopVideoDecoder", "StopAudioEncoder", "StopAudioDecoder"})
        Get<void (*)()>(name)();
    // Two different non-zero values, so that clearing either variable or swapping them would show.
    int list = 5, count = 7;
    Get<void (*)(void*, void*)>("FreeDeviceBuf")(&list, &count);
    EXPECT_EQ(list, 5);
    EXPECT_EQ(count, 7);
    auto selectNone = Get<int (*)(int, int)>("SelectNoneDevice");
    // The answer is the first argument unchanged. The negative value rules out clamping to zero,
    // and the second argument varies to show that it has no influence.
    EXPECT_EQ(selectNone(2, 1), 2);
    EXPECT_EQ(selectNone(-4, 0), -4);
}

TEST_F(LoadedLibrary, UnimplementedExportsAnswerNotImplementedWhateverTheyArePassed) {
    for (const char* name : {"CheckDeviceChange", "GetVideoDeviceList", "GetMicrophoneDeviceList",
                             "GetSpeakersDeviceList", "MuteVideo", "UnMuteVideo", "StartSelfView", "StopSelfView",
                             "StartAudioTest"}) {
        // One signature serves the whole list, so the same arguments, a null pointer and a
        // negative number among them, reach every name.
        auto withArguments = Get<int32_t (*)(void*, int, int)>(name);
        // The result is a negative int32_t, -2147467263. The cast to unsigned lets it be compared
        // with the usual hexadecimal form of E_NOTIMPL.
        EXPECT_EQ(uint32_t(withArguments(nullptr, 3, -1)), 0x80004001u) << name;
    }
}

TEST_F(LoadedLibrary, ModuleLifeCycleThroughTheExports) {
    auto startDevCtl = Get<int (*)(int)>("StartDevCtl");
    auto init = Get<int (*)(int)>("Orvane_init");
    auto uninit = Get<int (*)()>("Orvane_uninit");
    auto stopDevCtl = Get<void (*)()>("StopDevCtl");
    auto ratio = Get<double (*)()>("GetSelfViewRatio");
    EXPECT_EQ(startDevCtl(1), 0);
    EXPECT_EQ(init(1), 0);
    // Asked between init and uninit with no self view started. The function type must say double,
    // since a floating-point result comes back in a different register from an integer.
    EXPECT_EQ(ratio(), 0.0);
    EXPECT_EQ(uninit(), 0);
    stopDevCtl();
    // A second stop with nothing left to stop must also return normally.
    stopDevCtl();
}

}  // namespace
