/*
 * Runs the bulk traffic of one claimed adapter. With buffered upload on, a ring of IN transfers
 * fills a packet queue from libusb's callbacks and read takes from that queue; otherwise read,
 * like write, waits for a single tracked transfer. lock_ guards the state shared with the
 * callbacks, and changed_ wakes the waiters. Another thread must be handling libusb events, or
 * those waits do not end. A closed session cannot be used again, because closing_ is not reset.
 */
#include "device_session.h"

#include <cstdlib>
#include <cstring>

namespace ch375 {

namespace {
constexpr uint8_t INTERFACE = 0;

// A transfer reaches the event thread through the kernel, which hands its
// pointer back with the completed URB. This release/acquire pair states that
// ordering for the thread sanitizer, which cannot see the kernel's.
std::atomic<uint32_t> handoff{0};
void handOver() { handoff.fetch_add(1, std::memory_order_release); }
void takeOver() { (void)handoff.load(std::memory_order_acquire); }

// The bulk IN and OUT endpoints of interface 0, as its descriptors give them.
bool findEndpoints(libusb_device* device, unsigned char& in, unsigned char& out, uint16_t& packetIn) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0) return false;
    in = out = 0;
    if (config->bNumInterfaces > INTERFACE && config->interface[INTERFACE].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = config->interface[INTERFACE].altsetting[0];
        for (uint8_t e = 0; e < alt.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[e];
            if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
            if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
                if (in == 0) {
                    in = ep.bEndpointAddress;
                    // The low 11 bits hold the packet size; the bits above them are not part of
                    // it.
                    packetIn = static_cast<uint16_t>(ep.wMaxPacketSize & 0x7FF);
                }
            } else if (out == 0) {
                out = ep.bEndpointAddress;
            }
        }
    }
    libusb_free_config_descriptor(config);
    // A zero packet size is refused because onUpload divides by it.
    return in != 0 && out != 0 && packetIn != 0;
}
}  // namespace

// Testing and counting under one lock leaves no gap: either close() sees this user and waits for
// it, or the call sees closing_ and is refused. Declare a Use before taking lock_ in the same
// function, since its constructor and destructor both lock the mutex, which is not recursive.
DeviceSession::Use::Use(DeviceSession& s) : s_(s) {
    std::lock_guard<std::mutex> guard(s_.lock_);
    ok_ = !s_.closing_ && s_.handle_ != nullptr && !s_.gone();
    if (ok_) ++s_.users_;
}

DeviceSession::Use::~Use() {
    if (!ok_) return;
    std::lock_guard<std::mutex> guard(s_.lock_);
    --s_.users_;
    s_.changed_.notify_all();
}

DeviceSession::DeviceSession() = default;

DeviceSession::~DeviceSession() { close(); }

OpenResult DeviceSession::open(libusb_device* device) {
    if (!findEndpoints(device, endpointIn_, endpointOut_, packetIn_)) return OpenResult::Failed;
    libusb_device_handle* handle = nullptr;
    const int opened = libusb_open(device, &handle);
    if (opened == LIBUSB_ERROR_ACCESS) return OpenResult::NoAccess;
    if (opened != 0) return OpenResult::Failed;
    // A kernel driver bound to the adapter gives it up while we hold it and
    // gets it back when we release it.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    // The kernel gives an interface to one open file at a time: a second
    // process gets BUSY here.
    const int claimed = libusb_claim_interface(handle, INTERFACE);
    if (claimed != 0) {
        libusb_close(handle);
        if (claimed == LIBUSB_ERROR_BUSY) return OpenResult::Busy;
        return claimed == LIBUSB_ERROR_ACCESS ? OpenResult::NoAccess : OpenResult::Failed;
    }
    // One block holds all packets: with 64-byte packets it is 17 * 64 = 1088 bytes, and
    // readPacket_ starts at byte 1024.
    ringBuffers_ = static_cast<uint8_t*>(std::calloc(RING_TRANSFERS + 1, packetIn_));
    readPacket_ = ringBuffers_ == nullptr ? nullptr : ringBuffers_ + size_t{RING_TRANSFERS} * packetIn_;
    queue_ = new PacketQueue(QUEUE_PACKETS, packetIn_);
    bool allocated = ringBuffers_ != nullptr;
    // After one failure the remaining entries stay null, which libusb_free_transfer accepts.
    for (libusb_transfer*& t : ring_) allocated = allocated && (t = libusb_alloc_transfer(0)) != nullptr;
    readTracked_.transfer = libusb_alloc_transfer(0);
    writeTracked_.transfer = libusb_alloc_transfer(0);
    allocated = allocated && readTracked_.transfer != nullptr && writeTracked_.transfer != nullptr;
    for (bool& p : parked_) p = true;  // none submitted yet
    device_ = libusb_ref_device(device);
    // Set before the allocation check, because close() returns without cleaning up while handle_
    // is null.
    handle_ = handle;
    if (!allocated) {
        close();
        return OpenResult::Failed;
    }
    return OpenResult::Opened;
}

