/* SPDX-License-Identifier: MIT */
/*
 * What every adapter board is, whatever it reports about itself: the USB
 * IDs of its interface chip, its CAN controller's clock and the versions
 * its board information gives. Plain C99 constants.
 */
#ifndef DUALCAN_PROTOCOL_ADAPTER_BOARD_H
#define DUALCAN_PROTOCOL_ADAPTER_BOARD_H

/* The interface chip answers under either vendor ID, with one product ID. */
#define DUALCAN_USB_VENDOR_ID 0x4348u
#define DUALCAN_USB_VENDOR_ID_2 0x1A86u
#define DUALCAN_USB_PRODUCT_ID 0x5537u

/* The controller counts its time quanta from half its 16 MHz oscillator. */
#define DUALCAN_CAN_CLOCK_HZ 8000000u

/* Board versions as BCD-like words, major in the high byte: 2.10, 2.16. */
#define DUALCAN_HARDWARE_VERSION 0x0210u
#define DUALCAN_FIRMWARE_VERSION 0x0216u

#endif /* DUALCAN_PROTOCOL_ADAPTER_BOARD_H */
