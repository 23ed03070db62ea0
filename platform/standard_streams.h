#pragma once

namespace varnel {

// Console lines go to standard output when there is one. A launcher started with its output
// closed, or piped into a program that has gone, must drop them and go on, as it does on
// Windows where a windowed program simply has none. Call once, first thing in main.
void tolerateClosedStandardStreams();

// For a child about to start another program: undoes what tolerateClosedStandardStreams
// changed, since ignored signals are inherited by the programs the launcher starts.
// Async-signal-safe.
void restoreChildSignals();

}  // namespace varnel
