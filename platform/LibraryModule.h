// The library's own file and its place in the life of the process.
#pragma once

#include <string>

namespace qbx::platform {

// Full path of the file this code was loaded from: the shared library, or
// the program that has the library's objects linked in; empty when unknown.
std::string LibraryFilePath();

// Keeps the library's code in the process until the process ends, whatever
// the client unloads. Where the system unloads a library under its loader's
// lock (Windows), the library's threads could then neither be waited for
// (they need that lock to end) nor be left running (their code would go).
// Elsewhere (dlclose), unloading stops and joins them as usual: nothing here.
void KeepLibraryLoaded();

// Called at load, before the library registers its unload: the C++
// runtime's own end-of-process work that must not meet a thread that ends
// is registered first, and so runs after the unload has stopped the
// library's threads. On Windows that is the deletion of the runtime's key
// for thread-local destructors: the thread library deletes a key under its
// key lock and then takes its thread-list lock, while an ending thread holds
// the thread-list lock and then waits for the key lock, so the two would
// wait for each other for ever. Elsewhere: nothing.
void OrderRuntimeCleanupBeforeUnload();

// True while the library is unloaded because its process ends: the system
// has stopped the process's other threads already (they may have been
// stopped holding a lock), so unload work must not wait for a thread or take
// a lock that one of them may hold.
bool ProcessEnding();

}  // namespace qbx::platform
