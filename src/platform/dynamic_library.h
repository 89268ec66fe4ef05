// Loading a shared library by name and finding its functions.
#pragma once

namespace dualcan {

using LibraryHandle = void*;

// Loads through the platform's normal search; nullptr when not found.
LibraryHandle openLibrary(const char* name);

// Address of an exported function, nullptr when missing.
void* findSymbol(LibraryHandle library, const char* name);

}  // namespace dualcan
