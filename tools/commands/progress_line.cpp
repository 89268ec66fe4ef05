#include <cerrno>
#include <cstdio>

#include "commands/command.h"
#include "commands/progress.h"
#include "platform/platform.h"

namespace cli {

namespace {
constexpr uint64_t REDRAW_US = 250000;
}

ProgressLine::ProgressLine(bool enabled, uint64_t total)
    : enabled_(enabled), total_(total), startUs_(monotonicUs()) {}

ProgressLine::~ProgressLine() {
    if (drawn_) std::fputc('\n', stderr);
}

void ProgressLine::update(uint64_t frames) {
    if (!enabled_) return;
    const uint64_t now = monotonicUs();
    // The first update, and the one after each print, draws at once; others wait out REDRAW_US.
    if (drawn_ && now - lastDrawUs_ < REDRAW_US) return;
    draw(frames, now);
}

bool ProgressLine::print(const std::string& line) {
    if (drawn_) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
    errno = 0;
    if (std::printf("%s\n", line.c_str()) < 0 || (enabled_ && std::fflush(stdout) != 0)) {
        noteStandardOutputError(errno);
    }
    return std::ferror(stdout) == 0;
}

void ProgressLine::finish(uint64_t frames) {
    if (!enabled_) return;
    draw(frames, monotonicUs());
    std::fputc('\n', stderr);
    drawn_ = false;
}

void ProgressLine::draw(uint64_t frames, uint64_t nowUs) {
    lastDrawUs_ = nowUs;
    drawn_ = true;
    std::fprintf(stderr, "\r%s\x1b[K", formatProgress(frames, total_, nowUs - startUs_).c_str());
    std::fflush(stderr);
}

}  // namespace cli
