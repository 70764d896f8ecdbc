#include "load.hpp"

#include "clock.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace bench {

namespace {

// CPU time, in us, of a process that is still running, from /proc: the
// receivers are reaped only at the end, so rusage cannot tell it sooner.
double running_cpu_us(pid_t pid)
{
	const std::string path = "/proc/" + std::to_string(pid) + "/stat";
	std::FILE *f = std::fopen(path.c_str(), "r");
	if (f == nullptr)
		return 0;
	char text[1024] = {};
	const std::size_t got = std::fread(text, 1, sizeof text - 1, f);
	std::fclose(f);
	text[got] = '\0';
	// The name, in parentheses, may hold blanks; after it come the state,
	// a letter, and the numbers, of which utime and stime are the 11th and 12th.
	const char *after = std::strrchr(text, ')');
	if (after == nullptr || std::strlen(after) < 3)
		return 0;
	const std::vector<unsigned long long> n = numbers(after + 3);
	if (n.size() < 12)
		return 0;
	return static_cast<double>(n[10] + n[11]) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Time, in us, that the given CPUs spent on any work (idle and iowait
// aside; time the hypervisor stole counts as work); -1 where /proc/stat
// cannot tell.
double busy_us(const std::vector<int> &cpus)
{
	std::FILE *f = std::fopen("/proc/stat", "r");
	if (f == nullptr)
		return -1;
	unsigned long long ticks = 0;
	char text[512];
	while (std::fgets(text, sizeof text, f) != nullptr) {
		if (std::strncmp(text, "cpu", 3) != 0 ||
		    std::isdigit(static_cast<unsigned char>(text[3])) == 0)
			continue;
		// cpuN user nice system idle iowait irq softirq steal ...
		const std::vector<unsigned long long> n = numbers(text + 3);
		if (n.size() < 9 || std::find(cpus.begin(), cpus.end(), static_cast<int>(n[0])) == cpus.end())
			continue;
		ticks += n[1] + n[2] + n[3] + n[6] + n[7] + n[8];
	}
	std::fclose(f);
	return static_cast<double>(ticks) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double rusage_us(int who)
{
	rusage u{};
	getrusage(who, &u);
	return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
	       static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

/* Other work that takes more than this share of the CPUs measured on
 * inflates the figures, and is said to.  Well above the rounding of
 * /proc/stat's ticks over a round of a few seconds. */
constexpr double busy_share = 0.25;

} // namespace

std::vector<unsigned long long> numbers(const char *text)
{
	std::vector<unsigned long long> out;
	for (char *end = nullptr;; text = end) {
		const unsigned long long n = std::strtoull(text, &end, 10);
		if (end == text)
			return out;
		out.push_back(n);
	}
}

load_mark mark_load(const std::vector<int> &cpus, const std::vector<pid_t> &receivers)
{
	double ours = rusage_us(RUSAGE_SELF) + rusage_us(RUSAGE_CHILDREN);
	for (const pid_t pid : receivers)
		ours += running_cpu_us(pid);
	return {monotonic_ns(), busy_us(cpus), ours};
}

double others_cpus(const load_mark &from, const load_mark &to)
{
	const double wall_us = static_cast<double>(to.at_ns - from.at_ns) / 1000.0;
	if (from.busy_us < 0 || to.busy_us < 0 || wall_us <= 0)
		return 0;
	const double others_us = (to.busy_us - from.busy_us) - (to.ours_us - from.ours_us);
	return std::max(0.0, others_us / wall_us);
}

bool is_busy(double others, std::size_t cpus)
{
	return others > busy_share * static_cast<double>(cpus);
}

std::string busy_note(double others, std::size_t cpus)
{
	char text[96];
	std::snprintf(text, sizeof text, "other processes used %.1f CPU of the %zu this placement runs on",
		      others, cpus);
	return text;
}

} // namespace bench
