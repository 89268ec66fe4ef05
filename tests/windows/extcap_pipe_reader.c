/* What Wireshark does with an extcap's FIFO on Windows, in small: creates
 * the named pipe \\.\pipe\NAME, says "ready" on standard output, waits for
 * the extcap to connect, and writes the pcapng stream it reads to OUT_FILE,
 * whole blocks only, until PACKETS packet blocks came; then closes the pipe.
 *
 *   extcap_pipe_reader NAME OUT_FILE PACKETS
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define ENHANCED_PACKET 6u

static uint32_t le32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: extcap_pipe_reader NAME OUT_FILE PACKETS\n");
        return 2;
    }
    char path[256];
    snprintf(path, sizeof path, "\\\\.\\pipe\\%s", argv[1]);
    const unsigned long want = strtoul(argv[3], NULL, 10);
    HANDLE pipe = CreateNamedPipeA(path, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0,
                                   65536, 0, NULL);
    if (pipe == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "CreateNamedPipe %s: error %lu\n", path, GetLastError());
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (out == NULL) {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    if (!ConnectNamedPipe(pipe, NULL) && GetLastError() != ERROR_PIPE_CONNECTED) {
        fprintf(stderr, "ConnectNamedPipe: error %lu\n", GetLastError());
        return 1;
    }
    static unsigned char buffer[1 << 20];
    size_t held = 0;
    unsigned long packets = 0;
    while (packets < want) {
        DWORD got = 0;
        if (held == sizeof buffer) break;
        if (!ReadFile(pipe, buffer + held, (DWORD)(sizeof buffer - held), &got, NULL) || got == 0) break;
        held += got;
        /* Whole blocks out; a block's length is its second word. */
        size_t at = 0;
        while (packets < want && held - at >= 12) {
            const uint32_t length = le32(buffer + at + 4);
            if (length < 12 || length % 4 != 0) {
                fprintf(stderr, "a block of length %lu\n", (unsigned long)length);
                return 1;
            }
            if (held - at < length) break;
            if (le32(buffer + at) == ENHANCED_PACKET) ++packets;
            fwrite(buffer + at, 1, length, out);
            at += length;
        }
        fflush(out);  /* the script watches the file grow */
        memmove(buffer, buffer + at, held - at);
        held -= at;
    }
    fclose(out);
    CloseHandle(pipe);
    printf("packets %lu\n", packets);
    return packets >= want ? 0 : 1;
}
