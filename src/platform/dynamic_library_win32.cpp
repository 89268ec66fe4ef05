/*
 * Wraps LoadLibraryA and GetProcAddress, passing the HMODULE through the portable void pointer
 * handle unchanged.
 */
#include "platform/dynamic_library.h"

#include <windows.h>

namespace dualcan {

LibraryHandle openLibrary(const char* name) { return LoadLibraryA(name); }

void* findSymbol(LibraryHandle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace dualcan
