/* SPDX-License-Identifier: MIT */
/*
 * The host library's interface: the eleven functions every host library
 * exports (the simulated adapter, the libusb one, the test and bench doubles)
 * and the library loads by name at run time. Plain C99.
 *
 * An index selects one of 16 adapters; lengths, modes and statuses are
 * 32-bit, handles and buffers plain pointers, in 32-bit and x64 processes
 * alike (the chip's ULONG stays 32 bits on x64).
 */
#ifndef DUALCAN_PROTOCOL_HOST_LIBRARY_H
#define DUALCAN_PROTOCOL_HOST_LIBRARY_H

#include <stdint.h>

/* The file the library loads the host library from, by the platform's search:
 * on Windows the chip's own host library of the process's bitness. */
#if defined(_WIN64)
#define HOST_LIBRARY_NAME "CH375DLL64.DLL"
#elif defined(_WIN32)
#define HOST_LIBRARY_NAME "CH375DLL.DLL"
#else
#define HOST_LIBRARY_NAME "libch375.so"
#endif

/* Calling convention of the functions and of the notify routine: stdcall on
 * 32-bit Windows, the platform's own elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define HOST_CALL __stdcall
#else
#define HOST_CALL
#endif

/* Put before each function a host library defines. On Windows the functions
 * are exported under their plain names (dllexport with --kill-at, or a .def
 * file). */
#ifdef __cplusplus
#define HOST_LIBRARY_LINKAGE extern "C"
#else
#define HOST_LIBRARY_LINKAGE
#endif
#if defined(_WIN32)
#define HOST_LIBRARY_EXPORT HOST_LIBRARY_LINKAGE __declspec(dllexport)
#else
#define HOST_LIBRARY_EXPORT HOST_LIBRARY_LINKAGE __attribute__((visibility("default")))
#endif

/* What CH375OpenDevice returns on failure: all bits set. */
#define HOST_INVALID_HANDLE ((void *)~(uintptr_t)0)

#ifdef __cplusplus
extern "C" {
#endif

/* Called on device events from a thread of the host library's own; status 0
 * means the device was removed. */
typedef void(HOST_CALL *HostNotifyRoutine)(uint32_t status);

/* Handle of the opened device, HOST_INVALID_HANDLE on failure. */
void *HOST_CALL CH375OpenDevice(uint32_t index);
void HOST_CALL CH375CloseDevice(uint32_t index);
/* Buffered upload or download mode on (1) or off (0). */
int HOST_CALL CH375SetBufUpload(uint32_t index, uint32_t enable);
int HOST_CALL CH375SetBufDownload(uint32_t index, uint32_t enable);
int HOST_CALL CH375SetDeviceNotify(uint32_t index, const char *deviceId, HostNotifyRoutine notify);
/* Claims (1) or releases (0) the device for this process. */
int HOST_CALL CH375SetExclusive(uint32_t index, uint32_t exclusive);
/* Writes *ioLength bytes as one transfer; nonzero on success. */
int HOST_CALL CH375WriteData(uint32_t index, void *buffer, uint32_t *ioLength);
/* Reads up to *ioLength bytes, the count delivered back; nonzero on success. */
int HOST_CALL CH375ReadData(uint32_t index, void *buffer, uint32_t *ioLength);
/* Cancel pending transfers. */
int HOST_CALL CH375AbortWrite(uint32_t index);
int HOST_CALL CH375AbortRead(uint32_t index);
int HOST_CALL CH375AbortInter(uint32_t index);

/* The same functions as the loader holds them. */
typedef void *(HOST_CALL *CH375OpenDeviceFn)(uint32_t index);
typedef void(HOST_CALL *CH375CloseDeviceFn)(uint32_t index);
typedef int(HOST_CALL *CH375SetBufUploadFn)(uint32_t index, uint32_t enable);
typedef int(HOST_CALL *CH375SetBufDownloadFn)(uint32_t index, uint32_t enable);
typedef int(HOST_CALL *CH375SetDeviceNotifyFn)(uint32_t index, const char *deviceId, HostNotifyRoutine notify);
typedef int(HOST_CALL *CH375SetExclusiveFn)(uint32_t index, uint32_t exclusive);
typedef int(HOST_CALL *CH375WriteDataFn)(uint32_t index, void *buffer, uint32_t *ioLength);
typedef int(HOST_CALL *CH375ReadDataFn)(uint32_t index, void *buffer, uint32_t *ioLength);
typedef int(HOST_CALL *CH375AbortFn)(uint32_t index);

#ifdef __cplusplus
}
#endif

#endif /* DUALCAN_PROTOCOL_HOST_LIBRARY_H */
