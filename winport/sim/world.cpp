/*
 * Keeps the one simulated device world of the process and hands out copies of it. The world is
 * loaded by the first call that needs it, from the file ORVANE_DEVICES names or from built-in
 * defaults, and one mutex guards it together with the list of camera ties. ParseWorld goes line by
 * line: Tokenize splits, the Parse helpers check the values, and the caller's world is replaced
 * only when the whole text was good. AttachToCamera gives a filter a flag, and PullCamera clears
 * the flags of the camera it removes.
 */
#include "winport/sim/world.h"

#include "winport/kernel.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

namespace winport::sim {
namespace {

// Frames a second to 100 ns units; adding 0.5 rounds to the nearest, so 30 gives 333333 and 15
// gives 666667.
constexpr REFERENCE_TIME IntervalOf(double fps) { return static_cast<REFERENCE_TIME>(10000000.0 / fps + 0.5); }

World BuildDefaultWorld() {
    World world;
    Camera camera;
    camera.friendlyName = L"Sim Camera";
    camera.devicePath = L"\\\\?\\sim#vid_0000&pid_0001#0#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
    camera.description = L"Simulated camera";
    static constexpr SIZE kSizes[] = {{1280, 720}, {960, 540}, {848, 480}, {640, 480}, {640, 360},
                                      {424, 240},  {320, 240}, {320, 180}, {160, 120}};
    const std::vector<LONGLONG> rates = {IntervalOf(30), IntervalOf(25), IntervalOf(20),
                                         IntervalOf(15), IntervalOf(10), IntervalOf(5)};
    for (const GUID& subtype : {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB24})
        for (const SIZE& s : kSizes) camera.capabilities.push_back({subtype, s.cx, s.cy, IntervalOf(30), rates});
    world.cameras.push_back(camera);

    Microphone microphone;
    microphone.endpointName = L"Microphone (Sim Audio Device)";
    microphone.endpointId = L"{5C1E2A10-7B3D-4E8F-9A61-2D4B8C0E1F01}";
    world.microphones.push_back(microphone);

    world.loudspeakers.push_back({L"Speakers (Sim Audio Device)", L"{5C1E2A10-7B3D-4E8F-9A61-2D4B8C0E1F02}"});
    return world;
}

// Splits `keyword key=value key="value with spaces"` (a '#' outside quotes ends the line).
bool Tokenize(const std::string& line, std::string* keyword, std::map<std::string, std::string>* values,
              std::string* error) {
    // A blank or comment line succeeds with an empty keyword, which ParseWorld takes as nothing to
    // do. The keyword is appended to, so it must come in empty.
    size_t i = 0;
    auto skipSpace = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    };
    skipSpace();
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#' && line[i] != '\r')
        keyword->push_back(line[i++]);
    for (;;) {
        skipSpace();
        if (i >= line.size() || line[i] == '#') return true;
        size_t eq = line.find('=', i);
        if (eq == std::string::npos) {
            *error = "expected key=value";
            return false;
        }
        std::string key = line.substr(i, eq - i);
        i = eq + 1;
        std::string value;
        // Quoted text is taken as it stands up to the next quote, with no escapes, so backslashes
        // in a device path need no doubling and a '#' inside stays part of the value.
        if (i < line.size() && line[i] == '"') {
            size_t close = line.find('"', i + 1);
            if (close == std::string::npos) {
                *error = "unterminated quote";
                return false;
            }
            value = line.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            // A bare value ends at a blank or '#' and may be empty. A key given twice keeps its
            // last value.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#' && line[i] != '\r')
                value.push_back(line[i++]);
        }
        (*values)[key] = value;
    }
}

bool ParseSubtype(const std::string& name, GUID* subtype) {
    static const std::map<std::string, GUID> kSubtypes = {{"YUY2", MEDIASUBTYPE_YUY2}, {"RGB24", MEDIASUBTYPE_RGB24},
                                                          {"I420", MEDIASUBTYPE_I420}, {"IYUV", MEDIASUBTYPE_IYUV},
                                                          {"MJPG", MEDIASUBTYPE_MJPG}};
    auto it = kSubtypes.find(name);
    if (it == kSubtypes.end()) return false;
    *subtype = it->second;
    return true;
}

// Frame intervals the world accepts, 100 ns: from 10 million frames a second
// to one frame an hour. Anything beyond would not convert to an interval.
constexpr REFERENCE_TIME kShortestInterval = 1;
constexpr REFERENCE_TIME kLongestInterval = 36000000000;
// The largest picture side a camera or display line may declare.
constexpr long long kLongestSide = 8192;

// A whole decimal integer in [low, high], nothing else in the text.
bool ParseInteger(const std::string& text, long long low, long long high, long long* out) {
    // strtoll would skip leading blanks, so they are refused here first.
    if (text.empty() || text[0] == ' ' || text[0] == '\t') return false;
    char* end = nullptr;
    // strtoll sets errno when the number overflows but does not clear it on success, so an old
    // ERANGE would make a good number look bad.
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || value < low || value > high) return false;
    *out = value;
    return true;
}

