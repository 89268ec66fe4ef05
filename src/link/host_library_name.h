// File name the host library is loaded by.
#pragma once

#if defined(_WIN32)
#define HOST_LIBRARY_NAME "CH375DLL.DLL"
#else
#define HOST_LIBRARY_NAME "libch375.so"
#endif
