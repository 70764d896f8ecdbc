#include "placement.hpp"

namespace testing_support {

namespace {

cpu_set_t just(int cpu)
{
	cpu_set_t one;
	CPU_ZERO(&one);
	CPU_SET(cpu, &one);
	return one;
}

} // namespace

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

int usable_cpus()
{
	return static_cast<int>(allowed_cpus().size());
}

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
	if (p == placement::one_cpu && !allowed.empty())
		return cpus{allowed[0], allowed[0]};
	// With CPUs 0 to 3 allowed, the receiver gets 3 and the client 2.
	if (p == placement::two_cpus && allowed.size() >= 2)
		return cpus{allowed[0], allowed[1]};
	return std::nullopt;
}

std::optional<cpu_set_t> all_cpus_but_one()
{
	const std::vector<int> allowed = allowed_cpus();
	if (allowed.size() < 2)
		return std::nullopt;
	cpu_set_t rest;
	CPU_ZERO(&rest);
	for (std::size_t i = 1; i < allowed.size(); i++)
		CPU_SET(allowed[i], &rest);
	return rest;
}

bool put_first(pid_t pid)
{
	sched_param lowest{};
	lowest.sched_priority = 1;
	return sched_setscheduler(pid, SCHED_FIFO, &lowest) == 0;
}

bool may_put_first()
{
	const int policy = sched_getscheduler(0);
	sched_param was{};
	if (policy < 0 || sched_getparam(0, &was) != 0 || !put_first(0))
		return false;
	sched_setscheduler(0, policy, &was);
	return true;
}

void pin_to(int cpu)
{
	if (cpu >= 0)
		move_to(0, cpu);
}

bool move_to(pid_t pid, int cpu)
{
	const cpu_set_t one = just(cpu);
	return sched_setaffinity(pid, sizeof one, &one) == 0;
}

bound_to::bound_to(int cpu) : bound_to(cpu < 0 ? cpu_set_t{} : just(cpu))
{
}

bound_to::bound_to(const cpu_set_t &cpus)
{
	// An empty set, which a negative CPU becomes, leaves bound false, and so does a mask that
	// cannot be read; the destructor then restores nothing.
	if (CPU_COUNT(&cpus) == 0 || sched_getaffinity(0, sizeof saved, &saved) != 0)
		return;
	bound = sched_setaffinity(0, sizeof cpus, &cpus) == 0;
}

bound_to::~bound_to()
{
	if (bound)
		sched_setaffinity(0, sizeof saved, &saved);
}

} // namespace testing_support
