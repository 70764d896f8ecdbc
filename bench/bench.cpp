// Puts the client side by side with the tightest sender of the same
// protocol that this machine allows, on the same receivers, as whole
// processes, in interleaved rounds.
//
//   bench [--short] [--rounds N] [--sizes N,N,...] [--placements one,two,unpinned]
//         [--client PATH] [--receiver PATH]
//
// It measures each placement in turn: receivers and senders all on one CPU,
// where each signal wakes its peer by a plain context switch and every
// cycle a sender spends shows in its wall time; receivers on one CPU and
// senders on another, where each signal is a wake-up across CPUs, costly
// and scattered on a virtual machine; and wherever the scheduler puts them,
// as users run it.
//
// The reference sender and the minimal receiver are programs of their own
// beside it, linked as leanly as the client, so that start-up costs the same.
//
// The figures go to standard output; what it is doing, and a warning where
// other processes took a share of its CPUs while it measured, to standard
// error, so that a run whose output goes to a file is not silent.
#include "clock.hpp"
#include "placement.hpp"
#include "process.hpp"
#include "protocol.hpp"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::allowed_cpus;
using testing_support::child;
using testing_support::finish;
using testing_support::milliseconds;
using testing_support::spawn_to;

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

placement placement_of(const std::string &name)
{
	const std::vector<int> cpus = allowed_cpus();
	if (name == "one" && !cpus.empty())
		return {"all on CPU " + std::to_string(cpus[0]), cpus[0], cpus[0], {cpus[0]}};
	if (name == "two" && cpus.size() >= 2)
		return {"receivers on CPU " + std::to_string(cpus[0]) + ", senders on CPU " + std::to_string(cpus[1]),
			cpus[0], cpus[1], {cpus[0], cpus[1]}};
	if (name == "unpinned")
		return {"unpinned: the scheduler places every process", -1, -1, cpus};
	std::fprintf(stderr, "bench: no placement '%s' on this machine\n", name.c_str());
	std::exit(2);
}

struct run {
	bool ok = false;
	double wall_us = 0;
	double cpu_us = 0;
	double peak_kib = 0;
};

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
receiver start_receiver(const char *name, const std::vector<std::string> &argv, int cpu)
{
	const int shown = memfd_create("shown", MFD_CLOEXEC);
	receiver r{name, spawn_to(argv, shown, cpu), shown};
	// Its first line is its process ID: wait until it is there.
	const long long deadline = monotonic_ns() + 5'000'000'000LL;
	char line[32] = {};
	while (monotonic_ns() < deadline && pread(shown, line, sizeof line - 1, 0) <= 0)
		usleep(1000);
	return r;
}

// The numbers of a line of /proc, in order, up to the first word that is not one.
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
		if (std::strncmp(text, "cpu", 3) != 0 || std::isdigit(static_cast<unsigned char>(text[3])) == 0)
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

// What the placement's CPUs had done at one moment, and how much of it was ours.
struct load_mark {
	long long at_ns;
	double busy_us;
	double ours_us;
};

load_mark mark_load(const placement &where, const std::vector<pid_t> &receivers)
{
	double ours = rusage_us(RUSAGE_SELF) + rusage_us(RUSAGE_CHILDREN);
	for (const pid_t pid : receivers)
		ours += running_cpu_us(pid);
	return {monotonic_ns(), busy_us(where.cpus), ours};
}

// How many of the placement's CPUs other processes kept busy between two
// marks, on average; 0 where that cannot be told.
double others_cpus(const load_mark &from, const load_mark &to)
{
	const double wall_us = static_cast<double>(to.at_ns - from.at_ns) / 1000.0;
	if (from.busy_us < 0 || to.busy_us < 0 || wall_us <= 0)
		return 0;
	const double others_us = (to.busy_us - from.busy_us) - (to.ours_us - from.ours_us);
	return std::max(0.0, others_us / wall_us);
}

