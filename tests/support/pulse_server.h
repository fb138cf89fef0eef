// A private PulseAudio server for a test: Debian's pulseaudio in the
// foreground, no configuration of the machine's (-n), with the native
// protocol on a socket in a scratch folder, a null sink (what is played
// there can be recorded from its monitor) and a pipe source (what the test
// writes into its FIFO is what the source captures). XDG_RUNTIME_DIR, HOME
// and PULSE_SERVER point at it until the object goes, which stops the server
// and removes the folder.
//
//   PulseServer pulse;
//   ORVANE_REQUIRE_RUNNING(pulse);  // skips, or fails under CI, without a server
//   pulse.WriteMicrophone(samples);
#pragma once

#include "tests/support/required_server.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class PulseServer {
public:
    static constexpr const char* kSinkName = "orvane_null";
    static constexpr const char* kSinkDescription = "Orvane Test Speaker";
    static constexpr const char* kSourceName = "orvane_pipe";
    static constexpr const char* kSourceDescription = "Orvane Test Microphone";
    static constexpr int kSourceRate = 16000;  // the pipe's format: mono s16le

    PulseServer() { Start(); }
    ~PulseServer() { Stop(); }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool Running() const { return pid_ > 0; }
    const std::string& Failure() const { return failure_; }
    std::string Socket() const { return (scratch_ / "run" / "native").string(); }
    std::string Fifo() const { return (scratch_ / "run" / "microphone.fifo").string(); }

    // Writes mono 16 kHz samples into the pipe source (blocks while the pipe
    // is full); false once the source has gone.
    bool WriteMicrophone(const std::vector<int16_t>& samples) {
        if (fifo_ < 0) fifo_ = open(Fifo().c_str(), O_WRONLY | O_CLOEXEC);
        if (fifo_ < 0) return false;
        // A pipe whose reader has gone answers EPIPE and raises SIGPIPE in the
        // writer: held back on this thread and taken, the write just fails.
        sigset_t pipeSignal, old;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
        const char* bytes = reinterpret_cast<const char*>(samples.data());
        size_t left = samples.size() * 2;
        bool written = true;
        while (left > 0) {
            ssize_t n = write(fifo_, bytes, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n < 0 && errno == EPIPE) {
                    const timespec now{0, 0};
                    sigtimedwait(&pipeSignal, nullptr, &now);
                }
                written = false;
                break;
            }
            bytes += n;
            left -= size_t(n);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return written;
    }

    // Runs a PulseAudio command-line tool (pactl, parec) against the server; its standard output.
    std::string Run(const std::string& command) const {
        std::string full = "PULSE_SERVER=unix:" + Socket() + " " + command + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = popen(full.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
            pclose(pipe);
        }
        return out;
    }

    // Unloads the pipe source or the null sink, as when a device is unplugged.
    bool PullMicrophone() { return Unload("module-pipe-source"); }
    bool PullLoudspeaker() { return Unload("module-null-sink"); }

    // Kills the server outright, as when it crashes: its clients' sockets
    // close under them. Stop() cleans up afterwards.
    void Crash() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        Reap(5000);
        pid_ = -1;
    }

    void Stop() {
        if (fifo_ >= 0) close(fifo_), fifo_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!Reap(5000)) {
                kill(pid_, SIGKILL);
                Reap(5000);
            }
            pid_ = -1;
        }
        for (auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        saved_.clear();
        if (!scratch_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_, ignored);
            scratch_.clear();
        }
    }

private:
    bool Unload(const std::string& module) {
        return Run("pactl unload-module " + module + " && echo done").find("done") != std::string::npos;
    }

    static std::string Find(const char* program) {
        const char* path = std::getenv("PATH");
        std::stringstream dirs(path ? path : "/usr/bin:/bin");
        for (std::string dir; std::getline(dirs, dir, ':');) {
            std::string candidate = dir + "/" + program;
            if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        return {};
    }

    void Point(const std::string& name, const std::string& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        setenv(name.c_str(), value.c_str(), 1);
    }

    bool Reap(int ms) {
        for (int waited = 0; waited <= ms; waited += 10) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return true;
            usleep(10000);
        }
        return false;
    }

    std::string LogTail() const {
        std::ifstream log(scratch_ / "pulseaudio.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        return text.size() > 600 ? text.substr(text.size() - 600) : text;
    }

    void Start() {
        const std::string pulseaudio = Find("pulseaudio");
        if (pulseaudio.empty()) {
            failure_ = "pulseaudio is not installed (scripts/setup.sh installs it)";
            return;
        }
        char pattern[] = "/tmp/orvane-pulse-XXXXXX";
        if (!mkdtemp(pattern)) {
            failure_ = "no scratch folder";
            return;
        }
        scratch_ = pattern;
        std::filesystem::create_directories(scratch_ / "run");
        std::filesystem::create_directories(scratch_ / "home");
        chmod((scratch_ / "run").c_str(), 0700);
        // The pipe source makes its FIFO itself: none may be there before.
        {
            std::ofstream script(scratch_ / "server.pa");
            script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << Socket() << "\n"
                   << "load-module module-null-sink sink_name=" << kSinkName
                   << " sink_properties=device.description=\"Orvane\\ Test\\ Speaker\"\n"
                   << "load-module module-pipe-source source_name=" << kSourceName << " file=" << Fifo()
                   << " format=s16le rate=" << kSourceRate
                   << " channels=1 source_properties=device.description=\"Orvane\\ Test\\ Microphone\"\n";
        }
        Point("XDG_RUNTIME_DIR", (scratch_ / "run").string());
        Point("HOME", (scratch_ / "home").string());
        Point("PULSE_SERVER", "unix:" + Socket());
        const std::string script = (scratch_ / "server.pa").string();
        const std::string log = (scratch_ / "pulseaudio.log").string();
        const std::string dir = scratch_.string();
        std::vector<const char*> argv = {pulseaudio.c_str(), "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--system=false", "--disallow-exit", "--use-pid-file=no",
                                         "--disable-shm=yes", "-F", script.c_str(), "--log-target=stderr", nullptr};
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that dies
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0) dup2(out, 1), dup2(out, 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            execv(argv[0], const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        if (pid < 0) {
            failure_ = "fork failed";
            return;
        }
        pid_ = pid;
        // Ready once the socket answers and the FIFO is made.
        for (int waited = 0; waited < 10000; waited += 20) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                failure_ = "pulseaudio ended: " + LogTail();
                return;
            }
            if (std::filesystem::exists(Fifo()) && Run("pactl info").find("Server Name") != std::string::npos) return;
            usleep(20000);
        }
        failure_ = "pulseaudio did not come up: " + LogTail();
        Stop();
    }

    std::filesystem::path scratch_;
    pid_t pid_ = -1;
    int fifo_ = -1;
    std::string failure_;
    std::map<std::string, std::optional<std::string>> saved_;
};
