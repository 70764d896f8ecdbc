// Puts the installed client side by side with the tightest sender of the
// same protocol that this machine allows, on the same receivers, as whole
// processes, in interleaved rounds.
//
//   bench [--short] [--rounds N] [--sizes N,N,...] [--placements one,two,unpinned]
//         [--no-pin] [--client PATH] [--receiver PATH] [--receivers example,minimal,sleeping]
//
//   --short             messages of 2, 100 and 1000 bytes (else 2, 1000 and 10000)
//   --rounds N          rounds of every measurement (5)
//   --sizes N,N,...     these message lengths, in bytes
//   --placements LIST   these placements only, in this order; one that
//                       needs more CPUs than it may run on ("two" on one
//                       CPU) is left out, and the output says so
//   --no-pin            the same as --placements unpinned
//   --client PATH       the client to measure (the one built beside it)
//   --receiver PATH     the receiver to measure it on besides the minimal one
//                       (the example receiver built beside it)
//   --receivers LIST    these receivers only, in this order: the example one,
//                       the minimal one that sleeps on sigwaitinfo, and the
//                       sleeping one that acknowledges from its handler
//
// It measures each placement in turn: receivers and senders all on one CPU,
// where each signal wakes its peer by a plain context switch and every
// cycle a sender spends shows in its wall time; receivers on one CPU and
// senders on another, where each signal is a wake-up across CPUs, costly
// and scattered on a virtual machine; and wherever the scheduler puts them,
// as users run it.  In each, it also reads the pause before a byte that
// each sender really takes from the times at which a minimal receiver saw
// its signals come.  The senders' peak memory it sets against that of a C
// program that does nothing.
//
// The reference sender and the minimal receiver are programs of their own
// beside it, linked as leanly as the client, so that start-up costs the same.
//
// The figures go to standard output; what it is doing, and a warning where
// other processes took a share of its CPUs while it measured, to standard
// error, so that a run whose output goes to a file is not silent.
#include "argument.hpp"
#include "clock.hpp"
#include "figures.hpp"
#include "files.hpp"
#include "lists.hpp"
#include "load.hpp"
#include "placement.hpp"
#include "process.hpp"
#include "receiver_run.hpp"
#include "tables.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;
using testing_support::allowed_cpus;
using testing_support::child;
using testing_support::file_text;
using testing_support::finish;
using testing_support::milliseconds;
using testing_support::spawn_to;
using testing_support::split_at_commas;
using testing_support::start_receiver;
using testing_support::stop_receiver;

struct settings {
	std::vector<std::size_t> lengths{2, 1000, 10000};
	int rounds = 5;
	std::vector<std::string> placements{"one", "two", "unpinned"};
	std::vector<std::string> receivers{"example", "minimal", "sleeping"};
	std::string client = CLIENT_PATH;
	std::string receiver = RECEIVER_PATH;
	std::string trivial = TRIVIAL_PATH;
	std::string reference = REFERENCE_PATH;
	std::string minimal_receiver = MINIMAL_RECEIVER_PATH;
	std::string sleeping_receiver = SLEEPING_RECEIVER_PATH;
};

[[noreturn]] void refuse()
{
	std::fprintf(stderr, "usage: bench [--short] [--rounds N] [--sizes N,N,...] "
			     "[--placements one,two,unpinned] [--no-pin] [--client PATH] [--receiver PATH] "
			     "[--receivers example,minimal,sleeping]\n");
	std::exit(2);
}

// "2,1000,10000": message lengths in bytes, each from 1 to the longest
// argument the kernel passes.
std::vector<std::size_t> sizes(const char *list)
{
	std::vector<std::size_t> lengths;
	for (char *end = nullptr;; list = end + 1) {
		const unsigned long n = std::strtoul(list, &end, 10);
		if (end == list || n == 0 || n > longest_argument())
			refuse();
		lengths.push_back(n);
		if (*end != ',')
			break;
	}
	return lengths;
}

bool is_placement(const std::string &name)
{
	return name == "one" || name == "two" || name == "unpinned";
}

settings parse(int argc, char **argv)
{
	settings s;
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		const bool valued = i + 1 < argc;
		if (a == "--short") {
			s.lengths = {2, 100, 1000};
		} else if (a == "--sizes" && valued) {
			s.lengths = sizes(argv[++i]);
		} else if (a == "--rounds" && valued) {
			s.rounds = static_cast<int>(std::max(1L, std::strtol(argv[++i], nullptr, 10)));
		} else if (a == "--placements" && valued) {
			s.placements = split_at_commas(argv[++i]);
			if (!std::all_of(s.placements.begin(), s.placements.end(), is_placement))
				refuse();
		} else if (a == "--no-pin") {
			s.placements = {"unpinned"};
		} else if (a == "--client" && valued) {
			s.client = argv[++i];
		} else if (a == "--receiver" && valued) {
			s.receiver = argv[++i];
		} else if (a == "--receivers" && valued) {
			s.receivers = split_at_commas(argv[++i]);
		} else {
			refuse();
		}
	}
	return s;
}