/* Other work that takes more than this share of the CPUs measured on
 * inflates the figures, and is said to.  Well above the rounding of
 * /proc/stat's ticks over a round of a few seconds. */
constexpr double busy_share = 0.25;

bool is_busy(double others, const placement &where)
{
	return others > busy_share * static_cast<double>(where.cpus.size());
}

std::string busy_note(double others, const placement &where)
{
	char text[96];
	std::snprintf(text, sizeof text, "other processes used %.1f CPU of the %zu this placement runs on", others,
		      where.cpus.size());
	return text;
}

// Everything in a file, read from its start.
std::string contents(int fd)
{
	std::string text;
	char chunk[4096];
	for (off_t at = 0;;) {
		const ssize_t got = pread(fd, chunk, sizeof chunk, at);
		if (got <= 0)
			return text;
		text.append(chunk, static_cast<std::size_t>(got));
		at += got;
	}
}

// Ends the receiver; what it showed, all of it.
std::string stop(receiver &r)
{
	kill(r.proc.pid, SIGTERM);
	finish(r.proc, milliseconds{5000});
	std::string shown = contents(r.out);
	close(r.out);
	return shown;
}

struct summary {
	double median;
	double low;
	double high;
};

summary summarize(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	const std::size_t n = v.size();
	const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
	return {median, v.front(), v.back()};
}

std::string message_of(std::size_t length)
{
	std::string m(length, ' ');
	for (std::size_t i = 0; i < length; i++)
		m[i] = static_cast<char>('a' + i % 26);
	return m;
}

// Long enough a message for steady medians, short enough to take well under a second.
constexpr std::size_t paced_length = 1000;

struct settings {
	std::vector<std::size_t> lengths{2, 1000, 10000};
	int rounds = 5;
	std::vector<std::string> placements{"one", "two", "unpinned"};
	std::string client = CLIENT_PATH;
	std::string receiver = RECEIVER_PATH;
	std::string trivial = TRIVIAL_PATH;
	std::string reference = REFERENCE_PATH;
	std::string minimal_receiver = MINIMAL_RECEIVER_PATH;
};

// One run of each sender on the same message.
struct trial {
	run client;
	run reference;
	run no_pause;
};

struct row {
	std::size_t length;
	std::vector<trial> trials;
	int failures = 0;
};

// One figure of every trial, divided by `per`.
template <typename figure>
summary over(const std::vector<trial> &trials, figure of, double per = 1.0)
{
	std::vector<double> v;
	v.reserve(trials.size());
	for (const trial &t : trials)
		v.push_back(of(t) / per);
	return summarize(v);
}

double client_kib(const trial &t)
{
	return t.client.peak_kib;
}

double reference_kib(const trial &t)
{
	return t.reference.peak_kib;
}

// What the columns of every table hold, printed once above them.
void print_legend(const settings &s)
{
	std::printf("\nclient: the client above\n"
		    "reference: %s\n"
		    "  the same protocol sent as tightly as the platform allows: acknowledgement blocked,\n"
		    "  send, synchronous wait, the 50 us pause slept on a 1 ns timer slack\n"
		    "no pause: that reference sender with its 50 us pause before each byte left out, median\n"
		    "client, reference: wall time from fork to exit, median [min-max] over all runs\n"
		    "ratio: client median / reference median\n"
		    "cpu client, cpu reference: the sender's own user + system time, median; cpu ratio: the two's ratio\n"
		    "pause: how much longer a minimal receiver waited for a sender's signal before a byte than\n"
		    "  within one, over a %zu-byte message: the median gap before the first signal of a byte\n"
		    "  less the median gap between the signals of a byte, both in parentheses\n",
		    from_project(s.reference).c_str(), paced_length);
}

std::string number(double x, int decimals = 2)
{
	char text[32];
	std::snprintf(text, sizeof text, "%.*f", decimals, x);
	return text;
}

