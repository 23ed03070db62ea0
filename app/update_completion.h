#pragma once

namespace varnel {

// The second step of the self-update (the launcher started with --update): starts the
// downloaded installer in the data directory silently and detached, and returns at once.
// An installer that does not carry a valid signature is never started.
void updateLauncher2Step();

// Deletes what a finished self-update leaves in the data directory: the installer, its
// signature and the moved old launcher, and temporary files of interrupted writes. A file that
// cannot be deleted is left for next time.
void removeTempFiles();

}  // namespace varnel
