// The link flag's sessions: a failed read or write ends the session it
// began in, even if that session's link came up meanwhile, and never a
// later session.
#include <gtest/gtest.h>

#include "device/device_table.h"

using dualcan::LinkFlag;

namespace {

// Each row begins a session, takes a snapshot as a transfer would at its start, lets something
// happen, then reports a failure against that snapshot. The flag must drop if the snapshot's
// session is still the current one and stay up if a newer one has been raised. The second test
// covers the session numbers themselves.
TEST(LinkFlag, AFailureEndsItsOwnSessionOnly) {
    struct Case {
        const char* what;
        bool upAtSnapshot;
        void (*between)(LinkFlag&, uint32_t session);
        bool upAfter;
    } cases[] = {
        {"up throughout", true, [](LinkFlag&, uint32_t) {}, false},
        {"came up while under way", false, [](LinkFlag& f, uint32_t s) { f.raise(s); }, false},
        {"re-opened while under way", true, [](LinkFlag& f, uint32_t) { f.raise(f.beginSession()); }, true},
        {"began before an open", false, [](LinkFlag& f, uint32_t) { f.raise(f.beginSession()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkFlag flag;
        const uint32_t session = flag.beginSession();
        if (c.upAtSnapshot) {
            ASSERT_TRUE(flag.raise(session));
        }
        // Must be taken before between() runs, because it ties the failure to the first session.
        // In the third row a second session is up by the time failed() is called, so the flag
        // stays up.
        const LinkFlag::Snapshot before = flag.snapshot();
        c.between(flag, session);
        flag.failed(before);
        EXPECT_EQ(flag.load(), c.upAfter);
    }
}

TEST(LinkFlag, SessionsNeverNameNoSessionAndRaiseOnlyTheCurrentOne) {
    LinkFlag flag;
    const uint32_t first = flag.beginSession();
    const uint32_t second = flag.beginSession();
    // 0 stands for no session, so beginSession() must not return it.
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, first);
    EXPECT_FALSE(flag.raise(first));
    EXPECT_FALSE(flag.load());
    EXPECT_TRUE(flag.raise(second));
    // Ending with the outdated number must change nothing.
    flag.end(first);
    EXPECT_TRUE(flag.load());
    flag.end(second);
    EXPECT_FALSE(flag.load());
}

}  // namespace