std::string spread(const summary &s)
{
	return "[" + number(s.low) + "-" + number(s.high) + "]";
}

// One line of a table: every cell right-aligned in a column as wide as its
// widest cell; a cell past the last column is a note, printed as it is.
using line = std::vector<std::string>;

void print_lines(const std::vector<line> &lines, const std::vector<std::size_t> &widths)
{
	for (const line &l : lines) {
		std::string text;
		for (std::size_t i = 0; i < l.size(); i++)
			text += (i == 0 ? "" : "  ") +
				(i < widths.size() ? std::string(widths[i] - l[i].size(), ' ') : "") + l[i];
		std::printf("%s\n", text.c_str());
	}
}

// Short messages are timed per run, where start-up dominates; longer ones
// per byte of the frame (the message, its newline and its zero byte).  Each
// gets a table of its own with its unit in the heading, both with the same
// column widths.
void report(const std::string &heading, const std::vector<row> &rows)
{
	const line header{"bytes", "client", "[min-max]", "reference", "[min-max]", "ratio", "no pause",
			  "cpu client", "cpu reference", "cpu ratio"};
	std::vector<line> per_run{header};
	std::vector<line> per_byte{header};
	for (const row &r : rows) {
		const bool whole = r.length <= 2;
		const double per = whole ? 1.0 : static_cast<double>(r.length + 2);
		const summary c = over(r.trials, [](const trial &t) { return t.client.wall_us; }, per);
		const summary ref = over(r.trials, [](const trial &t) { return t.reference.wall_us; }, per);
		const summary np = over(r.trials, [](const trial &t) { return t.no_pause.wall_us; }, per);
		const summary c_cpu = over(r.trials, [](const trial &t) { return t.client.cpu_us; }, per);
		const summary ref_cpu = over(r.trials, [](const trial &t) { return t.reference.cpu_us; }, per);
		std::vector<line> &table = whole ? per_run : per_byte;
		table.push_back({std::to_string(r.length), number(c.median), spread(c), number(ref.median), spread(ref),
				 number(c.median / ref.median, 3), number(np.median), number(c_cpu.median),
				 number(ref_cpu.median), number(c_cpu.median / ref_cpu.median, 3)});
		if (r.failures > 0)
			table.back().push_back("(some runs failed!)");
	}
	std::vector<std::size_t> widths(header.size(), 0);
	for (const std::vector<line> *table : {&per_run, &per_byte})
		for (const line &l : *table)
			for (std::size_t i = 0; i < widths.size(); i++)
				widths[i] = std::max(widths[i], l[i].size());

	std::printf("\n%s\n", heading.c_str());
	if (per_run.size() > 1) {
		std::printf("per run, in us:\n");
		print_lines(per_run, widths);
	}
	if (per_byte.size() > 1) {
		std::printf("per byte of the frame (the message, its newline and its zero byte), in us:\n");
		print_lines(per_byte, widths);
	}
	// The message itself sits in the argument pages, so a long one adds its length.
	std::printf("peak resident memory: client %.0f KiB, reference %.0f KiB for %zu bytes",
		    over(rows.front().trials, client_kib).median, over(rows.front().trials, reference_kib).median, rows.front().length);
	if (rows.size() > 1)
		std::printf("; client %.0f KiB for %zu bytes", over(rows.back().trials, client_kib).median, rows.back().length);
	std::printf("\n");
}

// The gaps a receiver saw between a sender's signals, medians, in us: before
// the first signal of a byte, where the sender paused, and between the
// signals of a byte.  Their difference is the pause as the sender really
// takes it, with whatever waking from it costs.
struct gaps {
	bool ok = false;
	double before_byte = 0;
	double within_byte = 0;
};

gaps gaps_in(const std::vector<unsigned long long> &times)
{
	std::vector<double> before_byte;
	std::vector<double> within_byte;
	for (std::size_t i = 1; i < times.size(); i++)
		(i % protocol::bits_per_byte == 0 ? before_byte : within_byte)
			.push_back(static_cast<double>(times[i] - times[i - 1]) / 1000.0);
	if (before_byte.empty() || within_byte.empty())
		return {};
	return {true, summarize(before_byte).median, summarize(within_byte).median};
}