// Runs without lock_, which is sound only after close() has drained every user and transfer;
// closing_ turns later calls away.
void DeviceSession::releaseHandle() {
    libusb_release_interface(handle_, INTERFACE);  // fails harmlessly when the device left
    libusb_close(handle_);
    handle_ = nullptr;
    for (libusb_transfer*& t : ring_) {
        libusb_free_transfer(t);
        t = nullptr;
    }
    libusb_free_transfer(readTracked_.transfer);
    libusb_free_transfer(writeTracked_.transfer);
    readTracked_.transfer = writeTracked_.transfer = nullptr;
    std::free(ringBuffers_);
    ringBuffers_ = readPacket_ = nullptr;
    delete queue_;
    queue_ = nullptr;
    libusb_unref_device(device_);
    device_ = nullptr;
}

void DeviceSession::close() {
    {
        std::unique_lock<std::mutex> held(lock_);
        // A second close() returns at once, even while the first is still waiting.
        if (handle_ == nullptr || closing_) return;
        closing_ = true;
        // Cleared before the cancels so that returning transfers are not submitted again.
        uploading_ = false;
        for (uint32_t i = 0; i < RING_TRANSFERS; ++i) {
            if (!parked_[i]) libusb_cancel_transfer(ring_[i]);
        }
        if (readTracked_.inFlight) libusb_cancel_transfer(readTracked_.transfer);
        if (writeTracked_.inFlight) libusb_cancel_transfer(writeTracked_.transfer);
        // Every callback must have run before the transfers are freed.
        changed_.wait(held, [this] {
            // users_ counts too, because a caller in runTracked still reads its transfer after
            // inFlight turns false.
            return users_ == 0 && ringInFlight_ == 0 && !readTracked_.inFlight && !writeTracked_.inFlight;
        });
    }
    releaseHandle();
}

// Submits ring transfer i for one packet with no timeout. Its place in ringBuffers_ encodes i:
// with 64-byte packets transfer 3 gets offset 192, and onUpload finds 192 / 64 = 3 again.
void DeviceSession::submitUpload(uint32_t i) {
    libusb_transfer* t = ring_[i];
    parked_[i] = false;
    libusb_fill_bulk_transfer(t, handle_, endpointIn_, ringBuffers_ + size_t{i} * packetIn_, packetIn_, onUpload,
                              this, 0);
    handOver();
    const int r = libusb_submit_transfer(t);
    if (r == 0) {
        // Counting after the submit is early enough, since the callback cannot get past lock_
        // while the caller holds it.
        ++ringInFlight_;
        return;
    }
    parked_[i] = true;
    // After other errors the transfer just stays parked, and a later resubmitParked tries it
    // again.
    if (r == LIBUSB_ERROR_NO_DEVICE || r == LIBUSB_ERROR_IO) markGone();
}

void DeviceSession::resubmitParked() {
    if (!uploading_ || closing_ || gone()) return;
    // Room is tested again at every step because each submit raises ringInFlight_. With 2040
    // packets queued and 5 transfers in flight, three more go out, and then 2040 + 8 reaches the
    // 2048 slots.
    for (uint32_t i = 0; i < RING_TRANSFERS && queue_->roomBeyond(ringInFlight_); ++i) {
        if (parked_[i]) submitUpload(i);
    }
}

