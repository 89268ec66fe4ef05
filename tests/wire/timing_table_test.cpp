// The timing table's lookups and the registers form of a timing value: what
// DUALCAN_CMD_SET_TIMING carries for a stored code and for a key the kernel driver
// computes, and what the simulated adapter reads back.
#include <gtest/gtest.h>

#include "protocol/adapter_board.h"
#include "protocol/timing_table.h"

namespace {

TEST(TimingTable, LooksUpKeysAndValues) {
    struct Case {
        uint32_t key;
        uint32_t row;  // DUALCAN_TIMING_NO_ROW: no row
    };
    const Case keys[] = {
        {0x0014, 0}, {0x001C, 3}, {0x011C, 5}, {0x0314, 5},  // the extra key of row 5
        {0xBFFF, 14}, {0x0005, DUALCAN_TIMING_NO_ROW}, {0x1234, DUALCAN_TIMING_NO_ROW}, {0x10014, DUALCAN_TIMING_NO_ROW},
    };
    for (const Case& c : keys) {
        const dualcan_timing_row* row = dualcan_timing_row_of_key(c.key);
        EXPECT_EQ(row ? row->row : DUALCAN_TIMING_NO_ROW, c.row) << std::hex << c.key;
    }
    const Case values[] = {
        {0x00060003, 0}, {0x001C0008, 5}, {0x001C01C1, 14}, {0x0014, DUALCAN_TIMING_NO_ROW}, {0x00ABCDEF, DUALCAN_TIMING_NO_ROW},
    };
    for (const Case& c : values) {
        const dualcan_timing_row* row = dualcan_timing_row_of_value(c.key);
        EXPECT_EQ(row ? row->row : DUALCAN_TIMING_NO_ROW, c.row) << std::hex << c.key;
    }
    for (uint32_t i = 0; i < DUALCAN_TIMING_ROWS; ++i) EXPECT_EQ(dualcan_timing_rows[i].row, i);
}

TEST(TimingTable, SendsRowsAsNumbersAndOtherCodesAsRegisters) {
    struct Case {
        const char* name;
        uint32_t sent;
        uint32_t expected;  // bytes 0-3 read from the low end: btr1, 0xC0, btr0, 0x40
    };
    const Case cases[] = {
        {"stored row", dualcan_timing_command_value(3), 3},
        {"stored key below 15 is a row number", dualcan_timing_command_value(5), 5},
        {"stored key", dualcan_timing_command_value(0x1234), 0x4012C034},
        {"stored value keeps bits 0-15", dualcan_timing_command_value(0x00ABCDEF), 0x40CDC0EF},
        {"computed key of a row", dualcan_timing_value_of_key(0x001C), 3},
        {"computed extra key", dualcan_timing_value_of_key(0x0314), 5},
        {"computed key below 15 goes as registers", dualcan_timing_value_of_key(0x0005), 0x4000C005},
    };
    for (const Case& c : cases) EXPECT_EQ(c.sent, c.expected) << c.name;
}

TEST(TimingTable, ReadsRegistersBackOnlyWithBothMarks) {
    uint16_t key = 0;
    ASSERT_TRUE(dualcan_timing_decode_registers(0x4012C034, &key));
    EXPECT_EQ(key, 0x1234);
    for (uint32_t value : {0x4012C134u, 0x4112C034u, 0x00000003u, 0x0012C034u}) {
        EXPECT_FALSE(dualcan_timing_decode_registers(value, &key)) << std::hex << value;
    }
}

TEST(TimingTable, KeysAreTheControllersRegisters) {
    // btr0: prescaler - 1 in bits 0-5, sjw - 1 in bits 6-7; btr1: tseg1 - 1
    // in bits 0-3, tseg2 - 1 in bits 4-6.
    struct Case {
        uint16_t key;
        dualcan_bit_timing timing;
        uint32_t bitRate;
    };
    const Case cases[] = {
        {0x0014, {1, 1, 5, 2}, 1000000},
        {0x031C, {4, 1, 13, 2}, 125000},
        {0x4314, {4, 2, 5, 2}, 250000},
        {0xBF7F, {64, 3, 16, 8}, 5000},
        {0x0005, {1, 1, 6, 1}, 1000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dualcan_timing_key_of(&c.timing), c.key) << std::hex << c.key;
        const dualcan_bit_timing t = dualcan_timing_of_key(c.key);
        EXPECT_EQ(t.prescaler, c.timing.prescaler) << std::hex << c.key;
        EXPECT_EQ(t.sjw, c.timing.sjw) << std::hex << c.key;
        EXPECT_EQ(t.tseg1, c.timing.tseg1) << std::hex << c.key;
        EXPECT_EQ(t.tseg2, c.timing.tseg2) << std::hex << c.key;
        EXPECT_EQ(dualcan_timing_key_bit_rate(c.key), c.bitRate) << std::hex << c.key;
    }
    // Every row's key gives its bit rate at the adapter's clock, within 2%.
    for (const dualcan_timing_row& row : dualcan_timing_rows) {
        const double rate = dualcan_timing_key_bit_rate(row.key);
        EXPECT_NEAR(rate / row.bit_rate, 1.0, 0.02) << row.row;
    }
}

}  // namespace
