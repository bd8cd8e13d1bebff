// The "import" command of vantry-tool: its options and help, the run that
// reads the model through the importer library and writes the scene and
// its textures, and the bounded child process the run happens in. The
// importer library's parsers run only there, on a thread with a large
// stack, under a time limit and an address-space limit, so a model that
// makes the library crash, hang or take all memory ends the child with a
// message instead of the tool.
#include "import_command.h"
#include "import_local.h"
#include "runtime/runtime.h"
#include "tool_common.h"

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VANTRY_IMPORT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTRY_IMPORT_SANITIZED 1
#endif
#endif
#ifndef VANTRY_IMPORT_SANITIZED
#define VANTRY_IMPORT_SANITIZED 0
#endif

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The command.

namespace {

constexpr const char* IMPORT_HELP =
    "usage: vantry-tool import MODEL OUT.vxl [options]\n\n"
    "Reads a model (glTF 2.0 .gltf/.glb, OBJ with MTL, FBX, COLLADA .dae, 3DS, PLY,\n"
    "STL) and writes it as a scene file: meshes with normals, the first UV set and\n"
    "vertex colours, materials with their diffuse textures, node transforms baked\n"
    "into the objects, node movement, turns and growth as position, rotation and\n"
    "scale keys (milliseconds), the first camera and up to 8 lights (point, spot,\n"
    "directional and ambient). The model's Y-up axes become the engine's Z-up ones.\n"
    "Textures are copied (JPEG, PNG, TGA, BMP, DDS) or converted to PNG. Only files\n"
    "below the model's folder are read (textures, glTF buffers, material files): one\n"
    "that its name or a link leads out of is refused and reported. A report of what\n"
    "was imported and what was dropped ends the run.\n"
    "Options:\n"
    "  --casters all|none|NAME,...  objects that cast stencil shadows (default all);\n"
    "                               every object receives them\n"
    "  --textures DIR  where texture files go (default: the \"textures\" folder beside\n"
    "                  OUT's \"data\" folder when OUT is in one, else a \"textures\"\n"
    "                  folder beside OUT)\n"
    "  --time-scale F  key times are the model's milliseconds times F (default 1)\n"
    "  --clip NAME     the animation clip that plays where clips animate the same\n"
    "                  nodes (clips of different nodes always play together)\n"
    "  --no-default-light  no key light for a model without lights\n"
    "  --time-limit S  the importer library runs at most S seconds (default 120)\n"
    "  --memory-limit MB  and takes at most MB megabytes (default 4096; less where\n"
    "                  the limit the tool runs under, ulimit -v, leaves less)\n"
    "Exit codes: 0 done, 1 failure, 2 wrong usage (an OUT that is one of the files\n"
    "read included).\n";

// Internal exit code of the import's child process: it ran out of memory.
constexpr int IMPORT_EXIT_OUT_OF_MEMORY = 3;

int usage_error(const std::string& text) {
    std::fprintf(stderr, "vantry-tool: import: %s\n", text.c_str());
    std::fprintf(stderr, "usage: vantry-tool import MODEL OUT.vxl [--casters all|none|NAME,...] "
                         "[--textures DIR] [--time-scale F] [--clip NAME] [--no-default-light] "
                         "[--time-limit S] [--memory-limit MB]\n");
    return TOOL_EXIT_USAGE;
}

// ---------------------------------------------------------------------------
// The importer library's files. It opens the model (the file the command
// names, wherever that lies) and the files the model names beside itself
// (glTF buffers, OBJ material files) through this: those only from below
// the model's folder, through its descriptor (ImportFolder). What it
// refuses is kept for the report.

// A file opened for the library.
class ImportFileStream : public Assimp::IOStream {
  public:
    explicit ImportFileStream(std::FILE* f) : file(f) {}
    ~ImportFileStream() override { std::fclose(file); }
    size_t Read(void* buffer, size_t size, size_t count) override {
        return size == 0 ? 0 : std::fread(buffer, size, count, file);
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t offset, aiOrigin origin) override {
        const int whence = origin == aiOrigin_SET   ? SEEK_SET
                           : origin == aiOrigin_CUR ? SEEK_CUR
                                                    : SEEK_END;
        // A step back comes as a size_t that wrapped, as the library's own
        // streams take it.
        return fseeko(file, static_cast<off_t>(offset), whence) == 0 ? aiReturn_SUCCESS
                                                                     : aiReturn_FAILURE;
    }
    size_t Tell() const override {
        const off_t at = ftello(file);
        return at < 0 ? 0 : size_t(at);
    }
    size_t FileSize() const override {
        struct stat st;
        return fstat(fileno(file), &st) == 0 ? size_t(st.st_size) : 0;
    }
    void Flush() override {}

