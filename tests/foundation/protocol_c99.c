/* The protocol headers as strict C99, as a C caller or the kernel driver
 * includes them: self-contained, the loader's function types matching the
 * prototypes, and the tables and sizes as the formats need them. */
#include "protocol/byte_order.h"
#include "protocol/host_library.h"
#include "protocol/stamp_extend.h"
#include "protocol/timing_table.h"
#include "protocol/wire_format.h"

#define CHECK(cond, name) typedef char check_##name[(cond) ? 1 : -1]

CHECK(DUALCAN_MAX_PACKET_SIZE == 53 && DUALCAN_COMMAND_PACKET_SIZE == 14 && DUALCAN_UPLINK_MAX_RECORDS == 256, packet_sizes);

#define COUNT_ROW(row, key, value, rate, capacity) +1
CHECK((0 DUALCAN_TIMING_TABLE(COUNT_ROW)) == DUALCAN_TIMING_ROWS, one_entry_per_row);
#define CAPACITY_IS_RATE_BY_125(row, key, value, rate, capacity) &&(rate) == 125u * (capacity)
CHECK(1 DUALCAN_TIMING_TABLE(CAPACITY_IS_RATE_BY_125), capacity_is_rate_by_125);

/* A mismatch between a prototype and the loader's type fails to compile. */
const CH375OpenDeviceFn protocol_c99_open = CH375OpenDevice;
const CH375CloseDeviceFn protocol_c99_close = CH375CloseDevice;
const CH375SetBufUploadFn protocol_c99_upload = CH375SetBufUpload;
const CH375SetBufDownloadFn protocol_c99_download = CH375SetBufDownload;
const CH375SetDeviceNotifyFn protocol_c99_notify = CH375SetDeviceNotify;
const CH375SetExclusiveFn protocol_c99_exclusive = CH375SetExclusive;
const CH375WriteDataFn protocol_c99_write = CH375WriteData;
const CH375ReadDataFn protocol_c99_read = CH375ReadData;
const CH375AbortFn protocol_c99_abort[] = {CH375AbortWrite, CH375AbortRead, CH375AbortInter};

uint32_t protocol_c99_round_trip(uint32_t v);
uint32_t protocol_c99_round_trip(uint32_t v)
{
    uint8_t bytes[4];
    dualcan_store_le32(bytes, v);
    dualcan_store_le16(bytes, dualcan_load_le16(bytes));
    return dualcan_load_le32(bytes);
}
