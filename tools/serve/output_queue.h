// What waits to go to one client: a bounded byte queue. A frame that finds
// it full is dropped and counted, so a client that reads slowly (or never)
// costs the server a fixed amount of memory and slows no one else; replies
// to the client's own requests always fit or the client is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

class OutputQueue {
public:
    explicit OutputQueue(std::size_t limit) : limit_(limit) {}

    // A frame or error line: false (and counted) when it does not fit.
    bool pushFrame(const std::string& line);
    // A reply: false when even that does not fit, which ends the client.
    bool pushReply(const std::string& line);

    bool empty() const { return head_ == bytes_.size(); }
    std::size_t size() const { return bytes_.size() - head_; }
    const char* data() const { return bytes_.data() + head_; }
    void consume(std::size_t n);

    uint64_t dropped() const { return dropped_; }
    // Drops not yet told to the client; takes them once the queue has
    // room again (below half full), so the report itself gets through.
    uint64_t takeUnreportedDrops();

private:
    std::size_t limit_;
    std::string bytes_;
    std::size_t head_ = 0;
    uint64_t dropped_ = 0;
    uint64_t reported_ = 0;
};

}  // namespace cli
