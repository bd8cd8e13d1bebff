// No heap allocation in the frame path: this binary replaces the global
// operator new with one that counts, on the calling thread, while a frame
// of the default demo is drawn. Every part is first played through once
// (targets, particle pools, shader variants and caches reach their steady
// size), then played again with the count on; each allocation seen then is
// reported with the functions that asked for it.
#include "support.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "runtime/tl.h"
#include "shell/shell.h"
#include "texture/texture.h"

#include <gtest/gtest.h>

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// Set while a counted frame is drawn on this thread.
thread_local bool counting = false;
size_t allocations = 0;

// The call stacks of the first allocations counted, as text (filled with
// malloc only, so that recording one does not count as another).
constexpr int KEPT_STACKS = 4;
constexpr int STACK_DEPTH = 12;
void* frames[KEPT_STACKS][STACK_DEPTH];
int depths[KEPT_STACKS];

// Records an allocation asked for while a counted frame is drawn.
void note_allocation() {
    if (counting) {
        counting = false; // backtrace may allocate on its first call
        if (allocations < KEPT_STACKS)
            depths[allocations] = backtrace(frames[allocations], STACK_DEPTH);
        ++allocations;
        counting = true;
    }
}

void* counted_new(size_t size) {
    note_allocation();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

std::string stacks_text() {
    std::string text;
    for (size_t i = 0; i < std::min<size_t>(allocations, KEPT_STACKS); ++i) {
        char** names = backtrace_symbols(frames[i], depths[i]);
        text += "allocation " + std::to_string(i + 1) + ":\n";
        for (int f = 1; names && f < depths[i]; ++f)
            text += std::string("  ") + names[f] + "\n";
        std::free(names);
    }
    return text;
}

} // namespace

void* operator new(size_t size) {
    return counted_new(size);
}
void* operator new[](size_t size) {
    return counted_new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
// The other forms (no-throw, over-aligned) are replaced too: a library that
// allocates through one of them and frees through a replaced form must find
// the same allocator on both sides (the sanitizers check that).
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
namespace {
void* counted_aligned_new(size_t size, std::align_val_t alignment) {
    const size_t align = std::max(static_cast<size_t>(alignment), sizeof(void*));
    void* p = nullptr;
    if (posix_memalign(&p, align, size ? size : 1) != 0) throw std::bad_alloc();
    note_allocation();
    return p;
}
} // namespace
void* operator new(size_t size, std::align_val_t alignment) {
    return counted_aligned_new(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return counted_aligned_new(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return counted_aligned_new(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
    return operator new(size, alignment, tag);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

constexpr int W = 256, H = 192;

void draw_frame(int project, float time) {
    gl.Viewport(0, 0, W, H);
    demo_reset_frame_state();
    demo_render_project(project, time);
    gl.Finish();
}

TEST(FrameAllocations, NoneInSteadyFramesOfEveryPart) {
    test_start_gl(W, H);
    char previous[4096];
    ASSERT_TRUE(getcwd(previous, sizeof(previous)));
    ASSERT_EQ(chdir(test_stage_folder().c_str()), 0) << test_stage_folder();
    demo_adapt_to_renderer(
        reinterpret_cast<const char*>(gl.GetString(GL_RENDERER))); // as the program starts
    ASSERT_TRUE(demo_engine_load(W, H));
    ASSERT_EQ(demo_assets.projects.size(), 6u);

    // The count sees an allocation on this thread.
    allocations = 0;
    counting = true;
    std::string* probe = new std::string(100, 'x');
    counting = false;
    delete probe;
    ASSERT_EQ(allocations, 2u); // the string record and its characters

    for (int p = 0; p < 6; ++p) {
        for (int t = 0; t <= 1000; t += 10)
            draw_frame(p, static_cast<float>(t));
        allocations = 0;
        counting = true;
        for (int t = 5; t <= 1000; t += 10)
            draw_frame(p, static_cast<float>(t));
        counting = false;
        EXPECT_EQ(allocations, 0u)
            << "part " << p + 1 << " allocated " << allocations << " times in 100 frames\n"
            << stacks_text();
    }
    ASSERT_EQ(chdir(previous), 0);
}

} // namespace
