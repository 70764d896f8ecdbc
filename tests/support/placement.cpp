/*
 * Chooses CPUs for a placement from those the caller's affinity mask allows, and pins the calling
 * thread to one for the lifetime of a bound_to. The destructor puts back the mask saved by the
 * constructor.
 */
#include "placement.hpp"

#include <vector>

namespace testing_support {

namespace {

// Highest first: they take fewer of the machine's interrupts than CPU 0.
std::vector<int> allowed_cpus()
{
	cpu_set_t allowed;
	CPU_ZERO(&allowed);
	std::vector<int> cpus;
	if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
		return cpus;
	for (int cpu = CPU_SETSIZE - 1; cpu >= 0; cpu--)
		if (CPU_ISSET(cpu, &allowed))
			cpus.push_back(cpu);
	return cpus;
}

} // namespace

std::string name_of(placement p)
{
	switch (p) {
	case placement::one_cpu:
		return "one_cpu";
	case placement::two_cpus:
		return "two_cpus";
	case placement::unpinned:
		break;
	}
	return "unpinned";
}

std::optional<cpus> cpus_for(placement p)
{
	const std::vector<int> allowed = allowed_cpus();
	if (p == placement::unpinned)
		return cpus{};
	// With CPUs 3, 2, 1 and 0 allowed, one_cpu gives {3, 3} and two_cpus {3, 2}; too few CPUs give
	// nothing.
	if (p == placement::one_cpu && !allowed.empty())
		return cpus{allowed[0], allowed[0]};
	if (p == placement::two_cpus && allowed.size() >= 2)
		return cpus{allowed[0], allowed[1]};
	return std::nullopt;
}

bound_to::bound_to(int cpu)
{
	// A negative cpu leaves the affinity untouched, and the destructor then restores nothing.
	if (cpu < 0 || sched_getaffinity(0, sizeof saved, &saved) != 0)
		return;
	cpu_set_t one;
	CPU_ZERO(&one);
	CPU_SET(cpu, &one);
	bound = sched_setaffinity(0, sizeof one, &one) == 0;
}

bound_to::~bound_to()
{
	if (bound)
		sched_setaffinity(0, sizeof saved, &saved);
}

} // namespace testing_support
