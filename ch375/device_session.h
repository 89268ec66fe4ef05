// One opened adapter: its claimed interface, the ring of bulk IN transfers
// behind buffered upload, and the tracked transfers of unbuffered reads and
// of writes, which the abort calls cancel. Any thread may call any member;
// close() waits until no other call is inside and every transfer is back.
#pragma once

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "packet_queue.h"

namespace ch375 {

enum class OpenResult { Opened, NoAccess, Busy, Failed };

class DeviceSession {
public:
    DeviceSession();
    ~DeviceSession();  // closes what close() has not
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    OpenResult open(libusb_device* device);
    void close();

    // The session is over, because the device left the bus or an endpoint
    // stalled or babbled: every call fails from now on, except reads of the
    // records that arrived before.
    void markGone() { gone_.store(true, std::memory_order_release); }
    bool gone() const { return gone_.load(std::memory_order_acquire); }
    libusb_device* device() const { return device_; }

    bool setBufferedUpload(bool enabled);
    bool read(uint8_t* buffer, uint32_t& length);
    bool write(const uint8_t* buffer, uint32_t& length);
    void abortRead() { abortTracked(readTracked_); }
    void abortWrite() { abortTracked(writeTracked_); }

    // Times the queue was full and a transfer stayed parked (adapter held back).
    uint64_t holdBacks() const { return holdBacks_.load(std::memory_order_relaxed); }

    static constexpr uint32_t RING_TRANSFERS = 16;
    static constexpr uint32_t QUEUE_PACKETS = 2048;
    static constexpr unsigned WRITE_TIMEOUT_MS = 2000;

private:
    struct Tracked {  // one synchronous transfer at a time, cancellable
        libusb_transfer* transfer = nullptr;
        std::mutex serial;      // one caller at a time
        bool active = false;    // under lock_: a caller is inside, between transfers too
        bool aborted = false;   // under lock_: an abort came while active
        bool inFlight = false;  // under lock_
        bool done = false;      // under lock_
    };

    // One read or write call on a Tracked: an abort anywhere inside ends it.
    class TrackedCall {
    public:
        TrackedCall(DeviceSession& s, Tracked& t);
        ~TrackedCall();

    private:
        DeviceSession& s_;
        Tracked& t_;
    };

    // Keeps close() out while a call works on the handle.
    class Use {
    public:
        // overToo: also once the session is over (reads of what arrived before).
        explicit Use(DeviceSession& s, bool overToo = false);
        ~Use();
        bool ok() const { return ok_; }

    private:
        DeviceSession& s_;
        bool ok_;
    };

    static void LIBUSB_CALL onUpload(libusb_transfer* transfer);
    static void LIBUSB_CALL onTracked(libusb_transfer* transfer);
    void submitUpload(uint32_t ringIndex);  // under lock_
    void stopUpload(std::unique_lock<std::mutex>& held);
    void resubmitParked();  // under lock_
    bool runTracked(Tracked& t, unsigned char endpoint, uint8_t* buffer, uint32_t length, unsigned timeoutMs,
                    uint32_t& transferred, bool retryEmpty);  // inside a TrackedCall
    void abortTracked(Tracked& t);
    void releaseHandle();

    libusb_device* device_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    unsigned char endpointIn_ = 0;
    unsigned char endpointOut_ = 0;
    uint16_t packetIn_ = 64;
    std::atomic<bool> gone_{false};

    std::mutex lock_;
    std::condition_variable changed_;  // a transfer came back, or a call left
    bool closing_ = false;
    uint32_t users_ = 0;
    bool uploading_ = false;
    uint32_t ringInFlight_ = 0;
    libusb_transfer* ring_[RING_TRANSFERS] = {};
    bool parked_[RING_TRANSFERS] = {};
    uint8_t* ringBuffers_ = nullptr;  // one packet per ring transfer, then readPacket_
    uint8_t* readPacket_ = nullptr;   // the unbuffered read's packet
    PacketQueue* queue_ = nullptr;
    Tracked readTracked_;
    Tracked writeTracked_;
    std::atomic<uint64_t> holdBacks_{0};
};

}  // namespace ch375
