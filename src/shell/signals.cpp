// SIGINT and SIGTERM. The first one only records its number: the run stops
// where a quit request (Esc, the window's close) would stop it, so what it
// has written is finished and kept. A second one ends the program at once:
// the encoder it started is killed, the temporary files it names are
// removed and the signal's own action ends the process.
#include "shell/shell.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

constexpr size_t PATH_BYTES = 4096;

// The first signal's number. Two signals may reach two threads at the same
// moment: the exchange lets exactly one of them be the first.
std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "used inside a signal handler");
// What a second signal leaves behind otherwise: written only outside the
// handler, published through `child_set`.
volatile sig_atomic_t child_set = 0;
pid_t child = -1;
char leftovers[2][PATH_BYTES];

void on_signal(int number) {
    int none = 0;
    if (received.compare_exchange_strong(none, number)) return;
    if (child_set) {
        if (child > 0) kill(child, SIGKILL);
        for (const char* path : leftovers)
            if (path[0]) unlink(path);
    }
    signal(number, SIG_DFL);
    raise(number);
}

void copy_path(char* to, const std::string& from) {
    to[0] = '\0';
    if (from.size() < PATH_BYTES) std::memcpy(to, from.c_str(), from.size() + 1);
}

} // namespace

void demo_catch_signals() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // reads, writes and waits go on after the first one
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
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
