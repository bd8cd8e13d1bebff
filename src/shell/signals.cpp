// SIGINT, SIGTERM and SIGHUP. The first one only records its number: the
// run stops where a quit request (Esc, the window's close) would stop it,
// so what it has written is finished and kept. A second one ends the
// program at once: the encoder it started is killed, the temporary files it
// names are removed and the signal's own action ends the process.
//
// The ends nobody asked for take the same clean-up. Memory that runs out
// where the program allocates (operator new, in our code or in a library
// such as the GL driver's compiler) ends the run with a message and exit
// code 1. A fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) is said in one
// line and then ends the process by its signal as it would have, so a core
// dump and the signal's exit status stay for whoever looks into it: the
// program cannot tell a fault of its own from a driver that failed for
// want of memory, and going on after either is not safe. Under an address
// space limit (ulimit -v) the line says that memory most likely ran out.
//
// Everything here that runs in a handler only reads what was prepared
// outside it and calls functions that are safe there (kill, unlink, write).
#include "shell/shell.h"

#include "runtime/runtime.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr size_t PATH_BYTES = 4096;
constexpr size_t MESSAGE_BYTES = 320;
constexpr int FAULTS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// The first signal's number. Two signals may reach two threads at the same
// moment: the exchange lets exactly one of them be the first.
std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "used inside a signal handler");
// What an end at once leaves behind otherwise: written only outside the
// handlers, published through `child_set`.
volatile sig_atomic_t child_set = 0;
pid_t child = -1;
char leftovers[2][PATH_BYTES];

// The lines said when memory runs out and for each fault, made when the
// handlers are installed.
char out_of_memory_line[MESSAGE_BYTES];
char fault_lines[NSIG][MESSAGE_BYTES];
// Room for the fault handler when the main thread's stack is what ran out.
alignas(16) char fault_stack[64 * 1024];

void say(const char* line) {
    for (size_t left = std::strlen(line); left > 0;) {
        const ssize_t n = write(STDERR_FILENO, line, left);
        if (n <= 0) return;
        line += n;
        left -= static_cast<size_t>(n);
    }
}

void on_signal(int number) {
    int none = 0;
    if (received.compare_exchange_strong(none, number)) return;
    demo_remove_leftovers();
    signal(number, SIG_DFL);
    raise(number);
}

void on_fault(int number) {
    demo_remove_leftovers();
    say(fault_lines[number]);
    signal(number, SIG_DFL);
    raise(number); // taken once this handler returns
}

[[noreturn]] void on_out_of_memory() {
    demo_remove_leftovers();
    say(out_of_memory_line);
    _exit(1); // other threads may hold locks an orderly exit would wait for
}

void copy_path(char* to, const std::string& from) {
    to[0] = '\0';
    if (from.size() < PATH_BYTES) std::memcpy(to, from.c_str(), from.size() + 1);
}

// ", the address space being limited to N MB (ulimit -v)", or "" without a
// limit.
std::string address_space_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    return " (the address space is limited to " + std::to_string(limit.rlim_cur >> 20) +
           " MB: ulimit -v)";
}

} // namespace

void demo_catch_signals() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // reads, writes and waits go on after the first one
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
}

void demo_catch_failures() {
    const std::string limit = address_space_limit();
    std::snprintf(out_of_memory_line, sizeof(out_of_memory_line), "vantry: out of memory%s\n",
                  limit.c_str());
    std::set_new_handler(on_out_of_memory);

    stack_t alternate{};
    alternate.ss_sp = fault_stack;
    alternate.ss_size = sizeof(fault_stack);
    sigaltstack(&alternate, nullptr);
    for (const int number : FAULTS) {
        std::snprintf(fault_lines[number], sizeof(fault_lines[number]),
                      "vantry: ended by signal %d (%s), a fault in the program or in a library it "
                      "runs such as the GL driver%s\n",
                      number, strsignal(number),
                      limit.empty()
                          ? ""
                          : (limit + "; a driver fails this way when memory runs out").c_str());
        struct sigaction old {};
        sigaction(number, nullptr, &old);
        if (old.sa_handler != SIG_DFL) continue; // a sanitizer's or a debugger's own handler stays
        struct sigaction action {};
        action.sa_handler = on_fault;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_ONSTACK | SA_RESETHAND;
        sigaction(number, &action, nullptr);
    }
}

int demo_interrupted() {
    return received.load();
}

const char* demo_signal_name(int number) {
    switch (number) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

void demo_signal_leftovers(int pid, const std::string& temporary, const std::string& other) {
    child_set = 0;
    child = pid;
    copy_path(leftovers[0], temporary);
    copy_path(leftovers[1], other);
    child_set = pid > 0 || !temporary.empty() || !other.empty();
}

void demo_remove_leftovers() {
    if (child_set) {
        if (child > 0) kill(child, SIGKILL);
        for (const char* path : leftovers)
            if (path[0]) unlink(path);
    }
    sys_remove_held_temporaries();
}
