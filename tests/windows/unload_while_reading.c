/* FreeLibrary of dualcan.dll while a device is open and its worker reads.
 * A library that never opened a device unloads completely. Once a worker
 * runs, FreeLibrary returns at once (no loader-lock deadlock), and the
 * library stays mapped: the worker goes on reading, the device-event
 * callback the host library holds still works, a new LoadLibrary finds the
 * same instance with the device still open, and the process exits cleanly.
 * While the slot is closed (by the removal event, then by VCI_CloseDevice)
 * its worker sleeps instead of reading; a re-open wakes it. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>

#include "protocol/host_library.h"

#define STDCALL __stdcall
typedef uint32_t(STDCALL* OpenDevice)(uint32_t, uint32_t, uint32_t);
typedef uint32_t(STDCALL* CloseDevice)(uint32_t, uint32_t);
typedef uint32_t(STDCALL* GetReceiveNum)(uint32_t, uint32_t, uint32_t);
typedef uint32_t(STDCALL* ReadErrInfo)(uint32_t, uint32_t, uint32_t, uint32_t* record);
typedef uint64_t (*ReadCount)(uint32_t index);
typedef void (*QueueUplink)(uint32_t index, const uint8_t* bytes, uint32_t length);
typedef void (*FireDeviceEvent)(uint32_t index, uint32_t status);
typedef void (*SetAnswer)(uint32_t index, uint32_t answerOnRequest, uint8_t stateByte);

static int failures;
#define CHECK(cond)                                                                          \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);        \
            ++failures;                                                                      \
        }                                                                                    \
    } while (0)

enum { DEVICE = 3 };

/* Waits up to a second for the worker to make `more` further reads. */
static int workerReads(ReadCount readCount, uint64_t more) {
    const uint64_t start = readCount(DEVICE);
    for (int i = 0; i < 1000; ++i) {
        if (readCount(DEVICE) >= start + more) return 1;
        Sleep(1);
    }
    return 0;
}

/* Reads the worker makes in ms milliseconds, once an in-flight read ended. */
static uint64_t readsWithin(ReadCount readCount, DWORD ms) {
    Sleep(10);
    const uint64_t start = readCount(DEVICE);
    Sleep(ms);
    return readCount(DEVICE) - start;
}

int main(void) {
    HMODULE unused = LoadLibraryA("dualcan.dll");
    CHECK(unused != NULL);
    CHECK(FreeLibrary(unused));
    CHECK(GetModuleHandleA("dualcan.dll") == NULL);

    HMODULE dll = LoadLibraryA("dualcan.dll");
    CHECK(dll != NULL);
    if (dll == NULL) return 1;
    OpenDevice open = (OpenDevice)(void*)GetProcAddress(dll, "VCI_OpenDevice");
    CHECK(open != NULL && open(4, DEVICE, 0) == 1);
    HMODULE fake = GetModuleHandleA(HOST_LIBRARY_NAME);
    CHECK(fake != NULL);
    if (failures != 0) return 1;
    ReadCount readCount = (ReadCount)(void*)GetProcAddress(fake, "fakeReadCount");
    QueueUplink queueUplink = (QueueUplink)(void*)GetProcAddress(fake, "fakeQueueUplink");
    FireDeviceEvent fireEvent = (FireDeviceEvent)(void*)GetProcAddress(fake, "fakeFireDeviceEvent");
    SetAnswer setAnswer = (SetAnswer)(void*)GetProcAddress(fake, "fakeSetAnswer");
    CHECK(readCount != NULL && queueUplink != NULL && fireEvent != NULL && setAnswer != NULL);
    if (failures != 0) return 1;

    /* Keep the worker busy with frames while the library is released. */
    static const uint8_t record[16] = {0x23, 0x01, 0, 0, 1, 0x42, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80, 0x80};
    for (int i = 0; i < 200; ++i) queueUplink(DEVICE, record, sizeof record);
    CHECK(workerReads(readCount, 20));

    CHECK(FreeLibrary(dll));
    CHECK(workerReads(readCount, 20));
    CHECK(GetModuleHandleA("dualcan.dll") == dll);

    HMODULE again = LoadLibraryA("dualcan.dll");
    CHECK(again == dll);
    GetReceiveNum receiveNum = (GetReceiveNum)(void*)GetProcAddress(again, "VCI_GetReceiveNum");
    CHECK(receiveNum != NULL && receiveNum(4, DEVICE, 0) > 0);
    ReadErrInfo readErr = (ReadErrInfo)(void*)GetProcAddress(again, "VCI_ReadErrInfo");
    uint32_t error[2] = {0, 0};
    CHECK(readErr != NULL && readErr(4, DEVICE, 0, error) == 1 && (error[0] & 0x400u) == 0);
    fireEvent(DEVICE, 0); /* removal: our callback closes the slot */
    CHECK(readErr != NULL && readErr(4, DEVICE, 0, error) == 1 && (error[0] & 0x400u) != 0);
    CHECK(readsWithin(readCount, 50) == 0);
    setAnswer(DEVICE, 1, 0x03); /* the adapter answers the reopen's first request */
    CHECK(open(4, DEVICE, 0) == 1);
    CHECK(workerReads(readCount, 20));
    CloseDevice close = (CloseDevice)(void*)GetProcAddress(again, "VCI_CloseDevice");
    CHECK(close != NULL && close(4, DEVICE) == 1);
    CHECK(readsWithin(readCount, 50) == 0);
    CHECK(FreeLibrary(again));

    printf("%s\n", failures == 0 ? "all checks passed" : "checks failed");
    return failures == 0 ? 0 : 1;
}
