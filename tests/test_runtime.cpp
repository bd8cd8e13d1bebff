// The registry, the base library, the GL extension probe and paths.
#include "support.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {
int calls[32];
// The marks of the procedures in the order they ran. Only the first call_count entries belong to
// the current run, so a test sets call_count to 0 before running a list and checks it before
// reading entries. Nothing checks the bound of 64.
int call_order[64];
int call_count = 0;
// Each N makes a separate function without arguments, which is the form the registry takes. N is
// only a mark and need not be the slot: record<11> sits in slot 1 below.
template <int N> void record() { call_order[call_count++] = N; }

// The program's registrations (runtime_start makes them once per process),
// put back when a test that empties the tables ends: the engine's start
// runs the init list.
struct KeptRegistry {
    // The entries are held by value next to their slot numbers, so emptying the tables does not
    // touch them.
    std::vector<std::pair<int, SYS_TExitListEntry>> init, exit;
    // Has to be constructed before the test calls sys_registry_reset, or there is nothing left to
    // copy. Inactive slots are skipped.
    KeptRegistry() {
        for (int slot = 0; slot < SYS_SLOT_COUNT; ++slot) {
            if (sys_init_entry(slot).active) init.emplace_back(slot, sys_init_entry(slot));
            if (sys_exit_entry(slot).active) exit.emplace_back(slot, sys_exit_entry(slot));
        }
    }
    // Runs on every way out of the test, including the early return of a failed ASSERT.
    ~KeptRegistry() {
        // Without this, a procedure the test left in a slot the program does not use would survive
        // into later tests.
        sys_registry_reset();
        for (const auto& [slot, e] : init)
            SYS_AddInitProc(e.name, slot, e.proc);
        for (const auto& [slot, e] : exit)
            SYS_AddExitProc(e.name, slot, e.proc);
    }
};
} // namespace

TEST(Registry, CutsNamesOverwritesAndRunsInSlotOrder) {
    test_start_runtime();
    const KeptRegistry kept;
    sys_registry_reset();
    // The 40 characters are cut to 32, and the log further down shows the cut name as well.
    SYS_AddInitProc(std::string(40, 'n'), 5, record<5>);
    EXPECT_EQ(sys_init_entry(5).name, std::string(32, 'n'));
    SYS_AddInitProc("first", 3, record<1>);
    // Takes slot 3 from "first", whose mark 1 must then never show up in call_order.
    SYS_AddInitProc("second", 3, record<3>);
    // Added last but in the lowest slot, so it has to run first: the order comes from the slot,
    // not from the time of adding.
    SYS_AddInitProc("one", 1, record<11>);
    EXPECT_EQ(sys_init_entry(3).name, "second");

    call_count = 0;
    LogCapture log;
    SYS_RunInitList();
    ASSERT_EQ(call_count, 3);
    EXPECT_EQ(call_order[0], 11);
    EXPECT_EQ(call_order[1], 3);
    EXPECT_EQ(call_order[2], 5);
    EXPECT_EQ(log.text(), "[init] --- subsystems\n"
                          "[init] -------------------------\n[init] call : one\n"
                          "[init] -------------------------\n[init] call : second\n"
                          "[init] -------------------------\n[init] call : " + std::string(32, 'n') + "\n"
                          "[init] --- end\n");

    SYS_RemoveInitProc("second");
    EXPECT_EQ(sys_init_entry(3).active, 0);
    // Removal goes by name, and an unknown name leaves the other entries alone.
    SYS_RemoveInitProc("no such name");
    EXPECT_EQ(sys_init_entry(1).active, 1);
    (void)calls;
}

namespace {
// Leaves its mark and its own log line before reporting the failure, so the test can see that it
// ran and that its line is the last one in the log.
void failing_proc() {
    call_order[call_count++] = 99;
    log_line("the module is missing");
    SYS_InitFailed();
}
} // namespace

