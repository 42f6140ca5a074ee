// Namespaces of a test process's own (network for the instance lock, mount for a small file
// system). Call while the process has one thread.
#pragma once

namespace probes {
// Enters new namespaces of the kinds in flags (CLONE_NEW*). Without the privilege for that, a user
// namespace of our own first, mapping our own ids so that files keep their owner. False leaves the
// process as it was.
bool EnterPrivateNamespace(int flags);
}  // namespace probes
