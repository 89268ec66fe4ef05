/*
 * A complete application of libdualcan: opens adapter 0, starts both of its
 * channels at 500 kbit/s, sends three frames on channel 0 and prints what
 * channel 1, on the same bus, receives within two seconds.
 *
 * Build against an installed library:
 *     cc send_and_receive.c $(pkg-config --cflags --libs dualcan) -o send_and_receive
 * Run it on the simulated adapter instead of hardware:
 *     LD_LIBRARY_PATH=<prefix>/lib/dualcan ./send_and_receive
 * Exit status 0 when channel 1 received the three frames.
 */
#include <stdio.h>
#include <string.h>

#include <dualcan.h>

#define DEVICE_TYPE 4
#define DEVICE 0

static void print(uint32_t channel, const CanFrame* f) {
    uint32_t i;
    printf("channel %u  %0*X  [%u]", (unsigned)channel, f->extended ? 8 : 3, (unsigned)f->id, (unsigned)f->length);
    if (f->remote) {
        printf("  remote request\n");
        return;
    }
    for (i = 0; i < f->length && i < 8; ++i) printf(" %02X", f->data[i]);
    printf("\n");
}

static int startChannel(uint32_t channel) {
    /* Every frame passes (code 0, mask all ones); timing key 0x001C: 500 kbit/s. */
    InitConfig config = {0, 0xFFFFFFFFu, 0, 0, 0x00, 0x1C, 0};
    return VCI_InitCAN(DEVICE_TYPE, DEVICE, channel, &config) == 1 && VCI_StartCAN(DEVICE_TYPE, DEVICE, channel) == 1;
}

int main(void) {
    CanFrame out[3];
    CanFrame in[64];
    uint32_t received = 0;
    uint32_t i;
    int tries;

    if (VCI_OpenDevice(DEVICE_TYPE, DEVICE, 0) != 1) {
        fprintf(stderr, "adapter %d does not answer (for the simulated adapter, put <prefix>/lib/dualcan on LD_LIBRARY_PATH)\n",
                DEVICE);
        return 1;
    }
    if (!startChannel(0) || !startChannel(1)) {
        fprintf(stderr, "the channels did not start\n");
        VCI_CloseDevice(DEVICE_TYPE, DEVICE);
        return 1;
    }

    memset(out, 0, sizeof out);
    for (i = 0; i < 3; ++i) {
        out[i].id = 0x123 + i;
        out[i].length = 2;
        out[i].data[0] = 0xCA;
        out[i].data[1] = (uint8_t)i;
    }
    out[2].id = 0x18FEF100; /* a 29-bit identifier */
    out[2].extended = 1;
    if (VCI_Transmit(DEVICE_TYPE, DEVICE, 0, out, 3) != 3) fprintf(stderr, "not every frame was taken\n");

    /* Each call waits up to 100 ms for frames; 20 calls make two seconds. */
    for (tries = 0; tries < 20 && received < 3; ++tries) {
        uint32_t n = VCI_Receive(DEVICE_TYPE, DEVICE, 1, in, 64, 2000);
        for (i = 0; i < n; ++i) {
            print(1, &in[i]);
            if (in[i].data[0] == 0xCA) ++received;
        }
    }
    VCI_CloseDevice(DEVICE_TYPE, DEVICE);
    printf("%u of 3 frames received\n", (unsigned)received);
    return received == 3 ? 0 : 1;
}
