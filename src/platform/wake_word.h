// Sleeping on a 32-bit word until another thread changes it: the primitive
// under the receivers' and the worker's wake-ups.
#pragma once

#include <atomic>
#include <cstdint>

namespace dualcan {

constexpr uint32_t WAIT_FOREVER = 0xFFFFFFFFu;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the system waits on the atomic's own 32 bits");

// Sleeps while word still holds expected, at most timeoutMs milliseconds
// (WAIT_FOREVER: no limit). Returns false only when that time ran out;
// true when woken, when word no longer held expected, or spuriously, so
// the caller checks its condition again in every case.
bool waitOnWord(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeoutMs);

// Wakes every thread sleeping in waitOnWord on word. The caller changes the
// word first, so that a thread about to sleep on the old value does not.
void wakeWordWaiters(const std::atomic<uint32_t>& word);

}  // namespace dualcan
