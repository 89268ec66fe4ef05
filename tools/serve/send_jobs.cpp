#include "serve/send_jobs.h"

#include <algorithm>

namespace cli {

namespace {
bool sameId(const Frame& a, const Frame& b) { return a.id == b.id && a.extended == b.extended; }
}  // namespace

void SendJobs::add(const Frame& frame, uint64_t intervalUs, uint64_t nowUs) {
    for (SendJob& j : jobs_) {
        if (!sameId(j.frame, frame)) continue;
        j = {frame, intervalUs, nowUs};
        return;
    }
    jobs_.push_back({frame, intervalUs, nowUs});
}

bool SendJobs::update(const Frame& frame) {
    for (SendJob& j : jobs_) {
        if (!sameId(j.frame, frame)) continue;
        j.frame = frame;
        return true;
    }
    return false;
}

bool SendJobs::remove(const Frame& idOnly) {
    const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const SendJob& j) { return sameId(j.frame, idOnly); });
    if (it == jobs_.end()) return false;
    jobs_.erase(it);
    return true;
}

void SendJobs::takeDue(uint64_t nowUs, std::vector<Frame>& out) {
    for (std::size_t i = 0; i < jobs_.size();) {
        SendJob& j = jobs_[i];
        if (j.dueUs > nowUs) {
            ++i;
            continue;
        }
        out.push_back(j.frame);
        if (j.intervalUs == 0) {
            jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        j.dueUs += j.intervalUs;
        if (j.dueUs <= nowUs) j.dueUs = nowUs + j.intervalUs;
        ++i;
    }
}

uint64_t SendJobs::nextDueUs() const {
    uint64_t next = UINT64_MAX;
    for (const SendJob& j : jobs_) next = std::min(next, j.dueUs);
    return next;
}

}  // namespace cli
