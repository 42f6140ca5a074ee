// The instance lock is an abstract socket name, machine-wide within a network namespace. A test
// process that probes it (GetKeyStatus) moves into a namespace of its own first where the system
// allows it, so that other programs holding the lock at the same time (tests, fuzzers, a user's
// scan) cannot change its answers. Call it while the process has one thread.
#pragma once

namespace clients {
// True when the process now has a namespace of its own; false leaves it as it was.
bool EnterPrivateLockNamespace();
}  // namespace clients
