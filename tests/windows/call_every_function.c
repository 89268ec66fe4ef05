/* Calls all fourteen exported functions as a C application does: through the
 * import library, and through GetProcAddress by plain name, against the fake
 * host library beside it. Checks the results; on 32-bit Windows also that
 * each export really is stdcall (it takes its arguments off the stack), on
 * x64 that each reads only the low 32 bits of a 32-bit argument's register or
 * stack slot (callers may leave anything above). Exit code 0 when every
 * check passed. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "dualcan.h"
#include "protocol/host_library.h"

static int failures;

#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

#if defined(__i386__)
/* Pushes count argument words (the last first), calls fn and stores in
 * *popped how many bytes fn took off the stack; returns fn's result. */
uint32_t callCounted(FARPROC fn, const uint32_t* args, uint32_t count, uint32_t* popped);
__asm__(
    ".text\n"
    ".globl _callCounted\n"
    "_callCounted:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 12(%ebp), %esi\n"
    "    movl 16(%ebp), %ecx\n"
    "1:  testl %ecx, %ecx\n"
    "    jz 2f\n"
    "    pushl -4(%esi,%ecx,4)\n"
    "    decl %ecx\n"
    "    jmp 1b\n"
    "2:  movl %esp, %edi\n"
    "    call *8(%ebp)\n"
    "    movl %esp, %ecx\n"
    "    subl %edi, %ecx\n"
    "    movl 20(%ebp), %edx\n"
    "    movl %ecx, (%edx)\n"
    "    leal -8(%ebp), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n");
#endif

/* The fourteen functions as pointers, from any source. */
typedef struct Api {
#define API_FIELD(name, words) VCI_##name##Fn name;
    DUALCAN_FUNCTIONS(API_FIELD)
} Api;

static void* byName(HMODULE dll, const char* name) {
    void* p = (void*)GetProcAddress(dll, name);
    if (p == NULL) {
        fprintf(stderr, "GetProcAddress(%s) failed\n", name);
        ++failures;
    }
    return p;
}

#if defined(__i386__)
static const struct {
    const char* name;
    uint32_t words; /* 32-bit arguments */
} EXPORTS[14] = {
#define EXPORT_ROW(name, words) {"VCI_" #name, words},
    DUALCAN_FUNCTIONS(EXPORT_ROW)
};

/* Every export by plain name, called with device index 16 (outside the table,
 * so it returns 0 at once) and the address of scratch memory in every later
 * argument: 0 back and all argument bytes popped. */
static void checkEachPopsItsArguments(HMODULE dll) {
    static uint8_t scratch[256];
    for (int i = 0; i < 14; ++i) {
        FARPROC fn = GetProcAddress(dll, EXPORTS[i].name);
        if (fn == NULL) {
            fprintf(stderr, "%s not exported by plain name\n", EXPORTS[i].name);
            ++failures;
            continue;
        }
        const uint32_t p = (uint32_t)(uintptr_t)scratch;
        const uint32_t args[6] = {4, 16, p, p, p, p};
        uint32_t popped = 0;
        const uint32_t result = callCounted(fn, args, EXPORTS[i].words, &popped);
        if (result != 0 || popped != 4 * EXPORTS[i].words) {
            fprintf(stderr, "%s: result %u, popped %u bytes, expected 0 and %u\n", EXPORTS[i].name,
                    result, popped, 4 * EXPORTS[i].words);
            ++failures;
        }
    }
}
#endif

#if defined(__x86_64__)
/* The exports called through pointers typed with 64-bit integers where they
 * take 32-bit ones: each such argument arrives with garbage in the upper half
 * of its register or stack slot, as some callers leave it. An export that
 * read the whole slot would see a device index far outside the table. */
