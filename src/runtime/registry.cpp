// The init/exit registry: two tables of 32 slots. The init list runs once in
// ascending slot order and stops at a procedure that reports a failure; the
// exit list runs in descending order on the fatal paths of the module
// bindings, which the shell takes, and then the host ends the process.
#include "runtime/runtime.h"

#include <array>

namespace {

struct Registry {
    std::array<SYS_TExitListEntry, SYS_SLOT_COUNT> init_list{};
    std::array<SYS_TExitListEntry, SYS_SLOT_COUNT> exit_list{};
    bool init_cleared = false;
    bool exit_cleared = false;
    bool init_failed = false; // set by the running init procedure
};
Registry reg;

std::string cut_name(std::string_view name) {
    return std::string(name.substr(0, SYS_NAME_MAX));
}

void add_proc(std::array<SYS_TExitListEntry, SYS_SLOT_COUNT>& list, bool& cleared,
              std::string_view name, int slot, SYS_TProc proc) {
    if (!cleared) {
        list.fill(SYS_TExitListEntry{});
        cleared = true;
    }
    if (slot < 0 || slot >= SYS_SLOT_COUNT) return; // caller error: never write outside the table
    list[static_cast<size_t>(slot)] = SYS_TExitListEntry{1, cut_name(name), proc};
}

void remove_proc(std::array<SYS_TExitListEntry, SYS_SLOT_COUNT>& list, std::string_view name) {
    const std::string wanted = cut_name(name);
    for (SYS_TExitListEntry& e : list) {
        if (e.name == wanted) {
            e.active = 0;
            return;
        }
    }
}

} // namespace

void SYS_AddInitProc(std::string_view name, int slot, SYS_TProc proc) {
    add_proc(reg.init_list, reg.init_cleared, name, slot, proc);
}

void SYS_AddExitProc(std::string_view name, int slot, SYS_TProc proc) {
    add_proc(reg.exit_list, reg.exit_cleared, name, slot, proc);
}

void SYS_RemoveInitProc(std::string_view name) { remove_proc(reg.init_list, name); }
void SYS_RemoveExitProc(std::string_view name) { remove_proc(reg.exit_list, name); }

bool SYS_RunInitList() {
    log_line("[init] --- subsystems");
    reg.init_failed = false;
    for (const SYS_TExitListEntry& e : reg.init_list) {
        if (!e.active) continue;
        log_line("[init] -------------------------");
        log_line("[init] call : " + e.name);
        if (e.proc) e.proc();
        if (reg.init_failed) return false;
    }
    log_line("[init] --- end");
    return true;
}

void SYS_InitFailed() {
    reg.init_failed = true;
}

void SYS_RunExitList(uint8_t code) {
    log_line("[exit] --- subsystems");
    for (int slot = SYS_SLOT_COUNT - 1; slot >= 0; --slot) {
        const SYS_TExitListEntry& e = reg.exit_list[static_cast<size_t>(slot)];
        if (!e.active) continue;
        log_line("[exit] call : " + e.name);
        if (e.proc) e.proc();
    }
    log_line("[exit]");
    if (runtime_host().end) runtime_host().end(code);
}

const SYS_TExitListEntry& sys_init_entry(int slot) { return reg.init_list.at(static_cast<size_t>(slot)); }
const SYS_TExitListEntry& sys_exit_entry(int slot) { return reg.exit_list.at(static_cast<size_t>(slot)); }

void sys_registry_reset() { reg = Registry{}; }
