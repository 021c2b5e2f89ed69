// A GStreamer RTSP server (testsupport/rtsp/rtsp-server.py) serving a recording made by ffmpeg
// (H.264 video, G.711 mu-law audio, Matroska) on a free loopback port, for the replay tests.
// Tests skip when GStreamer's RTSP server or ffmpeg is missing: Available() gives the reason.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

inline std::filesystem::path RtspServerScript()
{
    // __FILE__ may be relative to the build folder, which is the test programs' folder's parent,
    // while ctest runs each program in a folder of its own.
    std::filesystem::path here(__FILE__);
    if (here.is_relative())
        here = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / here;
    return std::filesystem::canonical(here).parent_path() / "rtsp" / "rtsp-server.py";
}

inline int RunQuiet(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Empty when the server can run here, else why not.
inline std::string RtspServerMissing()
{
    static const std::string reason = [] {
        if (RunQuiet("/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer', '1.0'); "
                     "gi.require_version('Gst', '1.0'); from gi.repository import Gst, GstRtspServer; "
                     "Gst.init(None); assert Gst.ElementFactory.find('h264parse') and "
                     "Gst.ElementFactory.find('rtph264pay') and Gst.ElementFactory.find('matroskademux')\"") != 0)
            return std::string("GStreamer's RTSP server is missing (gir1.2-gst-rtsp-server-1.0, python3-gi, "
                               "gstreamer1.0-plugins-good/-bad)");
        if (RunQuiet("ffmpeg -version") != 0)
            return std::string("ffmpeg is missing");
        return std::string();
    }();
    return reason;
}

// A recording of `seconds` at 25 frames/s, one key frame a second, 8 kHz mu-law audio.
inline bool MakeRecording(const std::filesystem::path& file, int seconds = 10)
{
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                                "sine=frequency=440:sample_rate=8000 -t " +
                                std::to_string(seconds) +
                                " -c:v libx264 -preset veryfast -g 25 -bf 0 -pix_fmt yuv420p -c:a pcm_mulaw "
                                "-ar 8000 -ac 1 '" +
                                file.string() + "'";
    return RunQuiet(command) == 0 && std::filesystem::exists(file);
}

// One recording per test process, in a folder of its own that goes with the process.
inline std::filesystem::path SharedRecording(int seconds = 10)
{
    static const std::filesystem::path file = [seconds] {
        const char* state = std::getenv("VANTREL_STATE_DIR");
        std::string pattern = (std::filesystem::path(state && *state ? state : "/tmp") / "rtsp-rec-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return std::filesystem::path();
        static const std::filesystem::path folder = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        const auto f = folder / "recording.mkv";
        return MakeRecording(f, seconds) ? f : std::filesystem::path();
    }();
    return file;
}

// The MD5 of every picture ffmpeg decodes from `input`, in order (its framemd5 lines).
inline std::vector<std::string> PictureMd5s(const std::string& input)
{
    std::vector<std::string> out;
    std::string text;
    if (FILE* p =
            ::popen(("ffmpeg -nostdin -v error -i '" + input + "' -map 0:v -f framemd5 - 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
            text.append(buffer, n);
        ::pclose(p);
    }
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(from, end - from);
        if (!line.empty() && line[0] != '#')
            out.push_back(line.substr(line.rfind(',') + 2));
        from = end + 1;
    }
    return out;
}

class RtspTestServer {
public:
    RtspTestServer() = default;
    RtspTestServer(const RtspTestServer&) = delete;
    RtspTestServer& operator=(const RtspTestServer&) = delete;
    ~RtspTestServer() { stop(); }

    // Serves `recording` as rtsp://127.0.0.1:<port>/replay/<track>; the port, or 0 on failure.
    int start(const std::filesystem::path& recording, int track = 1)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string script = RtspServerScript().string(), file = recording.string(),
                          trackText = std::to_string(track);
        const char* argv[] = {"/usr/bin/python3", script.c_str(), "--port",          "0",    "--recording",
                              file.c_str(),       "--track",      trackText.c_str(), nullptr};
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        if (rc != 0) {
            m_pid = -1;
            ::close(out[0]);
            return 0;
        }
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        if (line.rfind("port ", 0) != 0)
            return 0;
        m_port = std::atoi(line.c_str() + 5);
        return m_port;
    }

    std::string url(int track = 1) const
    {
        return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/replay/" + std::to_string(track);
    }
    // The device address of the server's recordings (the track is appended by the client).
    std::string address(double startTime = 0) const
    {
        std::string a = "rtsp://127.0.0.1:" + std::to_string(m_port) + "/replay";
        if (startTime > 0)
            a += "#start=" + std::to_string(static_cast<long long>(startTime));
        return a;
    }

    // Ends the server as a crash would: no TEARDOWN answer, the connections reset.
    void kill() { finish(SIGKILL); }
    void stop() { finish(SIGTERM); }

private:
    void finish(int signal)
    {
        if (m_stdin >= 0) {
            ::close(m_stdin);
            m_stdin = -1;
        }
        if (m_pid > 0) {
            ::kill(m_pid, signal);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
};

} // namespace testsupport