static Api named64;
#define HIGH(v) (0xA5A5A5A500000000ull | (uint32_t)(v))
typedef uint64_t U;
static uint32_t wOpenDevice(uint32_t t, uint32_t d, uint32_t r) {
    return ((uint32_t(*)(U, U, U))(void*)named64.OpenDevice)(HIGH(t), HIGH(d), HIGH(r));
}
static uint32_t wCloseDevice(uint32_t t, uint32_t d) {
    return ((uint32_t(*)(U, U))(void*)named64.CloseDevice)(HIGH(t), HIGH(d));
}
static uint32_t wInitCAN(uint32_t t, uint32_t d, uint32_t c, const InitConfig* p) {
    return ((uint32_t(*)(U, U, U, const InitConfig*))(void*)named64.InitCAN)(HIGH(t), HIGH(d), HIGH(c), p);
}
static uint32_t wSetReference(uint32_t t, uint32_t d, uint32_t c, uint32_t r, void* p) {
    return ((uint32_t(*)(U, U, U, U, void*))(void*)named64.SetReference)(HIGH(t), HIGH(d), HIGH(c), HIGH(r), p);
}
static uint32_t wStartCAN(uint32_t t, uint32_t d, uint32_t c) {
    return ((uint32_t(*)(U, U, U))(void*)named64.StartCAN)(HIGH(t), HIGH(d), HIGH(c));
}
static uint32_t wResetCAN(uint32_t t, uint32_t d, uint32_t c) {
    return ((uint32_t(*)(U, U, U))(void*)named64.ResetCAN)(HIGH(t), HIGH(d), HIGH(c));
}
static uint32_t wTransmit(uint32_t t, uint32_t d, uint32_t c, const CanFrame* f, uint32_t n) {
    return ((uint32_t(*)(U, U, U, const CanFrame*, U))(void*)named64.Transmit)(HIGH(t), HIGH(d), HIGH(c), f, HIGH(n));
}
static uint32_t wReceive(uint32_t t, uint32_t d, uint32_t c, CanFrame* f, uint32_t n, int32_t w) {
    return ((uint32_t(*)(U, U, U, CanFrame*, U, U))(void*)named64.Receive)(HIGH(t), HIGH(d), HIGH(c), f, HIGH(n), HIGH(w));
}
static uint32_t wGetReceiveNum(uint32_t t, uint32_t d, uint32_t c) {
    return ((uint32_t(*)(U, U, U))(void*)named64.GetReceiveNum)(HIGH(t), HIGH(d), HIGH(c));
}
static uint32_t wClearBuffer(uint32_t t, uint32_t d, uint32_t c) {
    return ((uint32_t(*)(U, U, U))(void*)named64.ClearBuffer)(HIGH(t), HIGH(d), HIGH(c));
}
static uint32_t wReadBoardInfo(uint32_t t, uint32_t d, BoardInfo* p) {
    return ((uint32_t(*)(U, U, BoardInfo*))(void*)named64.ReadBoardInfo)(HIGH(t), HIGH(d), p);
}
static uint32_t wReadErrInfo(uint32_t t, uint32_t d, uint32_t c, ErrorInfo* p) {
    return ((uint32_t(*)(U, U, U, ErrorInfo*))(void*)named64.ReadErrInfo)(HIGH(t), HIGH(d), HIGH(c), p);
}
static uint32_t wReadCANStatus(uint32_t t, uint32_t d, uint32_t c, void* p) {
    return ((uint32_t(*)(U, U, U, void*))(void*)named64.ReadCANStatus)(HIGH(t), HIGH(d), HIGH(c), p);
}
static uint32_t wGetReference(uint32_t t, uint32_t d, uint32_t c, uint32_t r, void* p) {
    return ((uint32_t(*)(U, U, U, U, void*))(void*)named64.GetReference)(HIGH(t), HIGH(d), HIGH(c), HIGH(r), p);
}
static const Api withGarbageAbove = {wOpenDevice,   wCloseDevice,   wInitCAN,       wSetReference, wStartCAN,
                                     wResetCAN,     wTransmit,      wReceive,       wGetReceiveNum,
                                     wClearBuffer,  wReadBoardInfo, wReadErrInfo,   wReadCANStatus,
                                     wGetReference};
#endif

typedef void (*QueueUplink)(uint32_t index, const uint8_t* bytes, uint32_t length);