// One run of the sender on a minimal receiver of its own that notes when
// each signal came: its first line is its process ID, a time in ns each
// line after it.
gaps paced(const std::string &sender, const settings &s, const placement &where)
{
	receiver rx = start_receiver("minimal receiver", {s.minimal_receiver, "--times"}, where.receiver_cpu);
	const run r = measure({sender, std::to_string(rx.proc.pid), message_of(paced_length)}, where.sender_cpu);
	const std::string shown = stop(rx);
	const std::size_t first_line = shown.find('\n');
	if (!r.ok || first_line == std::string::npos)
		return {};
	return gaps_in(numbers(shown.c_str() + first_line));
}

std::string pause_of(const gaps &g)
{
	if (!g.ok)
		return "(failed!)";
	return number(g.before_byte - g.within_byte) + " (" + number(g.before_byte) + " - " + number(g.within_byte) +
	       ")";
}

// The pause of the client and of the reference on the placement; the
// number of runs that failed.
int report_pauses(const settings &s, const placement &where)
{
	const gaps client = paced(s.client, s, where);
	const gaps reference = paced(s.reference, s, where);
	std::printf("\npause before a byte, as a minimal receiver saw it; %s, in us:\n"
		    "client %s, reference %s\n",
		    where.name.c_str(), pause_of(client).c_str(), pause_of(reference).c_str());
	return (client.ok ? 0 : 1) + (reference.ok ? 0 : 1);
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
	std::fprintf(stderr, "bench: %s, %s: %zu bytes, round %d of %d\n", where.c_str(), rx.name, length, round + 1,
		     rounds);
}

// Every length once more, with the senders on the placement's CPU; the
// most of its CPUs that others kept busy meanwhile, warned of at once.
double measure_round(std::vector<row> &rows, const settings &s, const std::string &place, const placement &where,
		     const receiver &rx, const std::vector<pid_t> &receivers, int round)
{
	const std::string pid = std::to_string(rx.proc.pid);
	const load_mark before = mark_load(where, receivers);
	for (row &r : rows) {
		progress(place, rx, r.length, round, s.rounds);
		for (int k = 0; k < pairs_per_round(r.length); k++)
			measure_pair(r, s, pid, where.sender_cpu, (round + k) % 2 == 0);
	}
	const double others = others_cpus(before, mark_load(where, receivers));
	if (is_busy(others, where))
		std::fprintf(stderr, "bench: warning: the machine is busy: %s in round %d; figures may be inflated\n",
			     busy_note(others, where).c_str(), round + 1);
	return others;
}

// Both receivers, on the placement's CPU, each with every sender and length.
int benchmark_placement(const settings &s, const placement &where, const std::string &place,
			std::vector<row> &measured)
{
	receiver receivers[] = {start_receiver("example receiver", {s.receiver}, where.receiver_cpu),
				start_receiver("minimal receiver", {s.minimal_receiver}, where.receiver_cpu)};
	const std::vector<pid_t> pids{receivers[0].proc.pid, receivers[1].proc.pid};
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
		if (is_busy(busiest, where))
			std::printf("warning: the machine was busy: %s at most, in a round; figures may be inflated\n",
				    busy_note(busiest, where).c_str());
		for (const row &r : rows)
			failures += r.failures;
		measured.insert(measured.end(), rows.begin(), rows.end());
	}
	for (receiver &rx : receivers)
		stop(rx);
	std::fprintf(stderr, "bench: %s: the pause as a receiver sees it\n", place.c_str());
	return failures + report_pauses(s, where);
}

