// The C interface of the base library module (modules/base.so), shared by
// the module and its binding.
#pragma once

#include <cstddef>

extern "C" {
using SYS_BaseInit_fn = void (*)(void* module, int argc, char** argv, void** scratch);
using SYS_BaseDone_fn = void (*)();
using SYS_DbgLog_fn = void (*)(const char* text);
using SYS_DbgPrintf_fn = void (*)(const char* format, ...);
using SYS_MemGet_fn = void* (*)(size_t size, const char* label);
using SYS_MemFree_fn = void (*)(void** block);
using SYS_PathGet_fn = const char* (*)(int kind, const char* text);
using SYS_DlOpen_fn = void* (*)(const char* name);
using SYS_DlGetProc_fn = void* (*)(void* handle, const char* name);
using SYS_DlClose_fn = void (*)(void* handle);
// Why the log file named by VANTRY_LOG could not be opened, or stopped
// taking lines; null while it takes every line (or there is none).
using SYS_LogFailure_fn = const char* (*)();
}