/* One adapter's life through the given functions, on device index d. */
static void runScenario(const Api* api, uint32_t d, QueueUplink queueUplink) {
    CHECK(api->OpenDevice(4, d, 0) == 1);

    BoardInfo info;
    memset(&info, 0, sizeof info);
    CHECK(api->ReadBoardInfo(4, d, &info) == 1);
    CHECK(memcmp(info.typeText, "SIMX1", 5) == 0);

    InitConfig config = {0, 0xFFFFFFFFu, 0, 0, 0x00, 0x1C, 0};
    CHECK(api->InitCAN(4, d, 0, &config) == 1);
    CHECK(api->StartCAN(4, d, 0) == 1);

    CanFrame out;
    memset(&out, 0, sizeof out);
    out.id = 0x321;
    out.length = 2;
    out.data[0] = 0xAB;
    out.data[1] = 0xCD;
    CHECK(api->Transmit(4, d, 0, &out, 1) == 1);

    /* A data frame the adapter saw on its first channel: id 0x123, 3 bytes. */
    const uint8_t record[16] = {0x23, 0x01, 0, 0, 3, 0x11, 0x22, 0x33, 0, 0, 0, 0, 0, 0x00, 0x80, 0x80};
    queueUplink(d, record, sizeof record);
    for (int waited = 0; waited < 1000 && api->GetReceiveNum(4, d, 0) == 0; ++waited) Sleep(1);
    CHECK(api->GetReceiveNum(4, d, 0) == 1);
    CanFrame in[4];
    memset(in, 0, sizeof in);
    CHECK(api->Receive(4, d, 0, in, 4, 0) == 1);
    CHECK(in[0].id == 0x123 && in[0].length == 3 && in[0].extended == 0 && in[0].remote == 0);
    CHECK(in[0].data[0] == 0x11 && in[0].data[1] == 0x22 && in[0].data[2] == 0x33);

    RangeFilter range = {0, 0x100, 0x1FF};
    CHECK(api->SetReference(4, d, 0, 1, &range) == 1);
    CHECK(api->SetReference(4, d, 0, 2, NULL) == 1);
    uint16_t status = 0;
    CHECK(api->GetReference(4, d, 0, 11, &status) == 1);
    CHECK(api->GetReference(4, d, 0, 12, &status) == 0);

    ErrorInfo error;
    memset(&error, 0xEE, sizeof error);
    CHECK(api->ReadErrInfo(4, d, 0, &error) == 1);
    CHECK((error.code & ERR_NOT_OPEN) == 0);
    CHECK(api->ReadCANStatus(4, d, 0, &status) == 1);
    CHECK(api->ClearBuffer(4, d, 0) == 1);
    CHECK(api->ResetCAN(4, d, 0) == 1);
    CHECK(api->CloseDevice(4, d) == 1);
    CHECK(api->ReadErrInfo(4, d, 0, &error) == 1);
    CHECK((error.code & ERR_NOT_OPEN) != 0);
    CHECK(api->ReadErrInfo(4, d, 2, &error) == 0);
}

int main(void) {
    HMODULE dll = GetModuleHandleA("dualcan.dll"); /* loaded through the import library */
    CHECK(dll != NULL);
    if (dll == NULL) return 1;

#define IMPORTED(name, words) VCI_##name,
    const Api imported = {DUALCAN_FUNCTIONS(IMPORTED)};
    Api named;
#define BY_NAME(name, words) named.name = (VCI_##name##Fn)byName(dll, "VCI_" #name);
    DUALCAN_FUNCTIONS(BY_NAME)
    CHECK(GetProcAddress(dll, "_VCI_OpenDevice@12") == NULL);
    if (failures != 0) return 1;

#if defined(__i386__)
    checkEachPopsItsArguments(dll);
#endif

    /* The same module the library loads at its first open, by the same name. */
    HMODULE fake = LoadLibraryA(HOST_LIBRARY_NAME);
    CHECK(fake != NULL);
    if (fake == NULL) return 1;
    QueueUplink queueUplink = (QueueUplink)(void*)GetProcAddress(fake, "fakeQueueUplink");
    CHECK(queueUplink != NULL);
    if (queueUplink == NULL) return 1;

    runScenario(&imported, 0, queueUplink);
    runScenario(&named, 1, queueUplink);
#if defined(__x86_64__)
    named64 = named;
    runScenario(&withGarbageAbove, 2, queueUplink);
#endif

    printf("%s\n", failures == 0 ? "all checks passed" : "checks failed");
    return failures == 0 ? 0 : 1;
}
