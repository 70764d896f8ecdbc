#pragma once

// Where a test's receiver and client may run: on one CPU together, on two
// CPUs of their own, or wherever the scheduler puts them; and the CPUs that
// the benchmark places its processes on.

#include <optional>
#include <sched.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

enum class placement { one_cpu, two_cpus, unpinned };

std::string name_of(placement p);

// The CPUs this process may use, from its affinity mask, which a cpuset
// narrows: not the machine's.  Highest first: they take fewer of the
// machine's interrupts than CPU 0.
std::vector<int> allowed_cpus();

// How many of them there are.
int usable_cpus();

// The CPU for each side, -1 for any this process may use; nothing if this
// machine cannot give the placement (two CPUs on a machine of one).
struct cpus {
	int receiver = -1;
	int client = -1;
};

std::optional<cpus> cpus_for(placement p);

// Every CPU this process may use but one, which is left to a receiver
// started before; nothing on a machine of one CPU.
std::optional<cpu_set_t> all_cpus_but_one();

// Puts a process under SCHED_FIFO at its lowest priority, where no
// ordinary process can keep it waiting for a CPU; it needs root or
// CAP_SYS_NICE.  The receivers run one thread, the one their process ID
// names.
bool put_first(pid_t pid);

// Whether this process may do so: tried on its own thread, whose policy is
// put back at once.
bool may_put_first();

// Binds this process to one CPU for good, or leaves it be, for -1.  Safe
// between fork and exec.
void pin_to(int cpu);

// Binds another process to one CPU for good; false if it cannot be bound.
bool move_to(pid_t pid, int cpu);

// Binds this process to one CPU (or leaves it be, for -1) for the scope's
// lifetime; children started meanwhile keep the binding.
class bound_to {
      public:
	explicit bound_to(int cpu);
	explicit bound_to(const cpu_set_t &cpus);
	bound_to(const bound_to &) = delete;
	bound_to &operator=(const bound_to &) = delete;
	~bound_to();

      private:
	cpu_set_t saved{};
	bool bound = false;
};

} // namespace testing_support
