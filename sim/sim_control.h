/*
 * Control of the simulated adapter library (libch375.so, or CH375DLL.DLL on
 * Windows, CH375DLL64.DLL on x64, built from sim/).
 *
 * The simulator stands in for the adapters' USB host library: it exports the
 * eleven CH375 functions the driver calls, behind which two simulated
 * adapters (device indices 0 and 1) sit on one simulated CAN bus.
 *
 * Environment, read when a process opens an adapter while it has none open:
 *   DUALCAN_SIM_BUS   names the bus (default "default"). Every process of the
 *                     same user with the same name shares one bus; tests
 *                     running in parallel each pick their own. Characters
 *                     other than letters, digits, '.', '_' and '-' become '_'.
 *                     The bus lives in /dev/shm/dualcan-sim-<uid>-<name>
 *                     (mode 0600, with lock objects <name>-adapter0,
 *                     -adapter1 and -ecus beside it); the last process to
 *                     leave the bus removes them, and one that crashed
 *                     leaves them for the next to use;
 *                     on Windows in the session's named objects
 *                     Local\dualcan-sim-<user>-<name>*, with the adapter
 *                     and ECU locks in %TEMP%\dualcan-sim-<user>-<name>-*.lock.
 *   DUALCAN_SIM_ECUS  "0" keeps this process from running the simulated ECUs
 *                     (periodic 500 kbit/s traffic on ids 0x0C8, 0x1F4 and
 *                     extended 0x18FEF100). Otherwise one process on the bus
 *                     runs them.
 */
#ifndef DUALCAN_SIM_CONTROL_H
#define DUALCAN_SIM_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Unplugs simulated adapter `index` if this process has it open: its reads
 * and writes fail from then on, and the callback registered with
 * CH375SetDeviceNotify is called with status 0, on the calling thread.
 * CH375CloseDevice then releases the adapter, and it can be opened again.
 * Does nothing for an adapter that is not open or already removed. */
void dualcanSimRemove(uint32_t index);

/* Why the last CH375OpenDevice of this process failed, in one line ("" when
 * it succeeded): "simulated adapter 1 is in use by another process", "the
 * simulator has adapters 0 and 1 only (can0 to can3)", or why the bus was
 * refused (its shared object belongs to another user, has a mode other than
 * 0600, or was laid out by another version of the simulator). The text is
 * the calling thread's copy, valid until its next call. */
const char* dualcanSimOpenFailure(void);

#ifdef __cplusplus
}
#endif

#endif
