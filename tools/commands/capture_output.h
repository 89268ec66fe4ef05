// The pcapng capture of dump -w: a file, or standard output for "-". The
// headers go out when it opens, the packets of each batch in one write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arguments/interface_name.h"
#include "commands/output_file.h"
#include "formats/frame.h"

namespace cli {

class CaptureOutput {
public:
    // Opens path ("-": standard output) and writes the section header and
    // one interface per channel, numbered in the order given.
    bool open(const std::string& path, const std::vector<Channel>& channels, std::string& why);
    bool isOpen() const { return file_.isOpen(); }
    bool toStandardOutput() const { return isOpen() && file_.name() == "standard output"; }

    void add(Channel channel, uint64_t timeUs, const Frame& frame);
    // Writes what was added since the last flush; false on a failed write.
    bool flush();
    bool close();
    const OutputFile& file() const { return file_; }

private:
    OutputFile file_;
    std::vector<Channel> channels_;
    std::vector<uint8_t> pending_;
};

}  // namespace cli
