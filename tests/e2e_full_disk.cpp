// Writers on a full disk. Every file the programs write replaces the old
// one only once it is complete, and a writer's failure comes back to the
// program as an error. Each case runs the real program (vantry-tool or
// vantry) with its output on a disk that has no room left and expects exit
// code 1 with a message that names the writer's failure and the system's
// reason, the old file as it was, and nothing else left in the folder.
//
// The full disk is a small tmpfs that the test mounts and fills, where
// mounting is allowed (as root on a machine that lets a process mount), and
// in every case an ordinary folder with a file size limit on the program
// (RLIMIT_FSIZE with SIGXFSZ ignored, so a write fails with an error as it
// does on a full disk, in the program and in the ffmpeg it starts).
#include "support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string shell_word(const std::string& path) {
    return "'" + path + "'";
}

std::string program(const char* name) {
    return shell_word(test_stage_folder() + "/" + name);
}

// Runs `command` with /bin/sh, its standard output and error in *out. With
// `limit` >= 0 the shell, and with it every program it starts, may write no
// file past that many bytes.
int run_limited(const std::string& command, long limit, std::string* out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            setrlimit(RLIMIT_FSIZE, &size);
        }
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A folder whose disk is full for the commands run on it.
class Disk {
  public:
    virtual ~Disk() = default;
    std::string dir;   // the folder outputs go to
    std::string cause; // the system's reason a write fails there
    std::string kind;
    // Takes away the room left (after the old files are written).
    virtual void fill() {}
    // Gives the room back.
    virtual void make_room() {}
    // Room for a whole starter demo.
    virtual void grow() { make_room(); }
    virtual int run(const std::string& command, std::string* out) {
        return run_limited(command, -1, out);
    }
    // Every entry below the folder (hidden ones too), but the disk's own.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            const std::string name = fs::relative(e.path(), dir).generic_string();
            if (name != filler_name) names.insert(name);
        }
        return names;
    }
    void clear() const {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != filler_name) fs::remove_all(e.path());
    }

  protected:
    std::string filler_name = ".disk-filler";
};

// A 64 KB tmpfs, filled up by one file of zeros.
class FullTmpfs final : public Disk {
  public:
    static std::unique_ptr<Disk> mount_new() {
        auto disk = std::make_unique<FullTmpfs>();
        disk->dir = test_temp_folder("full-disk-tmpfs");
        if (mount("tmpfs", disk->dir.c_str(), "tmpfs", 0, "size=64k") != 0) return nullptr;
        disk->mounted = true;
        disk->cause = std::strerror(ENOSPC);
        disk->kind = "a full tmpfs";
        return disk;
    }
    ~FullTmpfs() override {
        if (mounted) umount(dir.c_str());
    }
    void fill() override {
        FILE* f = std::fopen((dir + "/" + filler_name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::vector<char> block(4096, 0);
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
               std::fflush(f) == 0) {
        }
        std::fclose(f);
        FILE* probe = std::fopen((dir + "/probe").c_str(), "wb");
        ASSERT_NE(probe, nullptr);
        const bool took_a_byte = std::fputc('x', probe) != EOF && std::fflush(probe) == 0;
        std::fclose(probe);
        fs::remove(dir + "/probe");
        ASSERT_FALSE(took_a_byte) << "the tmpfs is not full";
    }
    void make_room() override { fs::remove(dir + "/" + filler_name); }
    void grow() override {
        make_room();
        ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT, "size=32m"), 0)
            << std::strerror(errno);
    }

  private:
    bool mounted = false;
};

// An ordinary folder; the commands run with a file size limit of one byte.
class SizeLimit final : public Disk {
  public:
    SizeLimit() {
        dir = test_temp_folder("full-disk-limit");
        cause = std::strerror(EFBIG);
        kind = "a file size limit";
    }
    void fill() override { limited = true; }
    void make_room() override { limited = false; }
    int run(const std::string& command, std::string* out) override {
        return run_limited(command, limited ? 1 : -1, out);
    }

  private:
    bool limited = false;
};

std::vector<std::unique_ptr<Disk>> full_disks() {
    std::vector<std::unique_ptr<Disk>> disks;
    if (auto tmpfs = FullTmpfs::mount_new())
        disks.push_back(std::move(tmpfs));
    else
        std::fprintf(stderr,
                     "note: no tmpfs could be mounted (%s); the file size limit stands in\n",
                     std::strerror(errno));
    disks.push_back(std::make_unique<SizeLimit>());
    return disks;
}

// What the writers write from: a scene, a project as text, a model with a
// picture and one without, outside the full disk.
struct Inputs {
    std::string folder, scene, config, project, project_text, model, texture_name, plain_model;
};

