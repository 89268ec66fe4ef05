// A stream read a chunk at a time, for the readers of logs and captures: a
// look at its first bytes without taking them, then whole lines or counts of
// bytes. It holds about one chunk however long the stream is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace cli {

class ByteInput {
public:
    explicit ByteInput(std::FILE* in) : in_(in) {}

    // Up to n of the next bytes, fewer only at the end; they stay unread.
    std::string_view peek(std::size_t n);
    // Takes up to n bytes into out; fewer only at the end.
    std::size_t read(uint8_t* out, std::size_t n);
    // Takes a line, without its '\n'; false at the end.
    bool readLine(std::string& line);
    // Whether reading failed other than by reaching the end.
    bool failed() const { return std::ferror(in_) != 0; }

private:
    // Appends a chunk of the stream to the buffer; false at its end.
    bool fill();

    std::FILE* in_;
    std::string buffer_;
    std::size_t at_ = 0;  // the first unread byte of buffer_
};

}  // namespace cli