  private:
    std::FILE* file;
};

class ImportFolderFiles : public Assimp::IOSystem {
  public:
    ImportFolderFiles(const ImportFolder& f, std::string model_path)
        : folder(f), model(std::move(model_path)) {}

    // A file refused: its name as the library built it, and why.
    struct Refusal {
        std::string name, why;
        ImportOpenResult result;
    };
    std::vector<Refusal> refused;

    bool Exists(const char* name) const override {
        struct stat st;
        if (model == name) return stat(model.c_str(), &st) == 0;
        int fd = -1;
        std::string why;
        if (folder.open(name, fd, why) != ImportOpenResult::opened) return false;
        ::close(fd);
        return true;
    }
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* name, const char* mode) override {
        if (std::strpbrk(mode, "wa+")) return nullptr; // the library only reads
        if (model == name) {
            std::FILE* f = sys_open_read(model, nullptr);
            return f ? new ImportFileStream(f) : nullptr;
        }
        int fd = -1;
        std::string why;
        const ImportOpenResult result = folder.open(name, fd, why);
        if (result == ImportOpenResult::opened) {
            if (std::FILE* f = fdopen(fd, "rb")) return new ImportFileStream(f);
            ::close(fd);
            return nullptr;
        }
        // The library may try a file more than once: each is reported once.
        const bool known = std::any_of(refused.begin(), refused.end(),
                                       [&](const Refusal& r) { return r.name == name; });
        if (result != ImportOpenResult::missing && !known) refused.push_back({name, why, result});
        return nullptr;
    }
    void Close(Assimp::IOStream* stream) override { delete stream; }

    // The refusals as a remark: each file and why.
    std::string refusals_text() const {
        std::string text;
        for (const Refusal& r : refused)
            text += (text.empty() ? "" : "; ") + sys_escape(r.name) + " (" + r.why + ")";
        return text;
    }

  private:
    const ImportFolder& folder;
    const std::string model;
};

// The model names the scene file the import writes as one of its own
// files (a buffer, its material file, a texture): nothing is written.
int output_named(const std::string& model_arg, const std::string& out_arg) {
    std::fprintf(stderr,
                 "vantry-tool: import: %s names the output %s as one of its files; nothing is "
                 "written\n",
                 sys_escape(model_arg).c_str(), sys_escape(out_arg).c_str());
    return TOOL_EXIT_USAGE;
}

