// Progress of long sends (gen, replay), shown on a terminal only.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// "sent 1,234 of 20,000 frames  410 frames/s  3.1 s"; total 0 when it is
// not known ("sent 1,234 frames ...").
std::string formatProgress(uint64_t frames, uint64_t total, uint64_t elapsedUs);

// Rewrites one status line on standard error at most a few times a second.
// Silent when standard error is not a terminal.
class ProgressLine {
public:
    // total: the frames to send, 0 when there is no end.
    ProgressLine(bool enabled, uint64_t total);
    ~ProgressLine();
    void update(uint64_t frames);
    // Prints line on standard output, the progress line cleared first so
    // that the two never share a line of the terminal; update redraws it.
    // false once a write to standard output has failed (its reader gone).
    bool print(const std::string& line);
    // Writes the final figures and ends the line.
    void finish(uint64_t frames);

private:
    void draw(uint64_t frames, uint64_t nowUs);

    bool enabled_;
    uint64_t total_;
    bool drawn_ = false;
    uint64_t startUs_;
    uint64_t lastDrawUs_ = 0;
};

}  // namespace cli