// A procedure that fails reports it and the list stops there, without its
// end line; whoever ran it decides what follows. The next run starts clean.
TEST(Registry, AFailingInitProcedureStopsTheList) {
    test_start_runtime();
    const KeptRegistry kept;
    sys_registry_reset();
    SYS_AddInitProc("one", 1, record<1>);
    SYS_AddInitProc("fails", 2, failing_proc);
    SYS_AddInitProc("three", 3, record<3>);
    call_count = 0;
    {
        // The inner scope ends this capture before the list is run a second time.
        LogCapture log;
        EXPECT_FALSE(SYS_RunInitList());
        EXPECT_EQ(log.text(), "[init] --- subsystems\n"
                              "[init] -------------------------\n[init] call : one\n"
                              "[init] -------------------------\n[init] call : fails\n"
                              "the module is missing\n");
    }
    // Only marks 1 and 99 are there: "three", in the slot after the failing one, was not called.
    ASSERT_EQ(call_count, 2);
    EXPECT_EQ(call_order[1], 99);
    SYS_RemoveInitProc("fails");
    call_count = 0;
    // The earlier failure is not remembered. With "fails" removed, slots 1 and 3 both run and the
    // list reports success.
    EXPECT_TRUE(SYS_RunInitList());
    EXPECT_EQ(call_count, 2);
}

TEST(Registry, ExitListRunsDescendingThenEnds) {
    test_start_runtime();
    const KeptRegistry kept;
    sys_registry_reset();
    SYS_AddExitProc("zero", 0, record<0>);
    SYS_AddExitProc("four", 4, record<4>);
    SYS_AddExitProc("two", 2, record<2>);
    call_count = 0;
    LogCapture log;
    try {
        // The list does not return to its caller. Under test the end of the process arrives as a
        // TestExit exception carrying the code, so reaching the next line is a failure.
        SYS_RunExitList(7);
        FAIL() << "the exit list returned";
    } catch (const TestExit& e) {
        EXPECT_EQ(e.code, 7);
    }
    ASSERT_EQ(call_count, 3);
    // Added as 0, 4, 2 and run as 4, 2, 0.
    EXPECT_EQ(call_order[0], 4);
    EXPECT_EQ(call_order[2], 0);
    EXPECT_EQ(log.text(), "[exit] --- subsystems\n[exit] call : four\n[exit] call : two\n"
                          "[exit] call : zero\n[exit]\n");
}

TEST(GlProbe, ExtensionStringCases) {
    test_start_runtime();
    struct Case {
        const char* ext;
        // The formats count only when the extension is named: the first case lists 0x83F0 and
        // still gets no DXTC. The number in the log line counts formats, not names; 0x83F0 and
        // 0x83F1 are both DXT1, so four formats give three names.
        std::vector<int32_t> formats;
        const char* dxt_line;
        uint8_t d1, d3, d5;
    } cases[] = {
        {"GL_ARB_texture_compression GL_ARB_multitexture", {0x83F0}, "[gl] DXTC : not available.\n", 0, 0, 0},
        {"GL_EXT_texture_compression_s3tc", {0x83F0, 0x83F3}, "[gl]   - supported DXTC modes (2): DXT1 DXT5\n", 1, 0, 1},
        {"GL_EXT_texture_compression_s3tc", {0x83F0, 0x83F1, 0x83F2, 0x83F3},
         "[gl]   - supported DXTC modes (4): DXT1 DXT3 DXT5\n", 1, 1, 1},
    };
    for (const Case& c : cases) { // each probe starts from nothing
        LogCapture log;
        gl_probe_extension_string(c.ext, c.formats);
        EXPECT_NE(log.text().find(c.dxt_line), std::string::npos) << log.text();
        EXPECT_EQ(gl_ext.dxt1, c.d1);
        EXPECT_EQ(gl_ext.dxt3, c.d3);
        EXPECT_EQ(gl_ext.dxt5, c.d5);
    }
    // A prefix of a longer listed name counts as present.
    LogCapture log;
    gl_probe_extension_string("GL_ARB_multitexture_extended GL_ARB_vertex_shader", {});
    EXPECT_EQ(gl_ext.multitexture, 1);
    EXPECT_EQ(gl_ext.vertex_shader, 1);
    // A vertex shader extension without the fragment shader one is not enough for glsl.
    EXPECT_EQ(gl_ext.glsl, 0);
    EXPECT_NE(log.text().find("[gl] - GL_ARB_multitexture : available\n"), std::string::npos);
    EXPECT_NE(log.text().find("[gl] - GL_ARB_fragment_shader : not available\n"), std::string::npos);
    // rfind with position 0 can only match at the very start, so this checks that the log begins
    // with the heading.
    EXPECT_EQ(log.text().rfind("[gl] --- check extensions:\n", 0), 0u);
}

