// Prints the error frame `dualcan dump -e` shows for each change of error
// state read from standard input, one change a line:
//   in:  code, receive and transmit errors before, then the same now (decimal)
//   out: the identifier and the eight data bytes, in hex
// so that the python-can interface's error frames can be held against the tool's.
#include <cstdio>

#include "formats/error_frame.h"

namespace {
cli::ErrorState stateOf(unsigned code, unsigned rx, unsigned tx) {
    const uint8_t detail[4] = {0, static_cast<uint8_t>(rx), static_cast<uint8_t>(tx), 0};
    return cli::errorStateOf(code, detail);
}
}  // namespace

int main() {
    unsigned v[6];
    while (std::scanf("%u %u %u %u %u %u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
        const cli::Frame f = cli::errorFrame(stateOf(v[0], v[1], v[2]), stateOf(v[3], v[4], v[5]));
        std::printf("%08X", static_cast<unsigned>(f.id));
        for (int i = 0; i < 8; ++i) std::printf(" %02X", f.data[i]);
        std::printf("\n");
    }
    return 0;
}
