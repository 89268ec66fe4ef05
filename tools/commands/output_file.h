// A file the tool writes, or standard output. It keeps the first failed
// write and why, so a command can stop, name the file and the reason, and
// tell a reader that went away (a closed pipe) from a failure.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace cli {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates path; false with "cannot write 'path': why".
    bool open(const std::string& path, bool binary, std::string& why);
    void useStandardOutput(bool binary);
    bool isOpen() const { return file_ != nullptr; }

    // False once any write has failed; later writes are not tried.
    bool write(const void* data, std::size_t size);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    bool flush();
    // Flushes and closes (standard output is flushed only); false on a failure.
    bool close();

    bool failed() const { return error_ != 0; }
    // The reader of a pipe went away: a failure that is not the writer's fault.
    bool readerGone() const;
    // "cannot write 'cap.pcapng': No space left on device".
    std::string failure() const;
    const std::string& name() const { return name_; }

private:
    void fail();

    std::FILE* file_ = nullptr;
    std::string name_;
    int error_ = 0;
};

}  // namespace cli