void LIBUSB_CALL DeviceSession::onUpload(libusb_transfer* t) {
    takeOver();
    auto* s = static_cast<DeviceSession*>(t->user_data);
    std::lock_guard<std::mutex> guard(s->lock_);
    // Must drop before the room test below, as this transfer no longer needs a reserved slot. At
    // 2040 queued and 8 in flight, a packet with data makes that 2041 and 7, which fills all 2048,
    // so the transfer parks.
    --s->ringInFlight_;
    const uint32_t i = static_cast<uint32_t>((t->buffer - s->ringBuffers_) / s->packetIn_);
    s->parked_[i] = true;
    switch (t->status) {
    case LIBUSB_TRANSFER_COMPLETED:
        // Room was kept for every transfer in flight, so this push succeeds.
        s->queue_->push(t->buffer, static_cast<uint32_t>(t->actual_length));
        break;
    case LIBUSB_TRANSFER_CANCELLED:
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_OVERFLOW:
        break;
    default:  // the device left, or the endpoint stalled: the link is down
        s->markGone();
        break;
    }
    if (s->uploading_ && !s->closing_ && !s->gone()) {
        if (s->queue_->roomBeyond(s->ringInFlight_)) {
            s->submitUpload(i);
        } else {
            // From here only resubmitParked, called by read and setBufferedUpload, sends this
            // transfer out again.
            s->holdBacks_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    s->changed_.notify_all();
}

void DeviceSession::stopUpload(std::unique_lock<std::mutex>& held) {
    uploading_ = false;
    for (uint32_t i = 0; i < RING_TRANSFERS; ++i) {
        if (!parked_[i]) libusb_cancel_transfer(ring_[i]);
    }
    // The wait releases lock_, which the callbacks need to bring their transfers back. The queue
    // is cleared only afterwards, because a transfer that completed before its cancel still pushes
    // its packet.
    changed_.wait(held, [this] { return ringInFlight_ == 0; });
    queue_->clear();
}

// Enabling twice discards what is queued and keeps the ring running. Disabling waits until the
// whole ring is back; when upload is already off it changes nothing, and queued packets stay.
bool DeviceSession::setBufferedUpload(bool enabled) {
    Use use(*this);
    if (!use.ok()) return false;
    std::unique_lock<std::mutex> held(lock_);
    if (!enabled) {
        if (uploading_) stopUpload(held);
        return true;
    }
    queue_->clear();
    if (!uploading_) {
        uploading_ = true;
        for (bool& p : parked_) p = true;
    }
    resubmitParked();
    return !gone();
}

bool DeviceSession::read(uint8_t* buffer, uint32_t& length) {
    Use use(*this);
    if (!use.ok()) {
        length = 0;
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Unbuffered too, a packet that did not fit an earlier read comes first.
        if (uploading_ || queue_->count() > 0) {
            length = queue_->popWhole(buffer, length);
            // Taking packets out may have made room, so parked transfers restart here.
            resubmitParked();
            return !gone();
        }
    }
    // One packet per transfer: a longer one would hold a full packet back
    // until more data came.
    uint32_t got = 0;
    // lock_ is not held here because runTracked takes it itself. Timeout 0 means waiting until a
    // packet, an abort, a close or an error ends the transfer.
    const bool ok = runTracked(readTracked_, endpointIn_, readPacket_, packetIn_, 0, got, true);
    std::lock_guard<std::mutex> guard(lock_);
    // A 64-byte packet with room for 32 goes to the queue, and this read succeeds with length 0;
    // the next read looks there before starting a transfer.
    if (ok && got <= length) {
        std::memcpy(buffer, readPacket_, got);
        length = got;
    } else {
        if (ok) queue_->push(readPacket_, got);  // kept whole for a read with room for it
        length = 0;
    }
    return ok;
}

// length goes in as the bytes to send and comes out as the bytes sent, also on failure: a timeout
// after 128 of 512 bytes returns false with length 128.
bool DeviceSession::write(const uint8_t* buffer, uint32_t& length) {
    Use use(*this);
    const uint32_t wanted = length;
    uint32_t sent = 0;
    // libusb uses one non-const buffer field for both directions and only reads from it for an OUT
    // endpoint.
    const bool ok = use.ok() && runTracked(writeTracked_, endpointOut_, const_cast<uint8_t*>(buffer), wanted,
                                           WRITE_TIMEOUT_MS, sent, false);
    length = sent;
    return ok && sent == wanted;
}

void LIBUSB_CALL DeviceSession::onTracked(libusb_transfer* t) {
    takeOver();
    auto* s = static_cast<DeviceSession*>(t->user_data);
    std::lock_guard<std::mutex> guard(s->lock_);
    Tracked& tracked = t == s->readTracked_.transfer ? s->readTracked_ : s->writeTracked_;
    // inFlight is left for runTracked to clear, so close() cannot free the transfer before the
    // waiting caller has woken.
    tracked.done = true;
    s->changed_.notify_all();
}

bool DeviceSession::runTracked(Tracked& t, unsigned char endpoint, uint8_t* buffer, uint32_t length,
                               unsigned timeoutMs, uint32_t& transferred, bool retryEmpty) {
    // Taken before lock_: a caller queueing here with lock_ held would block the callback that the
    // current owner is waiting for.
    std::lock_guard<std::mutex> one(t.serial);
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        // Checked on every pass, because the wait below releases lock_ and the session may have
        // ended meanwhile.
        if (closing_ || gone()) return false;
        libusb_fill_bulk_transfer(t.transfer, handle_, endpoint, buffer, static_cast<int>(length), onTracked, this,
                                  timeoutMs);
        t.done = false;
        handOver();
        const int r = libusb_submit_transfer(t.transfer);
        if (r != 0) {
            if (r == LIBUSB_ERROR_NO_DEVICE) markGone();
            return false;
        }
        t.inFlight = true;
        changed_.wait(held, [&t] { return t.done; });
        t.inFlight = false;
        // close() waits for inFlight to clear, which happens after the callback's own wake-up.
        changed_.notify_all();
        const libusb_transfer_status status = t.transfer->status;
        transferred = static_cast<uint32_t>(t.transfer->actual_length);
        if (status == LIBUSB_TRANSFER_COMPLETED) {
            // A zero-length packet ends a transfer but carries nothing.
            if (transferred == 0 && retryEmpty && length > 0) continue;
            return true;
        }
        if (status == LIBUSB_TRANSFER_NO_DEVICE) markGone();
        // A cancelled or timed-out transfer fails only this call; the session stays usable.
        return false;
    }
}

// Does not wait: the cancelled transfer comes back through onTracked, which wakes the caller in
// runTracked.
void DeviceSession::abortTracked(Tracked& t) {
    std::lock_guard<std::mutex> guard(lock_);
    if (t.inFlight && !t.done) libusb_cancel_transfer(t.transfer);
}

}  // namespace ch375
