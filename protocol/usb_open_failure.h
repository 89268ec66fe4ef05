/*
 * The one export our libusb host library (ch375/) has beyond the eleven host
 * library functions: why its last CH375OpenDevice failed, as it found out
 * (nothing plugged in, no access to the device node, claimed by another
 * process). A client looks it up by name at run time in the loaded host
 * library; other host libraries do not have it. Plain C99.
 */
#ifndef DUALCAN_PROTOCOL_USB_OPEN_FAILURE_H
#define DUALCAN_PROTOCOL_USB_OPEN_FAILURE_H

#include <stdint.h>

/* UsbOpenFailure.reason */
#define USB_OPEN_OPENED 0u       /* the device opened (the adapter may still not answer) */
#define USB_OPEN_NO_USB 1u       /* libusb did not start */
#define USB_OPEN_NONE_PLUGGED 2u /* no matching device on any bus */
#define USB_OPEN_BEYOND 3u       /* fewer devices plugged in than the index asks for */
#define USB_OPEN_NO_ACCESS 4u    /* the device node is not open to this user */
#define USB_OPEN_BUSY 5u         /* another process has claimed the device */
#define USB_OPEN_FAILED 6u       /* libusb could not open or set up the device */

typedef struct UsbOpenFailure {
    uint32_t index;   /* the index CH375OpenDevice was called with */
    uint32_t reason;  /* USB_OPEN_ above */
    uint32_t present; /* matching devices plugged in */
    uint32_t bus;     /* the device's bus and address (node /dev/bus/usb/BBB/AAA); */
    uint32_t address; /* 0 when no device was found at the index */
} UsbOpenFailure;

#define USB_OPEN_FAILURE_SYMBOL "dualcanUsbOpenFailure"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills *out with the outcome of this process's last CH375OpenDevice and
 * returns 1; returns 0, leaving *out alone, before the first. */
typedef int (*UsbOpenFailureFn)(UsbOpenFailure *out);
int dualcanUsbOpenFailure(UsbOpenFailure *out);

#ifdef __cplusplus
}
#endif

#endif /* DUALCAN_PROTOCOL_USB_OPEN_FAILURE_H */