// A program that does nothing maps the least a C program can: the
// yardstick for what the senders map beyond it.
summary trivial_peak(const settings &s)
{
	std::vector<double> kib;
	for (int i = 0; i < 25; i++)
		kib.push_back(measure({s.trivial}).peak_kib);
	return summarize(kib);
}

// The senders' peak memory on the shortest message, whose argument pages
// add the least, over every placement and receiver, set against the
// trivial program's.
void report_memory(const std::vector<row> &rows, const summary &trivial)
{
	std::size_t shortest = rows.front().length;
	for (const row &r : rows)
		shortest = std::min(shortest, r.length);
	std::vector<trial> trials;
	for (const row &r : rows)
		if (r.length == shortest)
			trials.insert(trials.end(), r.trials.begin(), r.trials.end());
	const summary c = over(trials, client_kib);
	const summary ref = over(trials, reference_kib);
	std::printf("peak resident memory for %zu bytes, all runs, median [min-max]: client %.0f KiB [%.0f-%.0f], "
		    "reference %.0f KiB [%.0f-%.0f];\nthe client's median is %.0f KiB above the trivial C program's\n",
		    shortest, c.median, c.low, c.high, ref.median, ref.low, ref.high, c.median - trivial.median);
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
	std::printf("peak resident memory of a trivial C program: %.0f KiB [%.0f-%.0f]\n", trivial.median, trivial.low,
		    trivial.high);

	print_legend(s);
	int failures = 0;
	std::vector<row> measured;
	for (std::size_t i = 0; i < s.placements.size(); i++) {
		const std::string place = "placement " + std::to_string(i + 1) + " of " +
					  std::to_string(s.placements.size()) + " (" + s.placements[i] + ")";
		failures += benchmark_placement(s, placement_of(s.placements[i]), place, measured);
	}
	std::printf("\n%d rounds (messages under 1000 bytes: up to 25 runs each per round)\n", s.rounds);
	report_memory(measured, trivial);
	if (failures > 0)
		std::printf("%d runs failed\n", failures);
	return failures > 0 ? 1 : 0;
}

// "2,1000,10000": message lengths in bytes, each from 1 to the longest
// argument the kernel passes.
std::vector<std::size_t> sizes(const char *list)
{
	std::vector<std::size_t> lengths;
	for (char *end = nullptr;; list = end + 1) {
		const unsigned long n = std::strtoul(list, &end, 10);
		if (end == list || n == 0 || n > 131071)
			std::exit(2);
		lengths.push_back(n);
		if (*end != ',')
			break;
	}
	return lengths;
}

// "one,unpinned": placements by name.
std::vector<std::string> names(const std::string &list)
{
	std::vector<std::string> out;
	std::size_t from = 0;
	for (std::size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', from)) {
		out.push_back(list.substr(from, comma - from));
		from = comma + 1;
	}
	out.push_back(list.substr(from));
	return out;
}

settings parse(int argc, char **argv)
{
	settings s;
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		if (a == "--short") {
			s.lengths = {2, 100, 1000};
		} else if (a == "--sizes" && i + 1 < argc) {
			s.lengths = sizes(argv[++i]);
		} else if (a == "--rounds" && i + 1 < argc) {
			s.rounds = static_cast<int>(std::max(1L, std::strtol(argv[++i], nullptr, 10)));
		} else if (a == "--placements" && i + 1 < argc) {
			s.placements = names(argv[++i]);
		} else if (a == "--no-pin") {
			s.placements = {"unpinned"};
		} else if (a == "--client" && i + 1 < argc) {
			s.client = argv[++i];
		} else if (a == "--receiver" && i + 1 < argc) {
			s.receiver = argv[++i];
		} else {
			std::fprintf(stderr, "usage: bench [--short] [--rounds N] [--sizes N,N,...] "
					     "[--placements one,two,unpinned] [--client PATH] [--receiver PATH]\n");
			std::exit(2);
		}
	}
	return s;
}

} // namespace

int main(int argc, char **argv)
{
	return benchmark(parse(argc, argv));
}
