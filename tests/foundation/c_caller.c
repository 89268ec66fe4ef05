/* A C99 program using the shared library as applications do: opens device 0
 * through the fake host library found on the search path, reads its board
 * and error records, closes it. Exit status 0 only if every result matched. */
#include <stdio.h>
#include <string.h>

#include "dualcan.h"

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    BoardInfo board;
    ErrorInfo errors;

    expect(VCI_OpenDevice(4, 16, 0) == 0, "VCI_OpenDevice rejects device 16");
    expect(VCI_OpenDevice(4, 0, 0) == 1, "VCI_OpenDevice opens device 0");

    memset(&board, 0, sizeof board);
    expect(VCI_ReadBoardInfo(4, 0, &board) == 1, "VCI_ReadBoardInfo succeeds");
    expect(memcmp(board.typeText, "SIMX1", 5) == 0 && board.typeText[5] == 0, "type text from the identity");
    expect(board.channelCount == 2, "channel count from the identity");

    expect(VCI_ReadErrInfo(4, 0, 0, &errors) == 1, "VCI_ReadErrInfo succeeds while open");
    expect((errors.code & ERR_NOT_OPEN) == 0, "no ERR_NOT_OPEN while open");
    expect(VCI_GetReceiveNum(4, 0, 0) == 0, "no frames waiting");

    expect(VCI_CloseDevice(4, 0) == 1, "VCI_CloseDevice");
    expect(VCI_StartCAN(4, 0, 0) == 0, "VCI_StartCAN fails once closed");
    expect(VCI_ReadErrInfo(4, 0, 0, &errors) == 1 && (errors.code & ERR_NOT_OPEN) != 0,
           "ERR_NOT_OPEN after close");

    if (failures == 0) printf("all calls through the shared library behaved\n");
    return failures == 0 ? 0 : 1;
}
