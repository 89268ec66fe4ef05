/*
 * Keeps the unread part of a stream in buffer_ from at_ onwards and calls fill for more when a
 * reader runs short. fill moves the unread bytes to the front, so positions and views taken before
 * it, including those peek returned, no longer hold.
 */
#include "formats/byte_input.h"

#include <algorithm>
#include <cstring>

namespace cli {

namespace {
constexpr std::size_t CHUNK = 65536;
}

bool ByteInput::fill() {
    if (at_ > 0) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    // Once the end or an error is seen the stream is not read again.
    if (std::feof(in_) || std::ferror(in_)) return false;
    const std::size_t had = buffer_.size();
    buffer_.resize(had + CHUNK);
    const std::size_t got = std::fread(&buffer_[had], 1, CHUNK, in_);
    buffer_.resize(had + got);
    return got > 0;
}

std::string_view ByteInput::peek(std::size_t n) {
    while (buffer_.size() - at_ < n && fill()) {
    }
    return std::string_view(buffer_).substr(at_, std::min(n, buffer_.size() - at_));
}

std::size_t ByteInput::read(uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        if (at_ == buffer_.size() && !fill()) break;
        const std::size_t take = std::min(n - done, buffer_.size() - at_);
        std::memcpy(out + done, buffer_.data() + at_, take);
        at_ += take;
        done += take;
    }
    return done;
}

bool ByteInput::readLine(std::string& line) {
    std::size_t searched = at_;
    for (;;) {
        const std::size_t end = buffer_.find('\n', searched);
        if (end != std::string::npos) {
            line.assign(buffer_, at_, end - at_);
            at_ = end + 1;
            return true;
        }
        // With at_ 10 and 100 bytes held this is 90; fill moves the unread bytes to 0, and the
        // search goes on at 90.
        searched = buffer_.size() - at_;  // offset past what was searched, kept across the fill
        if (!fill()) break;
        searched += at_;
    }
    // A last line without '\n' is still returned, while a final '\n' adds no empty line.
    if (at_ == buffer_.size()) return false;
    line.assign(buffer_, at_, std::string::npos);
    at_ = buffer_.size();
    return true;
}

}  // namespace cli