// The import itself, as the child process runs it: read, convert, write.
// `model_path` is absolute; the model's folder is options.folder.
int import_run(const std::string& model_path, const std::string& model_arg,
               const std::string& out_arg, const fs::path& out_path, const ImportOptions& options) {
    std::string bytes;
    if (LoadError error; !sys_read_file(model_path, bytes, &error)) {
        std::fprintf(stderr, "vantry-tool: import: cannot read %s: %s\n",
                     sys_escape(model_arg).c_str(), sys_open_failure(error).c_str());
        return TOOL_EXIT_FAILED;
    }
    const std::string declared = import_check_declared(
        bytes.data(), bytes.size(),
        import_lower(fs::path(model_path).extension().string()).substr(1), options.folder);
    if (options.folder->output_named()) return output_named(model_arg, out_arg);
    if (!declared.empty()) {
        std::fprintf(stderr, "vantry-tool: import: cannot read %s: %s\n", model_arg.c_str(),
                     declared.c_str());
        return TOOL_EXIT_FAILED;
    }
    const ImportSource source = import_read_source(bytes.data(), bytes.size());
    bytes = {};
    Assimp::Importer importer;
    auto* files = new ImportFolderFiles(*options.folder, model_path);
    importer.SetIOHandler(files); // the importer owns it
    const aiScene* model = importer.ReadFile(model_path, import_read_flags());
    if (options.folder->output_named()) return output_named(model_arg, out_arg);
    if (!model) {
        const std::string why = import_library_error(importer.GetErrorString(), source);
        if (why.find("bad_alloc") != std::string::npos) return IMPORT_EXIT_OUT_OF_MEMORY;
        const std::string refusals = files->refusals_text();
        std::fprintf(
            stderr, "vantry-tool: import: cannot read %s: %s%s\n", model_arg.c_str(), why.c_str(),
            refusals.empty() ? "" : ("; files it names that were not read: " + refusals).c_str());
        return TOOL_EXIT_FAILED;
    }
    ToolScene scene;
    ImportReport report;
    for (const ImportFolderFiles::Refusal& r : files->refused) {
        report.dropped[r.result == ImportOpenResult::outside
                           ? "files outside the model's folder"
                           : "files the model names that cannot be read"] += 1;
        report.notes.push_back("not read: " + sys_escape(r.name) + " (" + r.why + ")");
    }
    std::string error;
    if (!import_convert(*model, options, scene, report, error, source)) {
        if (options.folder->output_named()) return output_named(model_arg, out_arg);
        std::fprintf(stderr, "vantry-tool: import: %s: %s\n", model_arg.c_str(), error.c_str());
        return TOOL_EXIT_FAILED;
    }
    scene.scene.name.set(fs::path(model_path).stem().string());
    const std::vector<std::byte> out = vxl_write_scene(scene.scene);
    if (!sys_write_file(out_path.string(), out.data(), out.size(), nullptr)) {
        std::fprintf(stderr, "vantry-tool: import: cannot write %s: %s\n",
                     out_path.string().c_str(), std::strerror(errno));
        return TOOL_EXIT_FAILED;
    }
    std::printf("imported %s into %s\n%s", model_arg.c_str(), out_arg.c_str(),
                import_report_text(report).c_str());
    if (report.textures > 0) std::printf("texture folder: %s\n", options.texture_folder.c_str());
    return std::ferror(stdout) ? TOOL_EXIT_FAILED : TOOL_EXIT_DONE;
}

// ---------------------------------------------------------------------------
// The child process.

// The importer library walks node trees by recursion: its thread's stack
// holds every tree up to the depth limit many times over (a tree of 1000
// levels takes under 2 MB in each format the library reads with one).
constexpr size_t IMPORT_STACK_BYTES = size_t(64) << 20;

constexpr uint64_t IMPORT_BYTES_PER_MB = uint64_t(1) << 20;

struct ImportJob {
    std::function<int()> run;
    int code = TOOL_EXIT_FAILED;
};

void* import_thread(void* arg) {
    auto* job = static_cast<ImportJob*>(arg);
    try {
        job->code = job->run();
    } catch (const std::bad_alloc&) {
        job->code = IMPORT_EXIT_OUT_OF_MEMORY;
    }
    return nullptr;
}

// The address space the importer's process may take: what the tool holds
// when the import starts, the importer thread's stack and --memory-limit;
// less where the limit the tool itself runs under (ulimit -v) is lower,
// and then the messages name that limit, not --memory-limit.
struct ImportAddressSpace {
    uint64_t held = 0;       // mapped when the import starts
    uint64_t tool_limit = 0; // the limit the tool runs under (0: none)
    bool tool_limit_lower = false;

    // What the importer may take beside what is held and its stack.
    uint64_t room(const ImportOptions& options) const {
        if (!tool_limit_lower) return options.limits.memory_mb * IMPORT_BYTES_PER_MB;
        return tool_limit > held + IMPORT_STACK_BYTES ? tool_limit - held - IMPORT_STACK_BYTES : 0;
    }
};

