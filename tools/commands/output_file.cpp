#include "commands/output_file.h"

#include <cerrno>
#include <cstring>

#include "commands/command.h"
#include "platform/platform.h"

namespace cli {

OutputFile::~OutputFile() { close(); }

bool OutputFile::open(const std::string& path, bool binary, std::string& why) {
    name_ = "'" + path + "'";
    file_ = std::fopen(path.c_str(), binary ? "wb" : "w");
    if (file_ == nullptr) {
        why = "cannot write " + name_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void OutputFile::useStandardOutput(bool binary) {
    name_ = "standard output";
    if (binary) setBinaryOutput();
    file_ = stdout;
}

void OutputFile::fail() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
    if (file_ == stdout) noteStandardOutputError(error_);
}

bool OutputFile::write(const void* data, std::size_t size) {
    if (file_ == nullptr || failed()) return false;
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) fail();
    return !failed();
}

bool OutputFile::flush() {
    if (file_ == nullptr || failed()) return !failed();
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_)) fail();
    return !failed();
}

bool OutputFile::close() {
    if (file_ == nullptr) return !failed();
    flush();
    errno = 0;
    if (file_ != stdout && std::fclose(file_) != 0) fail();
    file_ = nullptr;
    return !failed();
}

bool OutputFile::readerGone() const { return isClosedPipeError(error_); }

std::string OutputFile::failure() const { return "cannot write " + name_ + ": " + std::strerror(error_); }

}  // namespace cli
