#include "own_cpu.hpp"

#include <cstdint>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The first version of the kernel's struct sched_attr, which every kernel
// that has the call accepts; few C libraries declare it.
struct scheduling {
	std::uint32_t size;
	std::uint32_t policy;
	std::uint64_t flags;
	std::int32_t nice;
	std::uint32_t priority;
	std::uint64_t runtime_ns; // for SCHED_OTHER, the time slice asked for
	std::uint64_t deadline_ns;
	std::uint64_t period_ns;
};

// The shortest slice the kernel grants: wakes preempt sooner, and the
// receiver, which runs microseconds a signal, loses nothing by it.
constexpr std::uint64_t short_slice_ns = 100'000;
constexpr std::uint64_t reset_on_fork = 0x01;

} // namespace

void ask_for_short_slice()
{
#if defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
	scheduling s{};
	if (syscall(SYS_sched_getattr, 0, &s, sizeof s, 0) != 0 || s.policy != SCHED_OTHER)
		return;
	s.size = sizeof s;
	s.flags &= reset_on_fork; // the only flag an unprivileged process may not clear
	s.runtime_ns = short_slice_ns;
	// Refused, as under a seccomp filter, it keeps the slice it has.
	syscall(SYS_sched_setattr, 0, &s, 0);
#endif
}
