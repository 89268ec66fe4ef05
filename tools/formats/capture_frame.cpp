/*
 * Converts between the tool's Frame and the 16-byte SocketCAN layout of capture packets. Encoding
 * fills a whole fixed-size buffer. Decoding first sorts out packets that are no classic frame,
 * then builds a local frame and copies it to out for records and error frames alone.
 */
#include "formats/capture_frame.h"

#include <cstring>

#include "formats/byte_fields.h"
#include "formats/error_frame.h"

namespace cli {

namespace {
constexpr std::size_t ID_AT = 0, LENGTH_AT = 4, FLAGS_AT = 5, DLC_AT = 7, DATA_AT = 8;
constexpr std::size_t HEADER_SIZE = 8;
constexpr uint32_t CAPTURE_ID_MASK = 0x1FFFFFFFu;
constexpr uint8_t CAPTURE_XL = 0x80;  // in the length byte's place: a CAN XL frame
constexpr std::size_t FD_FRAME_SIZE = 72;
}  // namespace

void encodeCaptureFrame(const Frame& frame, uint8_t out[CAPTURE_FRAME_SIZE]) {
    // Clears the flags, the reserved byte and the data beyond the payload, which nothing below
    // writes.
    std::memset(out, 0, CAPTURE_FRAME_SIZE);
    uint32_t word = frame.id & CAPTURE_ID_MASK;
    // The tool's error frames are marked extended too, but their word carries the error flag
    // without the extended one.
    if (isErrorFrame(frame)) word = CAPTURE_ERROR | (frame.id & ~ERROR_FRAME_FLAG & CAPTURE_ID_MASK);
    else if (frame.extended) word |= CAPTURE_EXTENDED;
    if (frame.remote) word |= CAPTURE_REMOTE;
    storeBe32(out + ID_AT, word);
    out[LENGTH_AT] = frame.length < MAX_DATA_LENGTH ? frame.length : MAX_DATA_LENGTH;
    // A length code of 12 is stored as length 8 with 12 here, and decoding restores it.
    if (frame.length > MAX_DATA_LENGTH && !frame.remote) out[DLC_AT] = frame.length;
    std::memcpy(out + DATA_AT, frame.data, payloadBytes(frame));
}

LogLine decodeCaptureFrame(const uint8_t* packet, std::size_t size, Frame& out) {
    if (size < HEADER_SIZE) return LogLine::Other;
    const uint8_t length = packet[LENGTH_AT];
    if (length & CAPTURE_XL) return LogLine::Other;
    // A 72-byte packet is an FD frame even when its length and flags do not show it.
    if (length > MAX_DATA_LENGTH || (packet[FLAGS_AT] & CAPTURE_FD) || size == FD_FRAME_SIZE) return LogLine::FdFrame;
    const uint32_t word = loadBe32(packet + ID_AT);
    Frame f;
    f.remote = (word & CAPTURE_REMOTE) != 0;
    f.length = length;
    if (length == MAX_DATA_LENGTH && packet[DLC_AT] > MAX_DATA_LENGTH && packet[DLC_AT] <= 15 && !f.remote) {
        f.length = packet[DLC_AT];
    }
    // Writers may leave out the data bytes beyond the length, not within it.
    if (size - HEADER_SIZE < payloadBytes(f)) return LogLine::Other;
    std::memcpy(f.data, packet + DATA_AT, payloadBytes(f));
    if (word & CAPTURE_ERROR) {
        f.extended = true;
        f.remote = false;
        f.id = ERROR_FRAME_FLAG | (word & CAPTURE_ID_MASK);
        out = f;
        return LogLine::ErrorFrame;
    }
    f.extended = (word & CAPTURE_EXTENDED) != 0;
    // A standard identifier keeps its low bits alone; stray higher bits in the word are dropped.
    f.id = word & (f.extended ? CAPTURE_ID_MASK : MAX_STANDARD_ID);
    out = f;
    return LogLine::Record;
}

}  // namespace cli
