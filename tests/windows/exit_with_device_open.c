/* Process exit with a device open: its worker reading and an application
 * thread waiting inside VCI_Receive. The system ends both threads before the
 * library's DLL_PROCESS_DETACH, which must then neither wait for them nor
 * crash: the process ends with main's exit code 0. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>

#include "protocol/host_library.h"

#define STDCALL __stdcall
typedef uint32_t(STDCALL* OpenDevice)(uint32_t, uint32_t, uint32_t);
typedef uint32_t(STDCALL* Receive)(uint32_t, uint32_t, uint32_t, void*, uint32_t, int32_t);
typedef uint64_t (*ReadCount)(uint32_t index);

enum { DEVICE = 5 };
static Receive receive;
static volatile LONG waiting;

static DWORD WINAPI waitForFrame(LPVOID unused) {
    uint8_t frames[24 * 4];
    (void)unused;
    InterlockedExchange(&waiting, 1);
    receive(4, DEVICE, 0, frames, 4, -20); /* waits until a frame or the link goes */
    return 0;
}

int main(void) {
    HMODULE dll = LoadLibraryA("dualcan.dll");
    if (dll == NULL) return 2;
    OpenDevice open = (OpenDevice)(void*)GetProcAddress(dll, "VCI_OpenDevice");
    receive = (Receive)(void*)GetProcAddress(dll, "VCI_Receive");
    if (open == NULL || receive == NULL || open(4, DEVICE, 0) != 1) return 3;
    ReadCount readCount = (ReadCount)(void*)GetProcAddress(GetModuleHandleA(HOST_LIBRARY_NAME), "fakeReadCount");
    if (readCount == NULL) return 4;

    HANDLE waiter = CreateThread(NULL, 0, waitForFrame, NULL, 0, NULL);
    if (waiter == NULL) return 5;
    const uint64_t start = readCount(DEVICE);
    for (int i = 0; i < 1000 && (readCount(DEVICE) < start + 20 || !waiting); ++i) Sleep(1);
    if (readCount(DEVICE) < start + 20 || !waiting) return 6;
    if (WaitForSingleObject(waiter, 0) != WAIT_TIMEOUT) return 7; /* still inside VCI_Receive */

    printf("exiting with device %d open\n", DEVICE);
    fflush(stdout);
    return 0;
}