Inputs make_inputs() {
    Inputs in;
    in.folder = test_temp_folder("full-disk-inputs");
    in.scene = test_stage_folder() + "/data/hall.vxl";
    in.project = test_stage_folder() + "/data/part1.zep";
    in.config = in.folder + "/tune.cfg";
    test_write_file(in.config, "camerafov=1.25\r\n");
    in.project_text = in.folder + "/part1.zept";
    std::string out;
    EXPECT_EQ(test_run(program("vantry-tool") + " project-text " + shell_word(in.project) + " -o " +
                           shell_word(in.project_text),
                       &out),
              0)
        << out;
    EXPECT_EQ(test_run(program("vantry-tool") + " new " + shell_word(in.folder + "/starter"), &out),
              0)
        << out;
    in.model = in.folder + "/starter/model/starter.gltf";
    in.plain_model = in.folder + "/triangle.obj";
    test_write_file(in.plain_model, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // The name import gives the model's picture in a texture folder.
    EXPECT_EQ(test_run(program("vantry-tool") + " import " + shell_word(in.model) + " " +
                           shell_word(in.folder + "/probe.vxl") + " --textures " +
                           shell_word(in.folder + "/probe-textures"),
                       &out),
              0)
        << out;
    const std::vector<std::string> names = test_list_folder(in.folder + "/probe-textures");
    EXPECT_EQ(names.size(), 1u);
    if (!names.empty()) in.texture_name = names.front();
    return in;
}

struct Case {
    std::string name;
    std::string command;                // DISK stands for the disk's folder
    std::vector<std::string> old_files; // written before the disk fills
    std::string says;                   // part of the message
    bool names_cause = true;            // the message gives the system's reason
};

std::string with_disk(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find("DISK")) != std::string::npos;)
        text.replace(at, 4, dir);
    return text;
}

} // namespace

TEST(FullDisk, EveryWriterFailsWithItsErrorAndKeepsTheOldFile) {
    const Inputs in = make_inputs();
    ASSERT_FALSE(in.texture_name.empty());
    const std::string tool = program("vantry-tool"), vantry = program("vantry");
    std::vector<Case> cases = {
        {"scene (config-read)",
         tool + " config-read " + shell_word(in.scene) + " " + shell_word(in.config) +
             " DISK/hall.vxl",
         {"hall.vxl"},
         "config-read failed (run-time error 101): DISK/hall.vxl: cannot write the file: "},
        {"configuration text (config-write)",
         tool + " config-write " + shell_word(in.scene) + " DISK/hall.cfg",
         {"hall.cfg"},
         "config-write failed (run-time error 101): DISK/hall.cfg: cannot write the file: "},
        {"mesh export (export-mesh)",
         tool + " export-mesh " + shell_word(in.scene) + " DISK/hall_",
         {"hall_v", "hall_f"},
         "export-mesh failed (run-time error 101): DISK/hall_v: cannot write the file: "},
        {"texture listing (textures)",
         tool + " textures " + shell_word(in.scene) + " DISK/list.txt",
         {"list.txt"},
         "textures failed (run-time error 101): DISK/list.txt: cannot write the file: "},
        {"project (project-build)",
         tool + " project-build " + shell_word(in.project_text) + " DISK/part1.zep",
         {"part1.zep"},
         "vantry-tool: DISK/part1.zep: cannot write the file: "},
        {"project text (project-text -o)",
         tool + " project-text " + shell_word(in.project) + " -o DISK/part1.zept",
         {"part1.zept"},
         "vantry-tool: DISK/part1.zept: cannot write the file: "},
        {"scene written by import",
         tool + " import " + shell_word(in.plain_model) + " DISK/triangle.vxl",
         {"triangle.vxl"},
         "vantry-tool: import: cannot write DISK/triangle.vxl: "},
        // The copy comes first; the scene the import would make stays as it was.
        {"texture copied by import",
         tool + " import " + shell_word(in.model) + " DISK/starter.vxl --textures DISK/tex",
         {"starter.vxl", "tex/other.png"},
         "cannot write the texture DISK/tex/" + in.texture_name + ": "},
        {"frame pictures (--frames)",
         vantry + " --frames DISK/frames --fps 1 --from 2000 --to 2000 --size 128x96",
         {"frames/frame-00002000.png"},
         "vantry: DISK/frames/frame-00002000.png: cannot write the file: "},
    };
    if (test_run("command -v ffmpeg > /dev/null") == 0)
        cases.push_back({"video (--capture)",
                         vantry + " --capture DISK/clip.mp4 --fps 5 --to 400 --size 64x48",
                         {"clip.mp4"},
                         "vantry: the sound track of the video DISK/clip.mp4 cannot be written: "});

    for (const std::unique_ptr<Disk>& disk : full_disks()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " on " + disk->kind);
            disk->make_room();
            disk->clear();
            for (const std::string& name : c.old_files) {
                fs::create_directories(fs::path(disk->dir + "/" + name).parent_path());
                test_write_file(disk->dir + "/" + name, "the old " + name + "\n");
            }
            const std::set<std::string> before = disk->entries();
            disk->fill();
            std::string out;
            EXPECT_EQ(disk->run(with_disk(c.command, disk->dir), &out), 1) << out;
            EXPECT_NE(out.find(with_disk(c.says, disk->dir)), std::string::npos) << out;
            if (c.names_cause) {
                EXPECT_NE(out.find(disk->cause), std::string::npos) << out;
            }
            for (const std::string& name : c.old_files)
                EXPECT_EQ(test_read_file(disk->dir + "/" + name), "the old " + name + "\n") << name;
            EXPECT_EQ(disk->entries(), before) << "nothing new is left beside the old files";
        }

        // A starter that cannot be written is taken back whole, and a retry
        // with room writes it.
        SCOPED_TRACE("new on " + disk->kind);
        disk->make_room();
        disk->clear();
        disk->fill();
        std::string out;
        const std::string starter = disk->dir + "/starter";
        EXPECT_EQ(disk->run(tool + " new " + shell_word(starter), &out), 1) << out;
        EXPECT_NE(out.find("cannot write the file: " + disk->cause), std::string::npos) << out;
        EXPECT_NE(out.find("nothing was kept"), std::string::npos) << out;
        EXPECT_TRUE(disk->entries().empty()) << "the folder the command made is gone";
        disk->grow();
        EXPECT_EQ(disk->run(tool + " new " + shell_word(starter), &out), 0) << out;
        EXPECT_TRUE(fs::is_regular_file(starter + "/demo.manifest")) << out;
        disk->clear();
    }
}

