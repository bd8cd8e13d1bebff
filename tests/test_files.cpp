// Writing files whole (sys_write_file): a write that fails leaves the old
// file as it was and nothing beside it; links, modes and devices are kept.
// Reading only regular files (sys_open_read, sys_read_file): anything else
// is refused without blocking, with the system's reason. Outside text made
// safe to show (sys_escape) and paths that stay in their folder.
#include "support.h"

#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

bool write_text(const std::string& path, const std::string& text, LoadError* error = nullptr) {
    return sys_write_file(path, text.data(), text.size(), error);
}

} // namespace

TEST(WriteFile, NewAndReplacedFilesGetTheirModeAndNothingElseIsLeft) {
    const std::string dir = test_temp_folder("files-modes");
    const mode_t mask = umask(022);
    ASSERT_TRUE(write_text(dir + "/new.txt", "first"));
    EXPECT_EQ(test_read_file(dir + "/new.txt"), "first");
    EXPECT_EQ(mode_of(dir + "/new.txt") & 0777, 0644u) << "0666 less the umask, as a create gives";
    umask(mask);

    ASSERT_EQ(chmod((dir + "/new.txt").c_str(), 0600), 0);
    ASSERT_TRUE(write_text(dir + "/new.txt", "second, longer"));
    EXPECT_EQ(test_read_file(dir + "/new.txt"), "second, longer");
    EXPECT_EQ(mode_of(dir + "/new.txt") & 0777, 0600u) << "a replaced file keeps its mode";
    ASSERT_TRUE(write_text(dir + "/empty", ""));
    EXPECT_EQ(test_read_file(dir + "/empty"), "");
    EXPECT_EQ(test_list_folder(dir), (std::vector<std::string>{"empty", "new.txt"}));
    EXPECT_EQ(test_run("ls -A '" + dir + "' | grep -q part"), 1) << "no temporary file left";
}

TEST(WriteFile, FailuresKeepTheOldFileAndSayWhy) {
    const std::string dir = test_temp_folder("files-fail");
    test_write_file(dir + "/kept.txt", "the old contents");
    struct Case {
        const char* name;
        std::string path;
        bool writer_fails;
        int code;
        std::string detail;
    } cases[] = {
        {"the writer fails", dir + "/kept.txt", true, RUNTIME_ERROR_DISK_WRITE,
         "cannot write the file"},
        {"no such folder", dir + "/no/such/x.txt", false, RUNTIME_ERROR_FILE_NOT_FOUND,
         "cannot create the file: No such file or directory"},
        {"a folder", dir, false, RUNTIME_ERROR_FILE_NOT_FOUND,
         "cannot create the file: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadError error;
        const bool written = sys_write_file_with(
            c.path,
            [&](std::FILE* f) {
                std::fputs("new contents that must not arrive", f);
                return !c.writer_fails;
            },
            &error);
        EXPECT_FALSE(written);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.file, c.path);
        EXPECT_EQ(error.detail, c.detail);
        EXPECT_EQ(test_read_file(dir + "/kept.txt"), "the old contents");
        EXPECT_EQ(test_list_folder(dir), std::vector<std::string>{"kept.txt"});
        EXPECT_EQ(test_run("ls -A '" + dir + "' | grep -q part"), 1) << "no temporary file left";
    }
}

// A real file size limit in a child process: the write fails on the way
// (EFBIG, the signal ignored as a full disk would fail it), after the
// temporary file holds part of the bytes.
TEST(WriteFile, AWriteCutShortBySizeLimitLeavesTheOldFileWhole) {
    const std::string dir = test_temp_folder("files-limit");
    const std::string old(3000, 'o');
    test_write_file(dir + "/scene.vxl", old);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string bytes(200000, 'n');
        LoadError error;
        const bool written = write_text(dir + "/scene.vxl", bytes, &error);
        const bool reported = error.code == RUNTIME_ERROR_DISK_WRITE &&
                              error.detail == "cannot write the file: File too large" &&
                              errno == EFBIG;
        _exit(written ? 10 : reported ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the write passed, 11: the error did not say why";
    EXPECT_EQ(test_read_file(dir + "/scene.vxl"), old);
    EXPECT_EQ(test_list_folder(dir), std::vector<std::string>{"scene.vxl"});
    EXPECT_EQ(test_run("ls -A '" + dir + "' | grep -q part"), 1) << "no temporary file left";
}

// A program that asked for it and is ended by a signal in the middle of a
// write (here two at once: a file written while another one is) leaves
// each target as it was and no temporary file; the program still ends by
// the signal. A signal the program was started to ignore stays ignored.
TEST(WriteFile, ASignalDuringAWriteLeavesNoTemporaryFile) {
    // Every name in the folder, hidden ones (the temporary files) included.
    const auto everything = [](const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const struct {
        int sig;
        bool ignored;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGHUP, true}};
    for (const auto& c : cases) {
        const std::string dir = test_temp_folder("files-signal");
        test_write_file(dir + "/scene.vxl", "old scene");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.ignored) signal(c.sig, SIG_IGN);
            sys_remove_temporaries_on_signals();
            const bool written = sys_write_file_with(
                dir + "/scene.vxl",
                [&](std::FILE* scene) {
                    std::fputs("new scene, first half", scene);
                    std::fflush(scene);
                    return sys_write_file_with(
                        dir + "/list.txt",
                        [&](std::FILE* list) {
                            std::fputs("half a list", list);
                            std::fflush(list);
                            raise(c.sig);
                            return true;
                        },
                        nullptr);
                },
                nullptr);
            _exit(written ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.ignored) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(test_read_file(dir + "/scene.vxl"), "new scene, first half");
            EXPECT_EQ(everything(dir), (std::vector<std::string>{"list.txt", "scene.vxl"}));
            continue;
        }
        ASSERT_TRUE(WIFSIGNALED(status)) << c.sig << ": " << status;
        EXPECT_EQ(WTERMSIG(status), c.sig);
        EXPECT_EQ(test_read_file(dir + "/scene.vxl"), "old scene");
        EXPECT_EQ(everything(dir), std::vector<std::string>{"scene.vxl"}) << c.sig;
    }
}