// WIDTHxHEIGHT, each side 1..kLongestSide.
bool ParseSize(const std::string& text, LONG* width, LONG* height) {
    // Splits at the first 'x': 1280x720 gives "1280" and "720". Without an 'x', or with either
    // side bad, width and height are left as they were.
    const size_t x = text.find('x');
    long long w = 0, h = 0;
    if (x == std::string::npos || !ParseInteger(text.substr(0, x), 1, kLongestSide, &w) ||
        !ParseInteger(text.substr(x + 1), 1, kLongestSide, &h))
        return false;
    *width = static_cast<LONG>(w);
    *height = static_cast<LONG>(h);
    return true;
}

bool ParseRate(const std::string& fps, REFERENCE_TIME* interval) {
    char* end = nullptr;
    double value = std::strtod(fps.c_str(), &end);
    if (end == fps.c_str() || *end != '\0' || !(value > 0)) return false;
    // The range is tested on the double, before IntervalOf casts it, because casting a double that
    // does not fit the integer type is undefined. An infinite rate gives 0.5 here and fails the
    // lower bound.
    const double exact = 10000000.0 / value + 0.5;
    if (!(exact >= kShortestInterval && exact <= kLongestInterval)) return false;
    *interval = IntervalOf(value);
    return true;
}

// The map is not const because operator[] adds an empty string for a key the line left out; a
// missing subtype or size then fails its parser. Fields filled before a failure stay in *cap, so
// the caller must drop it.
bool ParseFormat(std::map<std::string, std::string>& v, CameraCapability* cap, std::string* error) {
    if (!ParseSubtype(v["subtype"], &cap->subtype)) {
        *error = "unknown subtype '" + v["subtype"] + "'";
        return false;
    }
    if (!ParseSize(v["size"], &cap->width, &cap->height)) {
        *error = "size must be WIDTHxHEIGHT";
        return false;
    }
    long long interval = 0;
    // When both are given, interval= wins and fps= is not looked at; with neither the rate is 30.
    // An fps= with nothing after it is an error, not the default.
    if (v.count("interval")) {
        if (!ParseInteger(v["interval"], kShortestInterval, kLongestInterval, &interval)) {
            *error = "bad interval";
            return false;
        }
        cap->frameInterval = interval;
    } else if (!ParseRate(v.count("fps") ? v["fps"] : "30", &cap->frameInterval)) {
        *error = "bad fps";
        return false;
    }
    cap->pictureFile = v["file"];
    // A missing or empty rates= yields no items and so an empty list; 30,15,5 gives 333333, 666667
    // and 2000000.
    std::stringstream rates(v["rates"]);
    for (std::string item; std::getline(rates, item, ',');) {
        REFERENCE_TIME interval = 0;
        if (!ParseRate(item, &interval)) {
            *error = "bad rate '" + item + "'";
            return false;
        }
        cap->frameRateIntervals.push_back(interval);
    }
    return true;
}

