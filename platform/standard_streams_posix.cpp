#include <csignal>

#include "platform/standard_streams.h"

namespace varnel {

void tolerateClosedStandardStreams() {
    // Writing to a pipe without a reader raises SIGPIPE, whose default ends the process; the
    // write then fails with EPIPE instead and the stream just stops printing.
    std::signal(SIGPIPE, SIG_IGN);
}

void restoreChildSignals() {
    std::signal(SIGPIPE, SIG_DFL);
}

}  // namespace varnel
