// Calling convention of the host library's functions and callback: stdcall
// on 32-bit Windows; x64 has a single convention.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define HOST_CALL __stdcall
#else
#define HOST_CALL
#endif