// Without signal= the microphone gets speech; frequency and level keep the defaults of the
// Microphone struct unless the line gives them.
bool ParseMicrophone(std::map<std::string, std::string>& v, Microphone* mic, std::string* error) {
    mic->endpointName = WidenUtf8(v["name"]);
    mic->endpointId = WidenUtf8(v["id"]);
    static const std::map<std::string, Signal> kSignals = {
        {"silence", Signal::Silence}, {"tone", Signal::Tone}, {"speech", Signal::Speech}, {"wav", Signal::WavFile}};
    std::string signal = v.count("signal") ? v["signal"] : "speech";
    auto it = kSignals.find(signal);
    if (it == kSignals.end()) {
        *error = "unknown signal '" + signal + "'";
        return false;
    }
    mic->signal = it->second;
    if (v.count("frequency")) mic->frequency = std::atof(v["frequency"].c_str());
    if (v.count("level")) mic->level = std::atof(v["level"].c_str());
    mic->wavFile = v["file"];
    if (mic->signal == Signal::WavFile && mic->wavFile.empty()) {
        *error = "signal=wav needs file=";
        return false;
    }
    // Written as a negated range so that NaN fails too.
    if (!(mic->level >= 0 && mic->level <= 1)) {
        *error = "level must be 0..1";
        return false;
    }
    return true;
}

// Guards g_world and g_ties. It is not recursive, so nothing called under it, LoadConfiguredWorld
// included, may call an accessor that locks.
std::mutex g_mutex;
std::optional<World> g_world;

// The filters' ties, by the device they were made for (name and path).
struct Tie {
    std::wstring name, path;
    std::weak_ptr<std::atomic<bool>> present;
};
// Holds weak pointers, so the list keeps no flag alive once its filter is gone; AttachToCamera and
// PullCamera sweep out the expired ties.
std::vector<Tie> g_ties;

// An unreadable or faulty file is reported to the debugger output and the default devices take its
// place. The setting "system" also fills in the default devices, but turns the system switch on.
World LoadConfiguredWorld() {
    const char* path = std::getenv("ORVANE_DEVICES");
    if (!path || !*path) return DefaultWorld();
    if (std::string(path) == "system") {
        World world = DefaultWorld();
        world.system = true;
        return world;
    }
    std::ifstream file(path);
    std::string error;
    World world;
    if (!file) {
        error = "cannot be read";
    } else {
        std::stringstream text;
        text << file.rdbuf();
        if (ParseWorld(text.str(), &world, &error)) return world;
    }
    OutputDebugStringA(("[sim] ORVANE_DEVICES file '" + std::string(path) + "' " + error +
                        "; using the default devices\n").c_str());
    return DefaultWorld();
}

}  // namespace

std::wstring WidenUtf8(const std::string& utf8) {
    std::wstring out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells how many bytes follow, and the mask drops its marker bits. For C3 A9
        // one byte follows: 0xC3 & 0x1F = 3, then 3 << 6 | 0x29 = 0xE9.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        // The size test keeps a sequence cut off by the end of the text from reading past it.
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(static_cast<wchar_t>(cp));
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

World DefaultWorld() { return BuildDefaultWorld(); }

bool UsesSystemDevices() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_world) g_world = LoadConfiguredWorld();
    return g_world->system;
}

World GetWorld() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_world) g_world = LoadConfiguredWorld();
    return *g_world;
}

// Ties are left alone: a filter attached earlier keeps its device even if the new world does not
// list it, as only PullCamera clears a flag.
void SetWorld(World world) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_world = std::move(world);
}

Display GetDisplay() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_world) g_world = LoadConfiguredWorld();
    return g_world->display;
}

void SetDisplay(const Display& display) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_world) g_world = LoadConfiguredWorld();
    g_world->display = display;
}

void ResetWorld() {
    // Loaded before the lock is taken, so other threads are not held up while the file is read;
    // the load touches no shared state.
    World world = LoadConfiguredWorld();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_world = std::move(world);
}

