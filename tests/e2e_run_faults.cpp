// How the program ends a run that cannot do all it was asked, run as a user
// runs it: numbers and ranges that would write nothing are usage errors
// before anything renders; SIGINT and SIGTERM end a run with what it wrote
// finished and the exit code 128 + the signal's number (a second one at
// once, nothing left behind); an encoder that dies ends the run at the next
// frame; a video of odd size is padded to even before the first frame; a
// window run with no display to open fails.
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every wait below ends when its condition holds; this only keeps a broken
// program from holding the suite forever.
constexpr int WAIT_LIMIT_MS = 300000;

std::string in_quotes(const std::string& s) {
    return "'" + s + "'";
}
std::string vantry() {
    return in_quotes(test_stage_folder() + "/vantry");
}

// A starter demo folder: twelve seconds, one part, its own music; at 10 fps
// its run has 121 frames.
std::string starter(const std::string& name) {
    return test_starter_demo(name);
}
// One of them for the tests that leave it as it is.
const std::string& shared_starter() {
    static const std::string demo = test_starter_demo("run-faults");
    return demo;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Every entry of a folder, hidden ones (temporary files) included, sorted.
std::vector<std::string> everything_in(const std::string& dir) {
    std::string out;
    test_run("ls -A " + in_quotes(dir), &out);
    return test_lines_of(out);
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// One value of ffprobe about a file's first stream of `stream` (v or a).
std::string probe(const std::string& file, const std::string& stream, const std::string& entry,
                  bool count_frames = false) {
    std::string out;
    test_run(std::string("ffprobe -v error ") + (count_frames ? "-count_frames " : "") +
                 "-select_streams " + stream + ":0 -show_entries stream=" + entry +
                 " -of default=noprint_wrappers=1:nokey=1 " + in_quotes(file),
             &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The program (or the tool: `name`) started in the background with extra
// environment, its standard output and error in one file.
class Program {
  public:
    Program(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& output_file, const std::string& name = "vantry")
        : output(output_file) {
        pid = fork();
        if (pid == 0) {
            for (const std::string& e : env)
                putenv(const_cast<char*>(e.c_str()));
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            const std::string program = test_stage_folder() + "/" + name;
            std::vector<char*> argv{const_cast<char*>(name.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Program() {
        if (running()) {
            kill(pid, SIGKILL);
            finish();
        }
    }
    bool running() {
        if (pid > 0 && !ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
        return pid > 0 && !ended;
    }
    // Waits until `done` holds (true) or the program ends (false).
    template <class Done> bool wait_for(Done done) {
        for (int waited = 0; waited < WAIT_LIMIT_MS; waited += 10) {
            if (done()) return true;
            if (!running()) return done();
            usleep(10000);
        }
        return false;
    }
    void signal(int number) {
        if (running()) kill(pid, number);
    }
    // Waits for the end; the status as waitpid gives it.
    int finish() {
        if (pid > 0 && !ended && waitpid(pid, &status, 0) == pid) ended = true;
        return status;
    }
    std::string text() const { return test_read_file(output); }
    // The processes it started (read while it runs).
    std::vector<pid_t> children() const {
        const std::string list = test_read_file("/proc/" + std::to_string(pid) + "/task/" +
                                                std::to_string(pid) + "/children");
        std::vector<pid_t> out;
        for (size_t at = 0; at < list.size();) {
            char* end = nullptr;
            const long id = std::strtol(list.c_str() + at, &end, 10);
            if (end == list.c_str() + at) break;
            out.push_back(pid_t(id));
            at = size_t(end - list.c_str());
        }
        return out;
    }

  private:
    std::string output;
    pid_t pid = -1;
    bool ended = false;
    int status = 0;
};

} // namespace

// --fps outside 1 to 1000 or not a number at all (NaN looped for ever in
// the frame count, 1e-300 wrote frame 0 for ever), and --from/--to ranges
// that hold no frame (the run rendered nothing and said nothing): the
// reason and the usage on standard error, exit code 2, nothing written.
TEST(RunFaults, NumbersAndRangesThatWriteNothingAreUsageErrors) {
    const std::string demo = starter("usage-numbers");
    const std::string out = test_temp_folder("usage-numbers-out");
    const std::string fps_reason = "--fps takes a number of frames per second from 1 to 1000";
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"--frames F --fps nan --to 400", fps_reason},
        {"--frames F --fps -nan --to 400", fps_reason},
        {"--frames F --fps inf --to 400", fps_reason},
        {"--frames F --fps 1e-300 --to 400", fps_reason},
        {"--frames F --fps 1e-7 --to 400", fps_reason},
        {"--capture F/v.mp4 --fps nan --to 400", fps_reason},
        {"--frames F --fps 10 --from nan", "--from takes a time in milliseconds"},
        {"--frames F --fps 10 --to inf", "--to takes a time in milliseconds"},
        {"--frames F --fps 10 --from 999999",
         "--from 999999 lies after the run's last frame (96000 ms at 10 fps)"},
        {"--frames F --fps 10 --from 5000 --to 1000", "--from 5000 is after --to 1000"},
        {"--capture F/v.mp4 --fps 10 --from 5000 --to 1000", "--from 5000 is after --to 1000"},
        {"--frames F --fps 1 --from 1500 --to 1700",
         "no frame lies between --from 1500 and --to 1700 at 1 fps (one every 1000 ms)"},
        // A demo folder's manifest sets the run's length.
        {"--demo " + in_quotes(demo) + " --frames F --fps 10 --from 12001",
         "--from 12001 lies after the run's last frame (12000 ms at 10 fps)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string args = c.args;
        for (size_t at = args.find(" F"); at != std::string::npos; at = args.find(" F", at + 1))
            args.replace(at + 1, 1, in_quotes(out + "/frames"));
        std::string output;
        // The kill only ends a program that hangs, as the first two did.
        EXPECT_EQ(
            test_run("timeout -s KILL 600 " + vantry() + " " + args + " --size 64x48", &output), 2)
            << output;
        EXPECT_NE(output.find("vantry: " + c.message + "\n"), std::string::npos) << output;
        EXPECT_NE(output.find("usage: vantry"), std::string::npos) << output;
        EXPECT_EQ(output.find("wrote"), std::string::npos) << output;
        EXPECT_TRUE(test_list_folder(out + "/frames").empty()) << "nothing written";
    }
}

namespace {

// A headless run of the starter at 10 fps under -debug whose frame at 1000 ms
// waits (the live preview's hold) until the test has sent `signals` and
// then lets it go on. Frames 0 to 1000 (eleven of 121) are drawn by then.
struct SignalledRun {
    int status = 0;
    std::string output;
    std::string problem;
};
SignalledRun signal_at_one_second(const std::string& demo, const std::string& mode,
                                  const std::string& target, const std::vector<int>& signals,
                                  const std::string& work) {
    SignalledRun run;
    const std::string hold = work + "/hold";
    mkdir(hold.c_str(), 0755);
    Program program({"-debug", "--demo", demo, mode, target, "--fps", "10", "--size", "64x48"},
                    {"VANTRY_HOLD_AT=1000", "VANTRY_HOLD_DIR=" + hold}, work + "/output.txt");
    if (!program.wait_for([&] { return exists(hold + "/held-1000"); })) {
        run.problem = "the run never reached 1000 ms";
    } else {
        for (const int number : signals)
            program.signal(number);
        // The signals are pending before the frame may go on: the program
        // takes them on its way back from the wait it is in.
        test_write_file(hold + "/go-1000", "");
    }
    run.status = program.finish();
    run.output = program.text();
    return run;
}

} // namespace

// SIGINT, SIGTERM or SIGHUP during --frames or --capture: the run stops
// after the frame it is drawing, the frames written stay, the video is
// finished with the frames rendered and the music up to there, a line says
// where it stopped and the exit code is 128 + the signal's number. (Before,
// the run ended with exit code 0 and "wrote", as if it had rendered
// everything; SIGHUP ended it at once, its temporary files left behind.)
TEST(RunFaults, SignalEndsARunWithWhatItWroteFinished) {
    const std::string demo = starter("signal-run");
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        for (const std::string mode : {"--frames", "--capture"}) {
            const std::string name = number == SIGINT    ? "SIGINT"
                                     : number == SIGTERM ? "SIGTERM"
                                                         : "SIGHUP";
            SCOPED_TRACE(name + " during " + mode);
            const std::string work = test_temp_folder("signal-run-work");
            const std::string out = work + "/out";
            const std::string target = mode == "--frames" ? out : out + "/run.mp4";
            const SignalledRun run = signal_at_one_second(demo, mode, target, {number}, work);
            ASSERT_TRUE(run.problem.empty()) << run.problem << "\n" << run.output;
            ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
            EXPECT_EQ(WEXITSTATUS(run.status), 128 + number) << run.output;
            EXPECT_NE(
                run.output.find("vantry: interrupted after 11 of 121 frames (" + name + ")\n"),
                std::string::npos)
                << run.output;
            if (mode == "--frames") {
                const std::vector<std::string> files = test_list_folder(out);
                ASSERT_EQ(files.size(), 11u) << run.output;
                EXPECT_EQ(files.front(), "frame-00000000.png");
                EXPECT_EQ(files.back(), "frame-00001000.png");
                EXPECT_EQ(test_read_png(out + "/" + files.back()).w, 64);
            } else {
                EXPECT_NE(run.output.find("vantry: wrote " + target + "\n"), std::string::npos)
                    << run.output;
                EXPECT_EQ(everything_in(out), std::vector<std::string>{"run.mp4"})
                    << "no temporary file or music beside the video";
                EXPECT_EQ(probe(target, "v", "nb_read_frames", true), "11");
                // The music plays up to the last frame: 1.1 s, give or take
                // one AAC frame of 1024 samples (23 ms) at either end.
                const double audio = std::atof(probe(target, "a", "duration").c_str());
                EXPECT_GT(audio, 1.05) << probe(target, "a", "duration");
                EXPECT_LT(audio, 1.15) << probe(target, "a", "duration");
            }
        }
    }
}

// A second signal ends the program at once: the encoder is killed and the
// temporary video and music are removed, an earlier video stays as it was.
// (Two signals of one kind sent at once may arrive as one; SIGINT and
// SIGTERM cannot, and whichever comes second ends the program.)
TEST(RunFaults, SecondSignalEndsAtOnceAndLeavesNothing) {
    const std::string demo = starter("signal-twice");
    const std::string work = test_temp_folder("signal-twice-work");
    const std::string out = work + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    test_write_file(out + "/run.mp4", "the old video\n");
    const SignalledRun run =
        signal_at_one_second(demo, "--capture", out + "/run.mp4", {SIGINT, SIGTERM}, work);
    ASSERT_TRUE(run.problem.empty()) << run.problem << "\n" << run.output;
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.output;
    EXPECT_TRUE(WTERMSIG(run.status) == SIGINT || WTERMSIG(run.status) == SIGTERM)
        << WTERMSIG(run.status);
    EXPECT_EQ(run.output.find("wrote"), std::string::npos) << run.output;
    EXPECT_EQ(everything_in(out), std::vector<std::string>{"run.mp4"});
    EXPECT_EQ(test_read_file(out + "/run.mp4"), "the old video\n");
}

// A fault (here SIGSEGV sent from outside, as the GL driver raises it when
// its memory runs out) ends the program by its signal after one line
// saying so, with the encoder killed and the temporary video and music
// removed; an earlier video stays as it was. (Before, both were left.)
TEST(RunFaults, FaultEndsTheRunWithNothingLeft) {
    const std::string demo = shared_starter();
    const std::string work = test_temp_folder("fault-work");
    const std::string out = work + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    test_write_file(out + "/run.mp4", "the old video\n");
    const SignalledRun run =
        signal_at_one_second(demo, "--capture", out + "/run.mp4", {SIGSEGV}, work);
    ASSERT_TRUE(run.problem.empty()) << run.problem << "\n" << run.output;
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.output;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    EXPECT_NE(run.output.find("vantry: ended by signal 11 (Segmentation fault), a fault in the "
                              "program or in a library it runs such as the GL driver\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(everything_in(out), std::vector<std::string>{"run.mp4"})
        << "no temporary video or music left";
    EXPECT_EQ(test_read_file(out + "/run.mp4"), "the old video\n");
}

// Two captures to one file at once keep out of each other's way: each
// renders its music into a file of its own, so the one that ends second
// is whole, with all its frames and its music. (Before, both used
// OUT.music.wav: the second rewrote and removed the first's music, whose
// video came out cut short.)
TEST(RunFaults, TwoCapturesToOneFileDoNotMeet) {
    if (test_run("command -v ffmpeg > /dev/null") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string demo = shared_starter();
    const std::string work = test_temp_folder("two-captures-work");
    const std::string out = work + "/out", video = out + "/run.mp4", hold = work + "/hold";
    ASSERT_EQ(mkdir(hold.c_str(), 0755), 0);
    Program first({"-debug", "--demo", demo, "--capture", video, "--fps", "10", "--to", "2000",
                   "--size", "64x48"},
                  {"VANTRY_HOLD_AT=1000", "VANTRY_HOLD_DIR=" + hold}, work + "/first.txt");
    const bool held = first.wait_for([&] { return exists(hold + "/held-1000"); });
    std::string second;
    const int second_code = test_run(vantry() + " --demo " + in_quotes(demo) + " --capture " +
                                         in_quotes(video) + " --fps 10 --to 500 --size 64x48",
                                     &second);
    test_write_file(hold + "/go-1000", "");
    const int status = first.finish();
    ASSERT_TRUE(held) << first.text();
    EXPECT_EQ(second_code, 0) << second;
    ASSERT_TRUE(WIFEXITED(status)) << first.text();
    EXPECT_EQ(WEXITSTATUS(status), 0) << first.text();
    EXPECT_NE(first.text().find("vantry: wrote " + video + "\n"), std::string::npos)
        << first.text();
    EXPECT_EQ(probe(video, "v", "nb_read_frames", true), "21") << "0 to 2000 ms at 10 fps";
    const double audio = std::atof(probe(video, "a", "duration").c_str());
    EXPECT_GT(audio, 2.05) << probe(video, "a", "duration");
    EXPECT_LT(audio, 2.15) << probe(video, "a", "duration");
    EXPECT_EQ(everything_in(out), std::vector<std::string>{"run.mp4"});
}

// Memory that runs out (an address-space limit, as `ulimit -v` sets it)
// ends a run to files with a message whatever runs out where: exit code 1
// ("vantry: out of memory", or the part that failed saying why), 203 for
// the engine's labelled memory ("Runtime error 203"), or a fault in the GL
// driver said in one line before its signal ends the program; never an
// exception that nobody catches, and nothing half-written left behind.
// Which of these a limit meets depends on the machine, so the limits step
// through the range where start-up, loading and rendering run out.
// (Before, an uncaught std::bad_alloc aborted without a word and the
// video's temporary file and music stayed.)
TEST(RunFaults, MemoryThatRunsOutEndsTheRunWithAMessage) {
    if (test_run("command -v ffmpeg > /dev/null") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string demo = shared_starter();
    int failed_runs = 0;
    for (const std::string mode : {"--frames", "--capture"}) {
        for (const int megabytes : {250, 300, 350, 400, 450}) {
            SCOPED_TRACE(mode + " with " + std::to_string(megabytes) + " MB");
            const std::string out = test_temp_folder("memory-out");
            const std::string target = mode == "--frames" ? out : out + "/run.mp4";
            if (mode == "--capture") test_write_file(target, "the old video\n");
            std::string output;
            // llvmpipe's threads (and their stacks) as on a machine of two
            // cores; the kill only ends a run that would hang.
            const int code = test_run("ulimit -v " + std::to_string(megabytes * 1024) +
                                          " && LP_NUM_THREADS=2 timeout -s KILL 300 " + vantry() +
                                          " --demo " + in_quotes(demo) + " " + mode + " " +
                                          in_quotes(target) + " --fps 10 --to 300 --size 320x240",
                                      &output);
            EXPECT_EQ(output.find("terminate called"), std::string::npos) << output;
            const std::vector<std::string> left = everything_in(out);
            if (code == 0) {
                if (mode == "--frames") {
                    EXPECT_EQ(left.size(), 4u) << output;
                } else {
                    EXPECT_EQ(probe(target, "v", "nb_read_frames", true), "4") << output;
                }
            } else {
                ++failed_runs;
                // A fault: the shell's 128 + N, or -1 where it ran the program itself.
                const bool said =
                    code == 1     ? output.find("vantry: ") != std::string::npos
                    : code == 203 ? output.find("Runtime error 203\n") != std::string::npos
                                  : output.find("vantry: ended by signal ") != std::string::npos;
                EXPECT_TRUE(said) << "exit code " << code << "\n" << output;
                EXPECT_TRUE(code == 1 || code == 203 || code >= 128 || code == -1) << code;
                if (mode == "--capture") {
                    EXPECT_EQ(test_read_file(target), "the old video\n");
                }
            }
            for (const std::string& name : left)
                EXPECT_TRUE(mode == "--frames" ? name.rfind("frame-", 0) == 0 : name == "run.mp4")
                    << name << " is left\n"
                    << output;
        }
    }
    EXPECT_GT(failed_runs, 0) << "the limits are low enough to fail some runs";
}

// SIGINT while the demo loads, before the first frame: the load stops, no
// video is written or claimed ("wrote" with a file holding no stream
// before), an earlier video stays as it was, exit code 130. The moment is
// exact: the scene's texture is held in its open (TestOpenGate), so the
// program waits in the middle of loading until the test lets it go after
// sending the signal.
TEST(RunFaults, SignalWhileLoadingWritesNoVideo) {
    const std::string demo = starter("signal-loading");
    const std::string work = test_temp_folder("signal-loading-work");
    const std::string out = work + "/out", video = out + "/run.mp4", log = work + "/run.log";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    test_write_file(video, "the old video\n");
    TestOpenGate gate(demo + "/textures/starter.png");
    if (!gate.available()) GTEST_SKIP() << "no gate to hold the load at: " << gate.error();
    Program program({"--demo", demo, "--capture", video, "--fps", "10", "--size", "64x48"},
                    {"VANTRY_LOG=" + log}, work + "/output.txt");
    int waited = 0;
    const bool held =
        gate.wait_held([&] { return program.running() && ++waited < WAIT_LIMIT_MS / 10; });
    program.signal(SIGINT);
    gate.release();
    const int status = program.finish();
    const std::string output = program.text();
    ASSERT_TRUE(held) << "the program never opened the texture\n" << output << test_read_file(log);
    EXPECT_NE(test_read_file(log).find("[vxl] load: data\\starter.vxl"), std::string::npos);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 130) << output;
    EXPECT_NE(output.find("vantry: interrupted while loading (SIGINT)\n"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("wrote"), std::string::npos) << output;
    EXPECT_NE(test_read_file(log).find("[demo] loading stopped: interrupted\n"), std::string::npos);
    EXPECT_EQ(test_list_folder(out), std::vector<std::string>{"run.mp4"});
    EXPECT_EQ(test_read_file(video), "the old video\n");
}

// True once the process has ended (gone, or a zombie that no one reaps),
// waiting up to the limit.
bool ends_within_limit(pid_t pid) {
    for (int waited = 0; waited < WAIT_LIMIT_MS; waited += 10) {
        const std::string status = test_read_file("/proc/" + std::to_string(pid) + "/status");
        if (status.empty() || status.find("State:\tZ") != std::string::npos) return true;
        usleep(10000);
    }
    return false;
}

// The tool ended by a signal leaves nothing half written: `new` takes back
// the folder it was writing, and an import whose tool is killed while the
// importer reads writes nothing afterwards (the importer's process ends
// with the tool; it is held here in its open of the model's buffer file).
TEST(RunFaults, SignalsEndTheToolWithNothingHalfWritten) {
    const std::string work = test_temp_folder("tool-signals");
    const auto everything = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(work))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::string fresh = work + "/fresh/demo";
    Program maker({"new", fresh}, {}, work + "/new.txt", "vantry-tool");
    ASSERT_TRUE(maker.wait_for([&] { return exists(fresh); })) << maker.text();
    maker.signal(SIGINT);
    int status = maker.finish();
    const std::string said = maker.text();
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << said;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_NE(said.find("vantry-tool: new: interrupted (SIGINT)\n"), std::string::npos) << said;
    EXPECT_NE(said.find("nothing was kept"), std::string::npos) << said;
    EXPECT_EQ(everything(), std::vector<std::string>{"new.txt"});

    const std::string demo = starter("tool-signals-demo");
    TestOpenGate gate(demo + "/model/starter.bin");
    if (!gate.available()) GTEST_SKIP() << "no gate to hold the import at: " << gate.error();
    Program tool({"import", demo + "/model/starter.gltf", work + "/out.vxl"}, {},
                 work + "/import.txt", "vantry-tool");
    int waited = 0;
    const bool held =
        gate.wait_held([&] { return tool.running() && ++waited < WAIT_LIMIT_MS / 10; });
    const std::vector<pid_t> importer = tool.children();
    tool.signal(SIGTERM);
    status = tool.finish();
    gate.release();
    ASSERT_TRUE(held) << "the importer never opened the buffer file\n" << tool.text();
    ASSERT_EQ(importer.size(), 1u) << tool.text();
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << tool.text();
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(ends_within_limit(importer[0]));
    EXPECT_EQ(everything(), (std::vector<std::string>{"import.txt", "new.txt"}));
}

// A window run ends on SIGTERM as it does on Esc: after the frame it draws,
// the window closed, exit code 0; the log says why.
TEST(RunFaults, SignalEndsAWindowRun) {
    if (test_run("command -v Xvfb > /dev/null") != 0) GTEST_SKIP() << "Xvfb is not installed";
    const std::string demo = starter("signal-window");
    const std::string work = test_temp_folder("signal-window-work");
    const std::string timing = work + "/timing.txt";
    TestVirtualDisplay display("1024x768");
    ASSERT_GE(display.number(), 0);
    const std::string log = work + "/run.log";
    Program program({"--demo", demo},
                    {"DISPLAY=" + display.name(), "SDL_VIDEODRIVER=x11", "VANTRY_SETUP=0x08",
                     "VANTRY_TIMING=" + timing, "VANTRY_LOG=" + log},
                    work + "/output.txt");
    const bool playing =
        program.wait_for([&] { return count_of(test_read_file(timing), "\nframe ") >= 2; });
    program.signal(SIGTERM);
    const int status = program.finish();
    const std::string output = program.text();
    ASSERT_TRUE(playing) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(test_read_file(log).find("[demo] SIGTERM: the run ends as with Esc\n"),
              std::string::npos)
        << test_read_file(log);
    EXPECT_EQ(output.find("interrupted"), std::string::npos) << output;
}

// An encoder that dies while the run goes on (here a stand-in for ffmpeg
// that takes three frames of 640x480, more than the pipe holds, and then is
// killed or exits with a failure): the run ends at one of the next frames,
// not after rendering all 121, says why, exit code 1; the earlier video
// stays as it was and nothing is left beside it.
TEST(RunFaults, EncoderThatDiesEndsTheRunAtOnce) {
    const std::string demo = starter("encoder-dies");
    const int frame_bytes = 640 * 480 * 4;
    const struct {
        const char* what;
        std::string script;
        const char* reason;
    } cases[] = {
        {"killed", "head -c " + std::to_string(3 * frame_bytes) + " > /dev/null\nkill -KILL $$\n",
         "ffmpeg was ended by signal 9 (Killed)"},
        {"failing", "head -c " + std::to_string(3 * frame_bytes) + " > /dev/null\nexit 3\n",
         "ffmpeg ended with exit code 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string work = test_temp_folder("encoder-dies-work");
        const std::string bin = work + "/bin", out = work + "/out", timing = work + "/timing.txt";
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        test_write_file(bin + "/ffmpeg", "#!/bin/sh\n" + c.script);
        ASSERT_EQ(chmod((bin + "/ffmpeg").c_str(), 0755), 0);
        test_write_file(out + "/run.mp4", "the old video\n");
        const char* path = std::getenv("PATH");
        std::string output;
        const int code = test_run("PATH=" + in_quotes(bin + ":" + (path ? path : "/usr/bin:/bin")) +
                                      " VANTRY_TIMING=" + in_quotes(timing) + " " + vantry() +
                                      " --demo " + in_quotes(demo) + " --capture " +
                                      in_quotes(out + "/run.mp4") + " --fps 10 --size 640x480",
                                  &output);
        EXPECT_EQ(code, 1) << output;
        const size_t rendered = count_of(test_read_file(timing), "\nframe ");
        // Three frames taken, at most the ring of sixteen frames and the one
        // in the pipe waiting, then the frame that finds the encoder gone.
        EXPECT_LE(rendered, 3u + 16u + 2u) << output;
        EXPECT_NE(output.find("vantry: ffmpeg could not write " + out + "/run.mp4: " + c.reason +
                              " after "),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("wrote"), std::string::npos) << output;
        EXPECT_EQ(everything_in(out), std::vector<std::string>{"run.mp4"});
        EXPECT_EQ(test_read_file(out + "/run.mp4"), "the old video\n");
    }
}

// A video of odd width or height (which H.264 and VP9 in yuv420p refuse)
// is padded to even by one black column or row, said before the first
// frame renders. (Before, ffmpeg refused it only after the whole run.)
TEST(RunFaults, OddVideoSizesArePaddedBeforeRendering) {
    if (test_run("command -v ffmpeg > /dev/null") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string demo = starter("odd-size");
    const struct {
        const char* file;
        const char* size;
        const char* video; // the size of the video written
    } cases[] = {
        {"odd.mp4", "321x241", "322x242"},
        {"odd.webm", "321x241", "322x242"},
        {"wide.mp4", "320x241", "320x242"},
        {"tall.mp4", "321x240", "322x240"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.size);
        const std::string out = test_temp_folder("odd-size-out");
        const std::string video = out + "/" + c.file;
        std::string output;
        ASSERT_EQ(test_run(vantry() + " --demo " + in_quotes(demo) + " --capture " +
                               in_quotes(video) + " --fps 10 --to 300 --size " + c.size,
                           &output),
                  0)
            << output;
        const std::string said = std::string("vantry: the video is ") + c.video + ", the picture " +
                                 c.size + " at its top left";
        const size_t at = output.find(said);
        ASSERT_NE(at, std::string::npos) << output;
        EXPECT_LT(at, output.find("vantry: rendering")) << "said before the first frame";
        EXPECT_NE(output.find("vantry: wrote " + video), std::string::npos) << output;
        EXPECT_EQ(probe(video, "v", "width") + "x" + probe(video, "v", "height"), c.video);
        EXPECT_EQ(probe(video, "v", "nb_read_frames", true), "4");
    }
}

// A window run whose display cannot be opened says why and ends with exit
// code 1 before anything loads, with or without the option word given
// (before, SDL fell back to its offscreen driver and the run played unseen,
// or the setup dialog waited unseen for ever). SDL_VIDEODRIVER unset: the
// driver is SDL's own choice, as on a user's machine.
TEST(RunFaults, WindowRunWithNoDisplayFails) {
    const std::string demo = starter("no-display");
    int free_display = 4242;
    while (exists("/tmp/.X11-unix/X" + std::to_string(free_display)) ||
           exists("/tmp/.X" + std::to_string(free_display) + "-lock"))
        ++free_display;
    const std::string dead = ":" + std::to_string(free_display);
    const struct {
        std::string env;
        std::string why;
    } cases[] = {
        {"DISPLAY=" + dead + " VANTRY_SETUP=0x08",
         "the X display " + dead + " cannot be opened, WAYLAND_DISPLAY is not set"},
        {"DISPLAY=" + dead, // the setup dialog would ask
         "the X display " + dead + " cannot be opened, WAYLAND_DISPLAY is not set"},
        {"WAYLAND_DISPLAY=no-such-compositor VANTRY_SETUP=0x08",
         "DISPLAY is not set, the Wayland display no-such-compositor cannot be opened"},
        {"VANTRY_SETUP=0x08", "DISPLAY is not set, WAYLAND_DISPLAY is not set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        const std::string work = test_temp_folder("no-display-work");
        std::string output;
        // The kill only ends a program that waits for ever, as the dialog did.
        const int code = test_run("env -u SDL_VIDEODRIVER -u DISPLAY -u WAYLAND_DISPLAY " + c.env +
                                      " XDG_CONFIG_HOME=" + in_quotes(work) + " VANTRY_LOG=" +
                                      in_quotes(work + "/run.log") + " timeout -s KILL 600 " +
                                      vantry() + " --demo " + in_quotes(demo),
                                  &output);
        EXPECT_EQ(code, 1) << output;
        EXPECT_NE(output.find("vantry: no display to open a window on: " + c.why + "\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(test_read_file(work + "/run.log").find("[vxl] load"), std::string::npos)
            << "nothing loads";
    }
}