// A path as written from the top of the project, where it lies below it.
std::string from_project(const std::string &path)
{
	const std::string top = std::string(PROJECT_DIR) + "/";
	return path.compare(0, top.size(), top) == 0 ? path.substr(top.size()) : path;
}

// Where the receivers and the senders run; -1 lets the scheduler choose.
// `cpus` are those the placement may run on, watched for other work.
struct placement {
	std::string name;
	int receiver_cpu;
	int sender_cpu;
	std::vector<int> cpus;
};

// Nothing where this machine lets the benchmark run on too few CPUs for
// it: "two" on one CPU.
std::optional<placement> placement_of(const std::string &name)
{
	const std::vector<int> cpus = allowed_cpus();
	if (name == "one" && !cpus.empty())
		return placement{"all on CPU " + std::to_string(cpus[0]), cpus[0], cpus[0], {cpus[0]}};
	if (name == "two" && cpus.size() >= 2)
		return placement{"receivers on CPU " + std::to_string(cpus[0]) + ", senders on CPU " +
					 std::to_string(cpus[1]),
				 cpus[0],
				 cpus[1],
				 {cpus[0], cpus[1]}};
	if (name == "unpinned")
		return placement{"unpinned: the scheduler places every process", -1, -1, cpus};
	return std::nullopt;
}

constexpr int run_limit_ms = 300'000;

run measure(const std::vector<std::string> &argv, int cpu = -1)
{
	const long long started = monotonic_ns();
	child c = spawn_to(argv, -1, cpu);
	rusage usage{};
	const int status = finish(c, milliseconds{run_limit_ms}, &usage).value_or(-1);
	run r;
	r.wall_us = static_cast<double>(monotonic_ns() - started) / 1000.0;
	r.ok = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
	r.cpu_us = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
		   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
	r.peak_kib = static_cast<double>(usage.ru_maxrss);
	return r;
}

struct receiver {
	const char *name;
	child proc;
	int out;
};

// A receiver writes what it shows to a file in memory, not to a pipe that
// could fill up and stall it in the middle of a run.
receiver start_on_memory(const char *name, const std::vector<std::string> &argv, int cpu)
{
	const int shown = memfd_create("shown", MFD_CLOEXEC);
	return {name, start_receiver(argv, shown, cpu), shown};
}

// Ends the receiver; what it showed, all of it.
std::string stop(receiver &r)
{
	stop_receiver(r.proc);
	std::string shown = file_text(r.out);
	close(r.out);
	return shown;
}

std::string message_of(std::size_t length)
{
	std::string m(length, ' ');
	for (std::size_t i = 0; i < length; i++)
		m[i] = static_cast<char>('a' + i % 26);
	return m;
}

// A short message runs in a millisecond or two, where start-up dominates
// and one slow fork moves the figure; it gets more runs per round.
int pairs_per_round(std::size_t length)
{
	return static_cast<int>(std::clamp<std::size_t>(2000 / (length + 2), 1, 25));
}

// One run of the client and one of the reference on the same message, and
// one of the reference without its pause.  Who goes first alternates, so
// neither always meets a cold machine.
void measure_pair(row &r, const settings &s, const std::string &pid, int cpu, bool client_first)
{
	const std::string m = message_of(r.length);
	trial t;
	if (client_first) {
		t.client = measure({s.client, pid, m}, cpu);
		t.reference = measure({s.reference, pid, m}, cpu);
	} else {
		t.reference = measure({s.reference, pid, m}, cpu);
		t.client = measure({s.client, pid, m}, cpu);
	}
	t.no_pause = measure({s.reference, "--no-pause", pid, m}, cpu);
	for (const run *each : {&t.client, &t.reference, &t.no_pause})
		r.failures += each->ok ? 0 : 1;
	r.trials.push_back(t);
}

// Where the run is, on standard error, which is not the figures' file.
void progress(const std::string &where, const receiver &rx, std::size_t length, int round, int rounds)
{
	std::fprintf(stderr, "bench: %s, %s: %zu bytes, round %d of %d\n", where.c_str(), rx.name, length,
		     round + 1, rounds);
}

// Every length once more, with the senders on the placement's CPU; the
// most of its CPUs that others kept busy meanwhile, warned of at once.
double measure_round(std::vector<row> &rows, const settings &s, const std::string &place,
		     const placement &where, const receiver &rx, const std::vector<pid_t> &receivers,
		     int round)
{
	const std::string pid = std::to_string(rx.proc.pid);
	const load_mark before = mark_load(where.cpus, receivers);
	for (row &r : rows) {
		progress(place, rx, r.length, round, s.rounds);
		for (int k = 0; k < pairs_per_round(r.length); k++)
			measure_pair(r, s, pid, where.sender_cpu, (round + k) % 2 == 0);
	}
	const double others = others_cpus(before, mark_load(where.cpus, receivers));
	if (is_busy(others, where.cpus.size()))
		std::fprintf(stderr,
			     "bench: warning: the machine is busy: %s in round %d; figures may be inflated\n",
			     busy_note(others, where.cpus.size()).c_str(), round + 1);
	return others;
}