bool PullCamera(const std::wstring& friendlyName) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_world) g_world = LoadConfiguredWorld();
    auto& cameras = g_world->cameras;
    auto it = std::find_if(cameras.begin(), cameras.end(), [&](const Camera& c) { return c.friendlyName == friendlyName; });
    if (it == cameras.end()) return false;
    // The ties are walked before the camera is erased, because they are matched against it. A live
    // flag of the same name and path is set false and its tie dropped. Nothing sets it true again,
    // so plugging the camera back in does not revive old filters.
    for (auto tie = g_ties.begin(); tie != g_ties.end();) {
        // Holding a shared pointer keeps the flag alive for the store below even if its filter
        // goes away meanwhile.
        std::shared_ptr<std::atomic<bool>> present = tie->present.lock();
        bool gone = !present || (tie->name == it->friendlyName && tie->path == it->devicePath);
        if (present && gone) *present = false;
        tie = gone ? g_ties.erase(tie) : tie + 1;
    }
    cameras.erase(it);
    return true;
}

void PlugCamera(const Camera& camera) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_world) g_world = LoadConfiguredWorld();
    g_world->cameras.push_back(camera);
}

// The caller must keep the returned pointer, since the list holds only a weak one; once it is let
// go, PullCamera has nothing left to clear.
CameraPresence AttachToCamera(const Camera& camera) {
    auto present = std::make_shared<std::atomic<bool>>(true);
    std::lock_guard<std::mutex> lock(g_mutex);
    std::erase_if(g_ties, [](const Tie& tie) { return tie.present.expired(); });
    g_ties.push_back({camera.friendlyName, camera.devicePath, present});
    return present;
}

bool ParseWorld(const std::string& text, World* world, std::string* error) {
    World parsed;
    std::stringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Blank and comment lines count too, so the number in a message matches the file.
        ++number;
        std::string keyword, message;
        std::map<std::string, std::string> values;
        bool ok = Tokenize(line, &keyword, &values, &message);
        if (ok && keyword.empty()) continue;
        if (ok && keyword == "camera") {
            Camera camera;
            camera.friendlyName = WidenUtf8(values["name"]);
            camera.devicePath = WidenUtf8(values["path"]);
            camera.description = WidenUtf8(values["description"]);
            if (camera.friendlyName.empty()) ok = false, message = "camera needs name=";
            parsed.cameras.push_back(camera);
        } else if (ok && keyword == "format") {
            CameraCapability cap{};
            // A format line belongs to the last camera above it, so the order of lines in the file
            // matters.
            if (parsed.cameras.empty()) ok = false, message = "format before any camera";
            else if ((ok = ParseFormat(values, &cap, &message))) parsed.cameras.back().capabilities.push_back(cap);
        } else if (ok && keyword == "microphone") {
            Microphone mic;
            if ((ok = ParseMicrophone(values, &mic, &message))) parsed.microphones.push_back(mic);
        } else if (ok && keyword == "display") {
            LONG width = 0, height = 0;
            if (!ParseSize(values["size"], &width, &height))
                ok = false, message = "size must be WIDTHxHEIGHT";
            else
                parsed.display.width = DWORD(width), parsed.display.height = DWORD(height);
        } else if (ok && keyword == "system") {
            parsed.system = true;
        } else if (ok && keyword == "speaker") {
            Loudspeaker speaker{WidenUtf8(values["name"]), WidenUtf8(values["id"])};
            if (values.count("drift")) {
                char* end = nullptr;
                speaker.driftPpm = std::strtod(values["drift"].c_str(), &end);
                // The whole text must be a number: 50ppm stops strtod early and is refused. The
                // negated comparison turns away NaN as well.
                if (end == values["drift"].c_str() || *end != '\0' || !(std::abs(speaker.driftPpm) <= 1000.0))
                    ok = false, message = "drift must be -1000 to 1000 (ppm)";
            }
            parsed.loudspeakers.push_back(speaker);
        } else if (ok) {
            ok = false;
            message = "unknown keyword '" + keyword + "'";
        }
        // A Tokenize failure lands here too, since each branch above asks for ok first.
        if (!ok) {
            *error = "line " + std::to_string(number) + ": " + message;
            return false;
        }
    }
    *world = std::move(parsed);
    return true;
}

// Shorter names come through whole: "Microphone (Sim Audio Device)" has 29 characters.
std::wstring CaptureDeviceName(const Microphone& microphone) { return microphone.endpointName.substr(0, 31); }

}  // namespace winport::sim
