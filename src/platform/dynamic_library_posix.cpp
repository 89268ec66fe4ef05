/*
 * Wraps dlopen and dlsym; RTLD_NOW makes a library with unresolved symbols fail here.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace dualcan {

LibraryHandle openLibrary(const char* name) { return dlopen(name, RTLD_NOW); }

void* findSymbol(LibraryHandle library, const char* name) { return dlsym(library, name); }

}  // namespace dualcan
