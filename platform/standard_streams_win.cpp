#include "platform/standard_streams.h"

namespace varnel {

// A windowed program's writes to a missing console fail quietly; nothing to change.
void tolerateClosedStandardStreams() {}

void restoreChildSignals() {}

}  // namespace varnel
