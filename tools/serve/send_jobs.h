// A client's periodic sends (bcmmode "add", "update", "delete"), scheduled
// by the server: one job per identifier, as the broadcast manager keeps them.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/frame.h"

namespace cli {

struct SendJob {
    Frame frame;
    uint64_t intervalUs = 0;
    uint64_t dueUs = 0;  // monotonic
};

class SendJobs {
public:
    // Sets up (or replaces) the job of the frame's identifier; the first
    // send is due now. An interval of 0 sends the frame once.
    void add(const Frame& frame, uint64_t intervalUs, uint64_t nowUs);
    // New content for a job, its timer untouched; false when there is none.
    bool update(const Frame& frame);
    bool remove(const Frame& idOnly);

    // The frames due at nowUs, each job's next time set; jobs that fell
    // behind by more than one interval skip the missed sends.
    void takeDue(uint64_t nowUs, std::vector<Frame>& out);
    // The next due time, or UINT64_MAX with no job.
    uint64_t nextDueUs() const;
    bool empty() const { return jobs_.empty(); }

private:
    std::vector<SendJob> jobs_;
};

}  // namespace cli