namespace {

// The bytes at the end of a finished video that are its index: the moov
// box of an MP4 written without it at the front (its size, wherever it
// stands: ffmpeg writes it last and then moves it), the Cues element and
// what follows it in a WebM file.
size_t index_bytes(const std::string& video) {
    const std::string bytes = test_read_file(video);
    if (video.size() > 5 && video.compare(video.size() - 5, 5, ".webm") == 0) {
        const size_t cues = bytes.rfind(std::string("\x1c\x53\xbb\x6b"));
        return cues == std::string::npos ? 0 : bytes.size() - cues;
    }
    for (size_t at = 0; at + 8 <= bytes.size();) {
        const auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[at + k]); };
        const size_t size =
            size_t(byte(0)) << 24 | size_t(byte(1)) << 16 | size_t(byte(2)) << 8 | size_t(byte(3));
        if (bytes.compare(at + 4, 4, "moov") == 0) return size;
        if (size < 8) break;
        at += size;
    }
    return 0;
}

} // namespace

// A disk that fills while ffmpeg writes the video's index (after every
// frame): ffmpeg says "Error writing trailer" and yet ends with exit code
// 0. The run fails with exit code 1 and ffmpeg's reason, the earlier video
// stays as it was and nothing is left beside it. (Before, the unplayable
// file replaced the good video, "wrote" was said and the exit code was 0.)
// The room is cut by a file size limit halfway through the index of the
// same video written once with room.
TEST(FullDisk, AVideoWhoseIndexCannotBeWrittenKeepsTheOldOne) {
    if (test_run("command -v ffmpeg > /dev/null") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string demo = test_temp_folder("full-index-demo") + "/demo";
    std::string out;
    ASSERT_EQ(test_run(program("vantry-tool") + " new " + shell_word(demo), &out), 0) << out;
    // Six frames of a large picture: the video is larger than its sound
    // track, so the limit leaves the music whole.
    const std::string run = program("vantry") + " --demo " + shell_word(demo) +
                            " --fps 1000 --to 5 --size 640x480 --capture ";
    for (const char* name : {"clip.mp4", "clip.webm"}) {
        SCOPED_TRACE(name);
        const std::string dir = test_temp_folder("full-index");
        const std::string video = dir + "/" + name;
        ASSERT_EQ(run_limited(run + shell_word(video), -1, &out), 0) << out;
        const size_t size = test_read_file(video).size(), index = index_bytes(video);
        ASSERT_GT(index, 0u) << "the video has an index";
        const long limit = static_cast<long>(size - index / 2);
        ASSERT_GT(limit, 44 + 6 * 4 * 44) << "room for the sound track";
        test_write_file(video, "the old video\n");
        EXPECT_EQ(run_limited(run + shell_word(video), limit, &out), 1) << out;
        EXPECT_NE(out.find("vantry: ffmpeg could not write " + video + ": "), std::string::npos)
            << out;
        EXPECT_NE(out.find(std::strerror(EFBIG)), std::string::npos) << out;
        EXPECT_EQ(out.find("wrote"), std::string::npos) << out;
        EXPECT_TRUE(test_read_file(video) == "the old video\n") << "the old video as it was";
        std::string left;
        test_run("ls -A " + shell_word(dir), &left);
        EXPECT_EQ(left, std::string(name) + "\n") << "nothing beside the old video";
    }
}
