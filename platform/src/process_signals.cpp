// What a process sees of its pipes: on Windows a write to a pipe whose reader has gone fails with an error
// and the writer goes on; no signal ends it. Every program linked to the platform gets the same here, so
// that a host whose standard output is closed can notice, say so and decide what to do.
#include <signal.h>

namespace {

struct CBrokenPipeIsAnError {
    CBrokenPipeIsAnError() { ::signal(SIGPIPE, SIG_IGN); }
};

const CBrokenPipeIsAnError g_brokenPipeIsAnError;

}  // namespace
