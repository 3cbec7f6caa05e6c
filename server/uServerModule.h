// Process-wide state of the server module: the DLL's own handle and file, and the count
// of everything a client may still hold, which decides whether the DLL may unload.
#pragma once

#include <windows.h>

#include <string>

namespace quillet::server {

// The module this code is linked into (Quillet.dll, or a test program that links the
// server objects directly).
HMODULE ModuleHandle() noexcept;
// Full (long) path of that module's file.
std::wstring ModuleFilePath();

// Every object of this module that a client can hold (server objects, collections,
// items, enumerators, results, errors, connection points and their enumerators) counts
// itself from construction to destruction, and so does every LockServer lock: the DLL
// must never be unloaded while any of them lives. Interlocked; any thread.
void ModuleLock() noexcept;
void ModuleUnlock() noexcept;
LONG ModuleLockCount() noexcept;

// RAII member for objects: counts the object for exactly its lifetime.
class TModuleLock {
public:
    TModuleLock() noexcept { ModuleLock(); }
    ~TModuleLock() { ModuleUnlock(); }
    TModuleLock(const TModuleLock&) noexcept { ModuleLock(); }
    TModuleLock& operator=(const TModuleLock&) noexcept { return *this; }
};

}  // namespace quillet::server
