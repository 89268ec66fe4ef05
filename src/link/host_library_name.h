// File name the host library is loaded by: on Windows the chip's own host
// library of the process's bitness.
#pragma once

#if defined(_WIN64)
#define HOST_LIBRARY_NAME "CH375DLL64.DLL"
#elif defined(_WIN32)
#define HOST_LIBRARY_NAME "CH375DLL.DLL"
#else
#define HOST_LIBRARY_NAME "libch375.so"
#endif
