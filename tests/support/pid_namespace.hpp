#pragma once

// A PID namespace of a test's own, where pids are few and can be handed on
// at will: what a reused pid does can then be shown on purpose.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace testing_support {

// unshare(1), for the tests that make namespaces through it.
constexpr const char *unshare_path = "/usr/bin/unshare";

// Which /proc the namespace sees: one of its own, or the one around it,
// where its pids name other processes.
enum class proc_view { own, outer };

// Runs the scenario as process 1 of a new PID namespace, with a /proc of
// its own (in a mount namespace of its own) unless told to keep the outer
// one, and returns what it reported.  Everything the scenario starts dies
// with it.  Nothing if the namespace cannot be made (it takes root), or if
// the scenario did not finish within the limit.
std::optional<std::string> in_pid_namespace(const std::function<std::string()> &scenario,
					    std::chrono::milliseconds limit, proc_view proc = proc_view::own);

// The number under which /proc shows a process, from its pidfd's entry
// there; 0 if it shows none.  In a PID namespace that kept the /proc of
// the one around it, a child's own pid names another process there.
pid_t pid_in_proc(int pidfd);

// Makes the next process started in this PID namespace get the given pid,
// if it is free.  Only process 1 of a namespace of the test's own may call it.
bool hand_on_pid(pid_t pid);

} // namespace testing_support