// The address space the process has mapped now, in bytes (0 when unknown).
uint64_t mapped_bytes() {
    std::ifstream f("/proc/self/statm");
    uint64_t pages = 0;
    f >> pages;
    return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

// Sets the child's limit (not in sanitized builds: the sanitizers reserve
// far more address space than they use, and take care of memory there).
ImportAddressSpace limit_address_space(const ImportOptions& options) {
    ImportAddressSpace space;
    space.held = mapped_bytes();
    rlimit current{};
    if (getrlimit(RLIMIT_AS, &current) == 0 && current.rlim_cur != RLIM_INFINITY)
        space.tool_limit = current.rlim_cur;
    const uint64_t wanted =
        space.held + IMPORT_STACK_BYTES + options.limits.memory_mb * IMPORT_BYTES_PER_MB;
    space.tool_limit_lower = space.tool_limit != 0 && space.tool_limit < wanted;
#if !VANTRY_IMPORT_SANITIZED
    if (!space.tool_limit_lower) {
        rlimit memory{};
        memory.rlim_cur = memory.rlim_max = rlim_t(wanted);
        setrlimit(RLIMIT_AS, &memory);
    }
    // The thread allocates from the process's one arena: an arena of its
    // own would reserve 64 MB of address space at its first allocation,
    // counted against the limit as if the importer had used it.
    mallopt(M_ARENA_MAX, 1);
#endif
    return space;
}

std::string whole_mb(uint64_t bytes) {
    return std::to_string((bytes + IMPORT_BYTES_PER_MB / 2) / IMPORT_BYTES_PER_MB) + " MB";
}

std::string memory_message(const ImportOptions& options, const ImportAddressSpace& space) {
    if (!space.tool_limit_lower)
        return "the importer needed more than the memory limit of " +
               std::to_string(options.limits.memory_mb) + " MB (--memory-limit)";
    return "the importer needed more than the " + whole_mb(space.room(options)) +
           " that the address-space limit the tool runs under (" + whole_mb(space.tool_limit) +
           ", ulimit -v) leaves it beside the tool's " + whole_mb(space.held) + " and its " +
           whole_mb(IMPORT_STACK_BYTES) + " stack";
}

// Why the importer's thread did not start (pthread_create's `code`).
std::string start_failure(int code, const ImportAddressSpace& space) {
    if (space.tool_limit_lower &&
        space.tool_limit < space.held + IMPORT_STACK_BYTES + 16 * IMPORT_BYTES_PER_MB)
        return "the address-space limit the tool runs under (" + whole_mb(space.tool_limit) +
               ", ulimit -v) has no room for the importer's " + whole_mb(IMPORT_STACK_BYTES) +
               " stack beside the tool's " + whole_mb(space.held) + "; allow at least " +
               whole_mb(space.held + IMPORT_STACK_BYTES + 64 * IMPORT_BYTES_PER_MB);
    return std::strerror(code);
}

// Runs `run` in a child process under the limits: its exit code, or a
// message and TOOL_EXIT_FAILED when a limit ends it or it dies.
int run_bounded(const std::function<int()>& run, const std::string& model_arg,
                const ImportOptions& options) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "vantry-tool: import: cannot start the importer: %s\n",
                     std::strerror(errno));
        return TOOL_EXIT_FAILED;
    }
    if (child == 0) {
        // The import ends with the tool: a tool killed while the importer
        // reads writes nothing afterwards.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(TOOL_EXIT_FAILED);
        signal(SIGALRM, SIG_DFL);
        itimerval timer{};
        const double seconds = options.limits.seconds;
        timer.it_value.tv_sec = time_t(seconds);
        timer.it_value.tv_usec = suseconds_t((seconds - std::floor(seconds)) * 1e6);
        if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) timer.it_value.tv_usec = 1;
        const ImportAddressSpace space = limit_address_space(options);
        ImportJob job{run};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, IMPORT_STACK_BYTES);
        pthread_t thread;
        setitimer(ITIMER_REAL, &timer, nullptr);
        if (const int code = pthread_create(&thread, &attr, import_thread, &job); code != 0) {
            std::fprintf(stderr, "vantry-tool: import: cannot start the importer: %s\n",
                         start_failure(code, space).c_str());
            std::fflush(stderr);
            _exit(TOOL_EXIT_FAILED);
        }
        pthread_join(thread, nullptr);
        if (job.code == IMPORT_EXIT_OUT_OF_MEMORY) {
            std::fprintf(stderr, "vantry-tool: import: %s: %s\n", model_arg.c_str(),
                         memory_message(options, space).c_str());
            job.code = TOOL_EXIT_FAILED;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(job.code);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) {
            std::fprintf(stderr, "vantry-tool: import: lost the importer: %s\n",
                         std::strerror(errno));
            return TOOL_EXIT_FAILED;
        }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    const int sig = WTERMSIG(status);
    if (sig == SIGALRM || sig == SIGXCPU) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", options.limits.seconds);
        std::fprintf(stderr,
                     "vantry-tool: import: %s: the importer took longer than the time limit of "
                     "%s s (--time-limit)\n",
                     model_arg.c_str(), limit);
    } else {
        std::fprintf(stderr,
                     "vantry-tool: import: %s: the importer crashed reading the model (%s); the "
                     "file is damaged or beyond what it can read\n",
                     model_arg.c_str(), strsignal(sig));
    }
    return TOOL_EXIT_FAILED;
}

} // namespace