TEST(GlBinding, RealContextResolvesEverything) {
    test_start_gl();
    EXPECT_TRUE(gl_missing_entry_points().empty());
    EXPECT_EQ(gl_ext.dxt1, 1); // llvmpipe offers S3TC
    gl.ClearColor(0.5f, 0.f, 0.f, 1.f);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    const auto px = test_read_pixels(0, 0, 1, 1);
    // 0.5 * 255 is 127.5, which may be stored as 127 or 128.
    EXPECT_NEAR(px[0], 128, 1);
    GLint stencil = 0;
    gl.GetIntegerv(GL_STENCIL_BITS, &stencil);
    EXPECT_EQ(stencil, 8);
}

TEST(BaseLibrary, LabelledBlocksAndRandom) {
    test_start_runtime();
    void* block = sys_mem_get(100, "test block");
    ASSERT_NE(block, nullptr);
    // Writes the last of the 100 bytes, to show that the block is usable to its end.
    static_cast<char*>(block)[99] = 1;
    // Takes the address of the pointer so that it can set it to null, which is what makes the
    // second call below a call on a null block.
    sys_mem_free(&block);
    EXPECT_EQ(block, nullptr);
    sys_mem_free(&block); // a null block is accepted

    sys_random_reset();
    // The two declarators are evaluated in order, so a is the first draw after the reset and b the
    // second.
    const uint32_t a = sys_random(1000), b = sys_random(1000);
    sys_random_reset();
    EXPECT_EQ(sys_random(1000), a);
    EXPECT_EQ(sys_random(1000), b);
    // A range of 0 has no value to pick from and gives 0.
    EXPECT_EQ(sys_random(0), 0u);
}

TEST(Paths, BackslashesAndCaseInsensitiveLookup) {
    const std::string dir = test_temp_folder("paths");
    test_run("mkdir -p '" + dir + "/Data/Sub' && touch '" + dir + "/Data/Sub/City.VXL'");
    // Every folder and the file differ in case from what is on disk, and the result carries the
    // spelling on disk.
    EXPECT_EQ(sys_resolve_path(dir + "\\data\\sub\\city.vxl"), dir + "/Data/Sub/City.VXL");
    EXPECT_EQ(sys_resolve_path(dir + "/Data/Sub/City.VXL"), dir + "/Data/Sub/City.VXL");
    // With no such file the path still comes back, its separators turned to slashes, instead of an
    // empty string.
    EXPECT_EQ(sys_resolve_path(dir + "\\none.vxl"), dir + "/none.vxl");

    // Names compared as the lookup resolves them.
    const struct {
        // Case and the kind of slash do not matter, but the whole name does: a name cut by one
        // letter differs, and so does an underscore in place of the slash. Two empty names are the
        // same.
        const char *a, *b;
        bool same;
    } names[] = {{"data\\Hall.VXL", "data/hall.vxl", true},
                 {"textures/a.png", "TEXTURES\\A.PNG", true},
                 {"data/hall.vxl", "data/hall.vx", false},
                 {"data/hall.vxl", "data_hall.vxl", false},
                 {"", "", true}};
    for (const auto& n : names)
        EXPECT_EQ(sys_same_path(n.a, n.b), n.same) << n.a << " vs " << n.b;
}
