// Writing files whole (sys_write_file): a write that fails leaves the old
// file as it was and nothing beside it; links, modes and devices are kept.
#include "support.h"

#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