int import_command(int argc, char** argv) {
    std::vector<std::string> args;
    ImportOptions options;
    std::string textures;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(IMPORT_HELP, stdout);
            return TOOL_EXIT_DONE;
        }
        if (a == "--no-default-light") {
            options.default_light = false;
            continue;
        }
        if (a.rfind("--", 0) != 0 || a.size() <= 2) {
            args.push_back(a);
            continue;
        }
        std::string key = a, value;
        bool has_value = false;
        if (const size_t eq = a.find('='); eq != std::string::npos) {
            key = a.substr(0, eq);
            value = a.substr(eq + 1);
            has_value = true;
        }
        if (key != "--casters" && key != "--textures" && key != "--time-scale" &&
            key != "--time-limit" && key != "--memory-limit" && key != "--clip")
            return usage_error("unknown option " + a);
        if (!has_value) {
            if (i + 1 >= argc) return usage_error(key + " needs a value");
            value = argv[++i];
        }
        if (value.empty()) return usage_error(key + " needs a value");
        if (key == "--casters") {
            options.casters = value;
        } else if (key == "--textures") {
            textures = value;
        } else if (key == "--time-scale") {
            char* end = nullptr;
            options.time_scale = std::strtod(value.c_str(), &end);
            if (*end || !(options.time_scale > 0) || !std::isfinite(options.time_scale))
                return usage_error("--time-scale takes a number above 0, not " + value);
        } else if (key == "--clip") {
            options.clip = value;
        } else if (key == "--time-limit") {
            char* end = nullptr;
            const double seconds = std::strtod(value.c_str(), &end);
            if (*end || !(seconds > 0) || seconds > 86400)
                return usage_error("--time-limit takes seconds above 0 up to 86400, not " + value);
            options.limits.seconds = seconds;
        } else {
            char* end = nullptr;
            const unsigned long long mb = std::strtoull(value.c_str(), &end, 10);
            if (*end || value[0] == '-' || mb < 16 || mb > (uint64_t(1) << 24))
                return usage_error("--memory-limit takes megabytes from 16 up to 16777216, not " +
                                   value);
            options.limits.memory_mb = mb;
        }
    }
    if (args.size() != 2)
        return usage_error(args.size() < 2 ? "MODEL and OUT are needed" : "too many arguments");
    const fs::path model_path = args[0], out_path = fs::absolute(args[1]);
    std::error_code ec;
    if (!fs::is_regular_file(model_path, ec)) {
        std::fprintf(stderr, "vantry-tool: import: cannot read %s: no such file\n",
                     args[0].c_str());
        return TOOL_EXIT_FAILED;
    }
    // Nothing is written (textures neither) unless the scene file can be.
    if (!fs::is_directory(out_path.parent_path(), ec)) {
        std::fprintf(stderr, "vantry-tool: import: cannot write %s: no folder %s\n",
                     args[1].c_str(), out_path.parent_path().string().c_str());
        return TOOL_EXIT_FAILED;
    }
    if (textures.empty()) {
        const fs::path folder = out_path.parent_path();
        textures =
            (folder.filename() == "data" ? folder.parent_path() / "textures" : folder / "textures")
                .string();
    }
    options.texture_folder = textures;
    if (const std::string why = tool_output_over_input(args[1], {args[0]}); !why.empty()) {
        std::fprintf(stderr, "vantry-tool: import: %s\n", why.c_str());
        return TOOL_EXIT_USAGE;
    }
    // The importer library is handed the model by its absolute path, so the
    // names it builds for the files beside it begin with the folder's.
    const fs::path model_file = fs::absolute(model_path);
    const ImportFolder folder(model_file.parent_path().string(), out_path.string());
    options.folder = &folder;

    const std::string model_arg = args[0], out_arg = args[1];
    return run_bounded(
        [&] { return import_run(model_file.string(), model_arg, out_arg, out_path, options); },
        model_arg, options);
}