// Long enough a message for steady medians, short enough to take well under a second.
constexpr std::size_t paced_length = 1000;

// One run of the sender on a minimal receiver of its own that notes when
// each signal came: its first line is its process ID, a time in ns each
// line after it.
std::optional<gaps> paced(const std::string &sender, const settings &s, const placement &where)
{
	receiver rx =
		start_on_memory("minimal receiver", {s.minimal_receiver, "--times"}, where.receiver_cpu);
	const run r =
		measure({sender, std::to_string(rx.proc.pid), message_of(paced_length)}, where.sender_cpu);
	const std::string shown = stop(rx);
	const std::size_t first_line = shown.find('\n');
	if (!r.ok || first_line == std::string::npos)
		return {};
	return gaps_in(numbers(shown.c_str() + first_line));
}

// The pause of the client and of the reference in the placement; how many
// of the two runs failed.
int measure_pauses(const settings &s, const placement &where, const std::string &place)
{
	std::fprintf(stderr, "bench: %s: the pauses as a receiver sees them\n", place.c_str());
	const std::optional<gaps> client = paced(s.client, s, where);
	const std::optional<gaps> reference = paced(s.reference, s, where);
	report_pauses(where.name, client, reference);
	return (client ? 0 : 1) + (reference ? 0 : 1);
}

receiver start_named(const settings &s, const std::string &name, int cpu)
{
	if (name == "example")
		return start_on_memory("example receiver", {s.receiver}, cpu);
	if (name == "minimal")
		return start_on_memory("minimal receiver", {s.minimal_receiver}, cpu);
	if (name == "sleeping")
		return start_on_memory("sleeping receiver", {s.sleeping_receiver}, cpu);
	std::fprintf(stderr, "bench: no receiver '%s'\n", name.c_str());
	std::exit(2);
}

// The receivers, on the placement's CPU, each with every sender and
// length; their rows go to `measured`.  How many runs failed.
int benchmark_placement(const settings &s, const placement &where, const std::string &place,
			std::vector<row> &measured)
{
	std::vector<receiver> receivers;
	std::vector<pid_t> pids;
	for (const std::string &name : s.receivers) {
		receivers.push_back(start_named(s, name, where.receiver_cpu));
		pids.push_back(receivers.back().proc.pid);
	}
	int failures = 0;
	for (const receiver &rx : receivers) {
		std::vector<row> rows;
		rows.reserve(s.lengths.size());
		for (const std::size_t length : s.lengths)
			rows.push_back({length, {}, 0});
		double busiest = 0;
		for (int round = 0; round < s.rounds; round++)
			busiest = std::max(busiest, measure_round(rows, s, place, where, rx, pids, round));
		report(std::string(rx.name) + "; " + where.name, rows);
		if (is_busy(busiest, where.cpus.size()))
			std::printf("warning: the machine was busy: %s at most, in a round; figures may be "
				    "inflated\n",
				    busy_note(busiest, where.cpus.size()).c_str());
		for (const row &r : rows)
			failures += r.failures;
		measured.insert(measured.end(), rows.begin(), rows.end());
	}
	for (receiver &rx : receivers)
		stop(rx);
	return failures + measure_pauses(s, where, place);
}

// A program that does nothing maps the least a C program can: the
// yardstick for what the senders map beyond it.
summary trivial_peak(const settings &s)
{
	constexpr int runs = 25;
	std::vector<double> kib;
	kib.reserve(runs);
	for (int i = 0; i < runs; i++)
		kib.push_back(measure({s.trivial}).peak_kib);
	return summarize(kib);
}

int benchmark(const settings &s)
{
	utsname un{};
	uname(&un);
	std::printf("machine: %zu CPUs to run on, %s %s %s\n", allowed_cpus().size(), un.sysname, un.release,
		    un.machine);
	std::printf("client: %s\n", from_project(s.client).c_str());
	std::fprintf(stderr, "bench: the memory yardstick\n");
	const summary trivial = trivial_peak(s);
	std::printf("peak resident memory of a trivial C program: %.0f KiB [%.0f-%.0f]\n", trivial.median,
		    trivial.low, trivial.high);

	print_legend(from_project(s.reference), paced_length);
	int failures = 0;
	std::vector<row> measured;
	for (std::size_t i = 0; i < s.placements.size(); i++) {
		const std::string place = "placement " + std::to_string(i + 1) + " of " +
					  std::to_string(s.placements.size()) + " (" + s.placements[i] + ")";
		const std::optional<placement> where = placement_of(s.placements[i]);
		if (where)
			failures += benchmark_placement(s, *where, place, measured);
		else
			std::printf("\n%s left out: %zu CPU to run on\n", place.c_str(),
				    allowed_cpus().size());
	}
	std::printf("\n%d rounds (messages under 1000 bytes: up to 25 runs each per round)\n", s.rounds);
	report_memory(measured, trivial);
	if (failures > 0)
		std::printf("%d runs failed\n", failures);
	return failures > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
	return benchmark(parse(argc, argv));
}