TEST(WriteFile, LinksStayAndDevicesAreWrittenInPlace) {
    const std::string dir = test_temp_folder("files-links");
    test_write_file(dir + "/real.txt", "old");
    ASSERT_EQ(symlink("real.txt", (dir + "/link.txt").c_str()), 0);
    ASSERT_TRUE(write_text(dir + "/link.txt", "through the link"));
    struct stat st;
    ASSERT_EQ(lstat((dir + "/link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is not replaced by a file";
    EXPECT_EQ(test_read_file(dir + "/real.txt"), "through the link");
    EXPECT_EQ(test_list_folder(dir), (std::vector<std::string>{"link.txt", "real.txt"}));

    // A device is no file to replace: /dev/null takes the bytes, /dev/full
    // refuses them as a full disk does, and both stay devices.
    ASSERT_TRUE(write_text("/dev/null", "gone"));
    LoadError error;
    EXPECT_FALSE(write_text("/dev/full", "no room", &error));
    EXPECT_EQ(error.code, RUNTIME_ERROR_DISK_WRITE);
    EXPECT_EQ(error.detail, "cannot write the file: No space left on device");
    for (const char* device : {"/dev/null", "/dev/full"}) {
        ASSERT_EQ(lstat(device, &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << device;
    }
}

// Names the program makes up (numbered frames) are written with
// SysLinks::replace: a link planted under the name is replaced by the new
// file, the file it named stays as it was, and a FIFO, a device or a folder
// under the name is refused at once.
TEST(WriteFile, ReplacingNeverWritesThroughALink) {
    const std::string dir = test_temp_folder("files-replace");
    test_write_file(dir + "/victim", "the victim");
    const struct {
        const char* name;
        std::string make;   // shell commands in the folder that put something at "frame"
        std::string detail; // the refusal's, "" when the write goes ahead
    } cases[] = {
        {"a link to a file", "ln -s victim frame", ""},
        {"a link to a missing file", "ln -s missing frame", ""},
        {"a link to a device", "ln -s /dev/null frame", ""},
        {"a regular file", "echo old > frame", ""},
        {"nothing", ":", ""},
        {"a FIFO", "mkfifo frame", "not a regular file: a FIFO"},
        {"a folder", "mkdir frame", "cannot create the file: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(test_run("cd '" + dir + "' && rm -rf frame missing && " + c.make), 0);
        LoadError error;
        const bool written = sys_write_file_with(
            dir + "/frame", [](std::FILE* f) { return std::fputs("new", f) >= 0; }, &error,
            SysLinks::replace);
        EXPECT_EQ(written, c.detail.empty()) << error.message();
        EXPECT_EQ(error.detail, c.detail);
        struct stat st;
        ASSERT_EQ(lstat((dir + "/frame").c_str(), &st), 0);
        if (written) {
            EXPECT_TRUE(S_ISREG(st.st_mode)) << "the file takes the name's place";
            EXPECT_EQ(test_read_file(dir + "/frame"), "new");
        }
        EXPECT_EQ(test_read_file(dir + "/victim"), "the victim");
        EXPECT_FALSE(std::filesystem::exists(dir + "/missing")) << "nothing made where it pointed";
        struct stat null;
        ASSERT_EQ(lstat("/dev/null", &null), 0);
        EXPECT_TRUE(S_ISCHR(null.st_mode));
    }
    EXPECT_EQ(test_run("ls -A '" + dir + "' | grep -q part"), 1) << "no temporary file left";
}

// Temporary files are made exclusively under names of their own: links
// planted under the names it would take are skipped, never opened, and the
// file it makes is new, empty and regular.
TEST(TemporaryFile, PlantedNamesAreSkippedAndNeverOpened) {
    const std::string dir = test_temp_folder("files-temporary");
    const std::string target = dir + "/video.mp4";
    test_write_file(dir + "/victim", "the victim");
    // The names come from one counter: the next ones follow this one.
    const std::string seen = sys_temporary_path(target);
    const size_t dash = seen.rfind('-');
    const unsigned next = std::stoul(seen.substr(dash + 1)) + 1;
    for (unsigned k = next; k < next + 3; ++k) {
        const std::string planted = seen.substr(0, dash + 1) + std::to_string(k) + ".part.wav";
        ASSERT_EQ(symlink((dir + "/victim").c_str(), planted.c_str()), 0) << planted;
    }
    std::string created;
    LoadError error;
    const int fd = sys_create_temporary(target, ".wav", created, &error);
    ASSERT_GE(fd, 0) << error.message();
    EXPECT_EQ(created, seen.substr(0, dash + 1) + std::to_string(next + 3) + ".part.wav");
    ASSERT_EQ(write(fd, "music", 5), 5);
    close(fd);
    struct stat st;
    ASSERT_EQ(lstat(created.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(test_read_file(created), "music");
    EXPECT_EQ(test_read_file(dir + "/victim"), "the victim");

    EXPECT_EQ(sys_create_temporary(dir + "/none/video.mp4", ".wav", created, &error), -1);
    EXPECT_EQ(error.detail, "cannot create a file in the folder: No such file or directory");
    EXPECT_EQ(error.file, dir + "/none/video.mp4");
    EXPECT_TRUE(created.empty());
}

// The files read are known by device and inode, under the name they were
// read as: another name of one of them finds it, an unread file does not.
TEST(ReadFile, FilesReadAreKnownByAnyOfTheirNames) {
    const std::string dir = test_temp_folder("files-read-as");
    test_write_file(dir + "/read.txt", "read");
    test_write_file(dir + "/unread.txt", "unread");
    ASSERT_EQ(symlink("read.txt", (dir + "/soft").c_str()), 0);
    ASSERT_EQ(link((dir + "/read.txt").c_str(), (dir + "/hard").c_str()), 0);
    EXPECT_EQ(sys_read_as(dir + "/read.txt"), "") << "not read yet";
    std::string bytes;
    ASSERT_TRUE(sys_read_file(dir + "/soft", bytes, nullptr));
    for (const char* name : {"/read.txt", "/soft", "/hard", "/./read.txt"})
        EXPECT_EQ(sys_read_as(dir + name), dir + "/soft") << name;
    EXPECT_EQ(sys_read_as(dir + "/unread.txt"), "");
    EXPECT_EQ(sys_read_as(dir + "/missing"), "");
}

TEST(SameFile, LinksAndOtherNamesOfOneFileAreTheSameFile) {
    const std::string dir = test_temp_folder("files-same");
    test_write_file(dir + "/a.txt", "a");
    test_write_file(dir + "/b.txt", "a");
    ASSERT_EQ(symlink("a.txt", (dir + "/soft").c_str()), 0);
    ASSERT_EQ(link((dir + "/a.txt").c_str(), (dir + "/hard").c_str()), 0);
    const struct {
        std::string other;
        bool same;
    } cases[] = {
        {dir + "/a.txt", true}, {dir + "/./a.txt", true}, {dir + "/soft", true},
        {dir + "/hard", true},  {dir + "/b.txt", false},  {dir + "/missing", false},
        {dir, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sys_same_file(dir + "/a.txt", c.other), c.same) << c.other;
    EXPECT_FALSE(sys_same_file(dir + "/missing", dir + "/missing")) << "nothing is no file";
}

TEST(ReadFile, OnlyRegularFilesAreReadAndEveryRefusalSaysWhy) {
    const std::string dir = test_temp_folder("files-read");
    test_write_file(dir + "/plain.txt", "the contents\n");
    test_write_file(dir + "/empty.txt", "");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("plain.txt", (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink("fifo", (dir + "/link-to-fifo").c_str()), 0);
    struct Case {
        std::string path;
        bool reads;
        std::string bytes;
        int code;
        std::string detail;
    } cases[] = {
        {dir + "/plain.txt", true, "the contents\n", 0, ""},
        {dir + "/empty.txt", true, "", 0, ""},
        {dir + "/link", true, "the contents\n", 0, ""}, // a link is the user's choice
        {dir + "/none.txt", false, "", RUNTIME_ERROR_FILE_NOT_FOUND, ""},
        // With no writer, an open of a FIFO would wait for ever.
        {dir + "/fifo", false, "", RUNTIME_ERROR_FILE_NOT_FOUND, "not a regular file: a FIFO"},
        {dir + "/link-to-fifo", false, "", RUNTIME_ERROR_FILE_NOT_FOUND,
         "not a regular file: a FIFO"},
        {dir + "/folder", false, "", RUNTIME_ERROR_FILE_NOT_FOUND, "not a regular file: a folder"},
        {"/dev/zero", false, "", RUNTIME_ERROR_FILE_NOT_FOUND,
         "not a regular file: a character device"},
        {dir + "/plain.txt/below", false, "", RUNTIME_ERROR_FILE_NOT_FOUND,
         "cannot open the file: Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string bytes = "left over";
        LoadError error;
        EXPECT_EQ(sys_read_file(c.path, bytes, &error), c.reads);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.detail, c.detail);
        if (!c.reads) {
            EXPECT_EQ(error.file, c.path);
        }
        LoadError open_error;
        std::FILE* f = sys_open_read(c.path, &open_error);
        EXPECT_EQ(f != nullptr, c.reads);
        EXPECT_EQ(open_error.detail, c.detail);
        if (f) std::fclose(f);
    }
    EXPECT_EQ(sys_open_failure(LoadError{2, "x", 0, 0, ""}), "No such file or directory");
    EXPECT_EQ(sys_open_failure(LoadError{2, "x", 0, 0, "not a regular file: a FIFO"}),
              "not a regular file: a FIFO");

    // A limit refuses a larger file before reading it.
    std::string bytes;
    LoadError error;
    EXPECT_TRUE(sys_read_file(dir + "/plain.txt", bytes, &error, 13));
    EXPECT_FALSE(sys_read_file(dir + "/plain.txt", bytes, &error, 12));
    EXPECT_EQ(error.code, RUNTIME_ERROR_READ_PAST_END);
    EXPECT_EQ(error.detail, "larger than 12 bytes");
    EXPECT_EQ(bytes, "");
}

// Permission is checked as an ordinary user: root reads every file.
TEST(ReadFile, PermissionDeniedIsNotReportedAsMissing) {
    const std::string dir = test_temp_folder("files-denied");
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    test_write_file(dir + "/secret", "no");
    ASSERT_EQ(chmod((dir + "/secret").c_str(), 0600), 0);
    const std::string report = dir + "/report";
    test_write_file(report, "");
    ASSERT_EQ(chmod(report.c_str(), 0666), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        std::string bytes;
        LoadError error;
        const bool read = sys_read_file(dir + "/secret", bytes, &error);
        std::FILE* out = std::fopen(report.c_str(), "w");
        if (!out) _exit(4);
        std::fprintf(out, "%d %d %s", read ? 1 : 0, error.code, error.detail.c_str());
        std::fclose(out);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test_read_file(report), "0 2 cannot open the file: Permission denied");
}

TEST(Escape, ControlBytesAndBrokenTextAreShownEscaped) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"data\\part1.zep", "data\\part1.zep"}, // backslashes of stored names stay
        {"plain words\twith a tab", "plain words\twith a tab"},
        {"\x1b[2Jcleared", "\\e[2Jcleared"},
        {"two\nlines\r", "two\\nlines\\r"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
        {"\xc2\x9b"
         "31m",
         "\\xc2\\x9b31m"}, // C1 control sequence introducer
        {"\x9b"
         "31m \xff \xc3",
         "\\x9b31m \\xff \\xc3"},                                // no UTF-8
        {"\xc0\xaf \xed\xa0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"}, // overlong, surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(sys_escape(c.text), c.shown);
    }
    // Messages and the log show names and found words escaped, one line each.
    EXPECT_EQ((LoadError{2, "data\\\x1b[31m.vxl", 3, 0, "found \"\x1b]0;x\x07\""}).message(),
              "data\\\\e[31m.vxl:3: found \"\\e]0;x\\x07\"");
    test_start_runtime();
    LogCapture log;
    log_line("[vxl] load: data\\\x1b[2J\nforged line");
    EXPECT_EQ(log.text(), "[vxl] load: data\\\\e[2J\\nforged line\n");
}

TEST(PathInside, AbsolutePathsAndClimbsLeaveTheFolder) {
    const struct {
        const char* path;
        bool inside;
    } cases[] = {
        {"data/music.ogg", true},   {"data\\part1.zep", true},
        {"./data/x.zep", true},     {"sound/..ogg", true},
        {"a/b..c/d", true},         {"link-to-elsewhere/x", true},
        {"/etc/passwd", false},     {"\\etc\\passwd", false},
        {"../x.ogg", false},        {"data/../../x", false},
        {"data\\..\\..\\x", false}, {"..", false},
        {"data/..", false},         {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(sys_path_stays_inside(c.path), c.inside);
    }
}
