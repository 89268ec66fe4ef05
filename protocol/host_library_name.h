/* File name the host library is loaded by. Plain C99. */
#ifndef DUALCAN_PROTOCOL_HOST_LIBRARY_NAME_H
#define DUALCAN_PROTOCOL_HOST_LIBRARY_NAME_H

#if defined(_WIN32)
#define HOST_LIBRARY_NAME "CH375DLL.DLL"
#else
#define HOST_LIBRARY_NAME "libch375.so"
#endif

#endif /* DUALCAN_PROTOCOL_HOST_LIBRARY_NAME_H */
