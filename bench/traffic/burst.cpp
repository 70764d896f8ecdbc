// Crowds of clients against one receiver, and what became of them: how many
// were served (client exit 0), and whether any message was mixed, partial,
// shown twice, or missing although its client exited 0.
//
//   burst [--rounds N] [--rows NAME,NAME,...] [--receiver PATH] [--plain PATH] [--client PATH]
//         [--fifo] [--against-all]
//
// The rows: bursts started back to back, as fast as a shell loop starts
// them (`for m in ...; do client $PID "$m" & done`), and the same crowds
// started by one real shell loop, which then waits for each; steady
// traffic, a client started every few milliseconds on a fixed schedule,
// the first two together as two jobs of a stream now and then are; clients
// trickling in while a long message is received; and single clients under
// a CPU quota, stopped in the middle of their message, or on a machine
// whose every CPU runs four busy loops.  The clients of a crowd start as a
// user's do: from one parent, all in one session apart from the
// receiver's, so that with autogroups the scheduler weighs the crowd as
// one against the receiver.  The last three rows are also run against the
// plain receiver (bench/traffic/plain_receiver), which no slow client can
// trouble, the two taking turns client by client beside the same load;
// with --against-all every row is, and the receiver given by --plain may
// then be an older build of the one under test.  Where no CPU cgroup can
// be made, the quota row is not run.
//
// --fifo gives the yardstick: every receiver is put under SCHED_FIFO and
// on one CPU of its own once it has started, where it sleeps between
// signals and is run the moment one comes, and everything else, clients,
// shells and busy loops, runs on the others: a receiver that no other
// process ever keeps off its CPU.  It
// needs root or CAP_SYS_NICE, and on one CPU everything shares it.
//
// Each row gets a fresh receiver; its output goes to a file in memory, so
// that it is never held up by a reader.

#include "clock.hpp"
#include "cpu_quota.hpp"
#include "crowd.hpp"
#include "lists.hpp"
#include "pidfd.hpp"
#include "placement.hpp"
#include "process.hpp"
#include "protocol.hpp"
#include "receiver_run.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

enum class kind { crowd, loop, trickle, quota, stopped, busy };

struct scenario {
	const char *name;
	kind what;
	crowd_schedule crowd; // clients, the gap between two starts, how many first together
	int times;            // crowds, one after the other, per round
	int shortest;         // message length
	int longest;
};

constexpr std::array<scenario, 15> scenarios{{
	{"burst2", kind::crowd, {2, 0, 0}, 20, 40, 85},
	{"burst8", kind::crowd, {8, 0, 0}, 4, 40, 85},
	{"burst32", kind::crowd, {32, 0, 0}, 2, 40, 85},
	{"burst64", kind::crowd, {64, 0, 0}, 1, 40, 85},
	{"loop8", kind::loop, {8, 0, 0}, 4, 40, 85},
	{"loop32", kind::loop, {32, 0, 0}, 2, 40, 85},
	{"loop64", kind::loop, {64, 0, 0}, 1, 40, 85},
	{"gap5", kind::crowd, {32, 5, 0}, 1, 40, 85},
	{"steady20", kind::crowd, {300, 20, 2}, 1, 20, 50},
	{"steady8", kind::crowd, {300, 8, 2}, 1, 20, 50},
	{"steady5", kind::crowd, {300, 5, 2}, 1, 20, 50},
	{"trickle", kind::trickle, {20, 40, 0}, 1, 20, 50},
	{"quota", kind::quota, {1, 0, 0}, 10, 500, 500},
	{"stopped", kind::stopped, {1, 0, 0}, 10, 2000, 2000},
	{"busy", kind::busy, {1, 0, 0}, 5, 500, 500},
}};

// Far beyond a client's patience.
constexpr int client_limit_ms = 30'000;
static_assert(client_limit_ms * 1'000'000LL > 2 * protocol::ack_patience_ns);
constexpr int long_message_bytes = 20'000;
// A container's limit: 20 ms of CPU time in every 200 ms.
constexpr int stop_ms = 200;
constexpr int busy_loops_per_cpu = 4;

void sleep_ms(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The wait status, or -1 if it had to be killed past the deadline.
int reap_by(child &c, long long deadline_ms)
{
	return finish(c, milliseconds{std::max(0LL, deadline_ms - monotonic_ms())}).value_or(-1);
}

struct tally {
	int started = 0;
	int worst_crowd_served = 0;
	crowd_verdict verdict;
	std::vector<long long> took_ms; // of each crowd
};

std::string message_for(int row, int crowd, int client, int length, std::mt19937 &rng)
{
	std::uniform_int_distribution<int> letter('a', 'z');
	std::string m =
		std::to_string(row) + "." + std::to_string(crowd) + "." + std::to_string(client) + " ";
	while (static_cast<int>(m.size()) < length)
		m += static_cast<char>(letter(rng));
	return m;
}

// How a client of the row is started: as is, or moved into the quota
// group first by a shell that then becomes the client.
std::vector<std::string> client_argv(const std::string &client, const std::string &pid, const std::string &m,
				     const cpu_quota *quota)
{
	if (quota == nullptr)
		return {client, pid, m};
	return {"/bin/sh", "-c", "echo $$ >\"$0\" && exec \"$@\"", quota->procs(), client, pid, m};
}

// Busy loops at nice 0, as many per CPU as given, on the CPUs this process
// may use.
std::vector<child> start_busy_loops(int per_cpu)
{
	std::vector<child> loops;
	for (int i = per_cpu * usable_cpus(); i > 0; i--)
		loops.push_back(spawn_to({"/bin/sh", "-c", "while :; do :; done"}));
	return loops;
}

void end_all(std::vector<child> &children)
{
	for (child &c : children)
		finish(c, milliseconds{0});
	children.clear();
}

// One receiver of a row, and what its clients sent and became.
struct lane {
	int shown_fd = -1;
	child rx;
	std::string pid;
	int fifo_error = 0; // why it could not be put under SCHED_FIFO
	std::vector<std::string> sent;
	std::vector<int> codes;
	tally t;
};

// Moved to CPU `cpu` (-1: left anywhere) once it has started, so that it
// decided whether to poll on the CPUs it was started with.
lane open_lane(const std::string &receiver, int clients, bool fifo, int cpu)
{
	lane l;
	l.shown_fd = memfd_create("shown", MFD_CLOEXEC);
	l.rx = start_receiver(receiver, l.shown_fd);
	l.pid = std::to_string(l.rx.pid);
	if (fifo && !put_first(l.rx.pid))
		l.fifo_error = errno;
	if (cpu >= 0)
		move_to(l.rx.pid, cpu);
	l.t.worst_crowd_served = clients + 1;
	return l;
}

tally close_lane(lane &l)
{
	stop_receiver(l.rx);
	l.t.started = static_cast<int>(l.codes.size());
	l.t.verdict = judge_crowd(l.sent, l.codes, shown_in(l.shown_fd));
	close(l.shown_fd);
	return l.t;
}

// What every crowd of a row runs beside, and how its clients are started.
struct conditions {
	const scenario &sc;
	const std::string &client;
	const cpu_quota *quota; // where the clients run, if in a group
	std::vector<child> loops;
	int null_fd;
};

int exit_code(int status)
{
	return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a user types to send many messages at once: every client started in
// the background, then each waited for in the order started, its exit
// status written on a line of its own.
constexpr const char *shell_loop = "c=$1 p=$2; shift 2; pids=; "
				   "for m; do \"$c\" \"$p\" \"$m\" >/dev/null & pids=\"$pids $!\"; done; "
				   "for q in $pids; do wait $q; echo $?; done";

// The shell writes 128 and more for a client that a signal ended: -1 here,
// as exit_code gives it, and -1 too for every client whose line never came.
std::vector<int> codes_written(const std::string &lines, std::size_t clients)
{
	std::vector<int> codes;
	codes.reserve(clients);
	std::istringstream in(lines);
	for (std::string line; codes.size() < clients && std::getline(in, line);) {
		const int code = static_cast<int>(std::strtol(line.c_str(), nullptr, 10));
		codes.push_back(code >= 128 ? -1 : code);
	}
	codes.resize(clients, -1);
	return codes;
}

// Reaps the process that started a crowd, a shell or the benchmark's own.
// Past the deadline its whole process group is killed first: it leads a
// session of its own, and its clients run in its group, so none of them
// outlives the crowd.  It is not reaped before, so the group's ID cannot
// have passed to anyone else.
void end_starter(child &starter, long long deadline)
{
	if (starter.pid <= 0)
		return;
	if (!exited(starter, milliseconds{std::max(0LL, deadline - monotonic_ms())}))
		killpg(starter.pid, SIGKILL);
	finish(starter, milliseconds{0});
}

// Reads the exit codes that the process starting a crowd writes to the
// pipe, then reaps it.
std::vector<int> codes_from(child &starter, int pipe_end, std::size_t clients)
{
	const long long deadline = monotonic_ms() + client_limit_ms;
	const std::string written = read_all(pipe_end, milliseconds{client_limit_ms});
	close(pipe_end);
	end_starter(starter, deadline);
	return codes_written(written, clients);
}

// One shell starts the whole crowd, the messages its arguments, and writes
// their exit codes to a pipe.  Returns the exit codes.
std::vector<int> run_loop(const conditions &c, const std::string &pid,
			  const std::vector<std::string> &messages)
{
	int out[2];
	if (pipe2(out, O_CLOEXEC) != 0)
		return std::vector<int>(messages.size(), -1);
	std::vector<std::string> argv{"/bin/sh", "-c", shell_loop, "loop", c.client, pid};
	argv.insert(argv.end(), messages.begin(), messages.end());
	child shell = spawn_to(argv, out[1]);
	close(out[1]);
	return codes_from(shell, out[0], messages.size());
}

// Started as a shell starts a job: in its parent's session, with standard
// output to the null device and no signal blocked.
child spawn_in_session(const std::vector<std::string> &argv, int null_fd)
{
	std::vector<char *> args;
	args.reserve(argv.size() + 1);
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	posix_spawn_file_actions_t wiring;
	posix_spawn_file_actions_init(&wiring);
	posix_spawn_file_actions_adddup2(&wiring, null_fd, STDOUT_FILENO);
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	sigset_t none;
	sigemptyset(&none);
	posix_spawnattr_setsigmask(&attributes, &none);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
	child one;
	if (posix_spawn(&one.pid, args[0], &wiring, &attributes, args.data(), environ) != 0)
		one.pid = -1;
	posix_spawnattr_destroy(&attributes);
	posix_spawn_file_actions_destroy(&wiring);
	return one;
}

// The process that starts a crowd: leads a session of its own, starts each
// client in it on the row's schedule, waits for each in the order started,
// and writes its exit code on a line, as the shell loop does.
[[noreturn]] void parent_crowd(const conditions &c, const std::string &pid,
			       const std::vector<std::string> &messages, int pipe_end)
{
	setsid();
	std::vector<child> running = start_crowd(c.sc.crowd, [&c, &pid, &messages](std::size_t i) {
		return spawn_in_session(client_argv(c.client, pid, messages[i], c.quota), c.null_fd);
	});
	std::string codes;
	for (const child &one : running) {
		int status = -1;
		while (one.pid > 0 && waitpid(one.pid, &status, 0) == -1 && errno == EINTR) {
		}
		codes += std::to_string(one.pid > 0 ? exit_code(status) : -1) + "\n";
	}
	for (std::size_t done = 0; done < codes.size();) {
		const ssize_t n = write(pipe_end, codes.data() + done, codes.size() - done);
		if (n <= 0)
			break;
		done += static_cast<std::size_t>(n);
	}
	_exit(0);
}

// The crowd started by one parent of its own.  Returns the exit codes.
std::vector<int> run_from_one_parent(const conditions &c, const std::string &pid,
				     const std::vector<std::string> &messages)
{
	int out[2];
	if (pipe2(out, O_CLOEXEC) != 0)
		return std::vector<int>(messages.size(), -1);
	std::fflush(stdout); // the parent must not write out what this process has yet to
	child parent;
	parent.pid = fork();
	if (parent.pid == 0) {
		close(out[0]);
		parent_crowd(c, pid, messages, out[1]);
	}
	close(out[1]);
	if (parent.pid < 0) {
		close(out[0]);
		return std::vector<int>(messages.size(), -1);
	}
	parent.pidfd = pidfd_open(parent.pid, 0);
	return codes_from(parent, out[0], messages.size());
}

// Starts the crowd on its schedule.  A stopped row stops each client in
// the middle of its message.  Returns the exit codes.
std::vector<int> run_crowd(const conditions &c, const std::string &pid,
			   const std::vector<std::string> &messages)
{
	if (c.sc.what == kind::loop)
		return run_loop(c, pid, messages);
	if (c.sc.what == kind::crowd || c.sc.what == kind::trickle)
		return run_from_one_parent(c, pid, messages);
	std::vector<child> running = start_crowd(c.sc.crowd, [&c, &pid, &messages](std::size_t i) {
		child one = spawn_to(client_argv(c.client, pid, messages[i], c.quota), c.null_fd);
		if (c.sc.what == kind::stopped) {
			sleep_ms(20);
			kill(one.pid, SIGSTOP);
			sleep_ms(stop_ms);
			kill(one.pid, SIGCONT);
		}
		return one;
	});
	const long long deadline = monotonic_ms() + client_limit_ms;
	std::vector<int> codes;
	codes.reserve(running.size());
	for (child &one : running)
		codes.push_back(exit_code(reap_by(one, deadline)));
	return codes;
}

// The long message of the trickle row, started before the crowd; once it
// is well under way, the crowd trickles in.
child start_long_client(const conditions &c, lane &l, std::mt19937 &rng)
{
	l.sent.push_back(message_for(99, 0, 0, long_message_bytes, rng));
	child one = spawn_to({c.client, l.pid, l.sent.back()}, c.null_fd);
	sleep_ms(100);
	return one;
}

void run_crowd_on(const conditions &c, lane &l, const std::vector<std::string> &messages, std::mt19937 &rng)
{
	child long_one = c.sc.what == kind::trickle ? start_long_client(c, l, rng) : child{};
	const long long began = monotonic_ms();
	std::vector<int> got = run_crowd(c, l.pid, messages);
	l.t.took_ms.push_back(monotonic_ms() - began);
	if (long_one.pid > 0)
		l.codes.push_back(exit_code(reap_by(long_one, monotonic_ms() + client_limit_ms)));
	const auto served = static_cast<int>(std::count(got.begin(), got.end(), 0));
	l.t.worst_crowd_served = std::min(l.t.worst_crowd_served, served);
	l.sent.insert(l.sent.end(), messages.begin(), messages.end());
	l.codes.insert(l.codes.end(), got.begin(), got.end());
}

struct settings {
	std::string receiver = RECEIVER_PATH;
	std::string plain = PLAIN_RECEIVER_PATH;
	std::string client = CLIENT_PATH;
	int rounds = 1;
	std::vector<std::string> rows;
	bool fifo = false;        // every receiver under SCHED_FIFO
	int receiver_cpu = -1;    // where every receiver runs, alone; -1: anywhere
	bool against_all = false; // every row against the plain receiver too
};

struct row_result {
	std::vector<tally> tallies; // one for each receiver, in their order
	int fifo_error = 0;         // why a receiver could not be put under SCHED_FIFO
	bool quota_made = true;     // false for the quota row where no CPU cgroup could be made
};

// Runs the row against each receiver given.  With more than one, they take
// turns crowd by crowd beside the same busy loops or in the same quota
// group, so that a load that changes during the row, or busy loops that
// happen to be spread unevenly, weigh on each alike.  Where a receiver
// could not be put under SCHED_FIFO, or the quota row's group could not be
// made, no client is started: unthrottled, the quota row would measure
// nothing it names.
row_result run_row(const std::vector<std::string> &receivers, const settings &s, int row, const scenario &sc,
		   std::mt19937 &rng)
{
	// The clients of the quota row run in a CPU cgroup of the benchmark's
	// own, removed once the row is done.
	std::optional<cpu_quota> quota;
	if (sc.what == kind::quota && !quota.emplace("dadod-burst").made()) {
		row_result none;
		none.quota_made = false;
		return none;
	}
	conditions c{sc, s.client, quota ? &*quota : nullptr,
		     sc.what == kind::busy ? start_busy_loops(busy_loops_per_cpu) : std::vector<child>{},
		     open("/dev/null", O_WRONLY | O_CLOEXEC)};
	std::vector<lane> lanes;
	lanes.reserve(receivers.size());
	for (const std::string &r : receivers)
		lanes.push_back(open_lane(r, sc.crowd.clients, s.fifo, s.receiver_cpu));
	row_result out;
	for (const lane &l : lanes)
		out.fifo_error = out.fifo_error != 0 ? out.fifo_error : l.fifo_error;
	const bool refused = out.fifo_error != 0;
	std::uniform_int_distribution<int> length(sc.shortest, sc.longest);
	for (int b = 0; !refused && b < sc.times * s.rounds; b++) {
		for (lane &l : lanes) {
			std::vector<std::string> messages;
			messages.reserve(static_cast<std::size_t>(sc.crowd.clients));
			for (int i = 0; i < sc.crowd.clients; i++)
				messages.push_back(message_for(row, b, i, length(rng), rng));
			run_crowd_on(c, l, messages, rng);
		}
	}
	out.tallies.reserve(lanes.size());
	for (lane &l : lanes)
		out.tallies.push_back(close_lane(l));
	end_all(c.loops);
	close(c.null_fd);
	return out;
}

std::string describe(const scenario &sc, int rounds)
{
	const int times = sc.times * rounds;
	std::string s;
	switch (sc.what) {
	case kind::crowd:
		s = std::to_string(sc.crowd.clients) +
		    (sc.crowd.gap_ms == 0 ? " together"
					  : ", one every " + std::to_string(sc.crowd.gap_ms) + " ms");
		if (sc.crowd.together > 1)
			s += ", first " + std::to_string(sc.crowd.together) + " together";
		break;
	case kind::loop:
		s = std::to_string(sc.crowd.clients) + " from one shell loop";
		break;
	case kind::trickle:
		s = std::to_string(sc.crowd.clients) + " every " + std::to_string(sc.crowd.gap_ms) +
		    " ms by a 20 kB one";
		break;
	case kind::quota:
		s = "500 B, quota 20 ms/200 ms";
		break;
	case kind::stopped:
		s = "2000 B, stopped " + std::to_string(stop_ms) + " ms";
		break;
	case kind::busy:
		s = "500 B, 4 busy loops/CPU";
		break;
	}
	if (times > 1)
		s += ", " + std::to_string(times) + " times";
	return s;
}

long long median(std::vector<long long> v)
{
	if (v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

std::string served_of(const tally &t)
{
	char served[64];
	const double share = t.started > 0 ? 100.0 * t.verdict.served / t.started : 0;
	std::snprintf(served, sizeof served, "%d of %d (%.1f %%)", t.verdict.served, t.started, share);
	return served;
}

// Rows of one client at a time show how long a client took; the others,
// how long the whole crowd took to start and end.
void print_row(const scenario &sc, int rounds, const tally &t, const tally *plain)
{
	std::string against;
	if (plain != nullptr)
		against = served_of(*plain) + ", " + std::to_string(median(plain->took_ms)) + " ms";
	const crowd_verdict &v = t.verdict;
	std::printf("| %-8s | %-40s | %-20s | %3d of %-3d | %zu / %zu / %zu / %zu | %6lld ms | %s |\n",
		    sc.name, describe(sc, rounds).c_str(), served_of(t).c_str(), t.worst_crowd_served,
		    sc.crowd.clients, v.unknown.size(), v.twice.size(), v.missing.size(), v.odd.size(),
		    median(t.took_ms), against.c_str());
	std::fflush(stdout);
}

// Keeps the table's columns, with no served figure or time.
void print_no_quota(const scenario &sc)
{
	std::printf("| %-8s | %-40s | | | | | |\n", sc.name, "quota not applied: no CPU cgroup");
	std::fflush(stdout);
}

bool chosen(const std::vector<std::string> &rows, const scenario &sc)
{
	return rows.empty() || std::find(rows.begin(), rows.end(), sc.name) != rows.end();
}

// The options that take no value; false if `a` is none of them.
bool take_flag(settings &s, const std::string &a)
{
	if (a == "--fifo")
		s.fifo = true;
	else if (a == "--against-all")
		s.against_all = true;
	else
		return false;
	return true;
}

bool parse(settings &s, int argc, char **argv)
{
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		if (take_flag(s, a))
			continue;
		if (i + 1 == argc)
			return false;
		const std::string v = argv[++i];
		if (a == "--rounds")
			s.rounds = std::max(1, static_cast<int>(std::strtol(v.c_str(), nullptr, 10)));
		else if (a == "--rows")
			s.rows = v.empty() ? std::vector<std::string>{} : split_at_commas(v);
		else if (a == "--receiver")
			s.receiver = v;
		else if (a == "--plain")
			s.plain = v;
		else if (a == "--client")
			s.client = v;
		else
			return false;
	}
	return true;
}

// Rows of a single slow client are run against the plain receiver too;
// with --against-all, every row is, for an A/B run against another build.
std::vector<std::string> receivers_for(const scenario &sc, const settings &s)
{
	if (s.against_all || sc.what == kind::quota || sc.what == kind::stopped || sc.what == kind::busy)
		return {s.receiver, s.plain};
	return {s.receiver};
}

// "0-3,8,10-11": the CPUs in ascending order, each run of them as a range.
std::string cpu_list(std::vector<int> cpus)
{
	std::sort(cpus.begin(), cpus.end());
	std::string list;
	for (std::size_t from = 0; from < cpus.size();) {
		std::size_t to = from;
		while (to + 1 < cpus.size() && cpus[to + 1] == cpus[to] + 1)
			to++;
		list += (list.empty() ? "" : ",") + std::to_string(cpus[from]);
		if (to > from)
			list += "-" + std::to_string(cpus[to]);
		from = to + 1;
	}
	return list;
}

// What the figures depend on most: the CPUs this run may use, which a
// cpuset narrows, against those the machine has online, and its kernel.
void print_machine()
{
	const std::vector<int> cpus = allowed_cpus();
	utsname system{};
	uname(&system);
	std::printf("cpus: %s (%zu usable of %ld online); kernel %s\n", cpu_list(cpus).c_str(), cpus.size(),
		    sysconf(_SC_NPROCESSORS_ONLN), system.release);
}

int refuse_fifo(int error)
{
	std::fprintf(stderr,
		     "burst: --fifo: cannot put a receiver under SCHED_FIFO (%s); "
		     "it needs root or CAP_SYS_NICE\n",
		     std::strerror(error));
	return 2;
}

} // namespace

int main(int argc, char **argv)
{
	settings s;
	if (!parse(s, argc, argv)) {
		std::fprintf(stderr, "usage: burst [--rounds N] [--rows NAME,NAME,...] [--receiver PATH] "
				     "[--plain PATH] [--client PATH] [--fifo] [--against-all]\n");
		return 2;
	}
	if (s.fifo && !may_put_first())
		return refuse_fifo(errno);
	print_machine();
	// The yardstick's receivers keep one CPU to themselves.
	const std::optional<cpu_set_t> others = s.fifo ? all_cpus_but_one() : std::nullopt;
	std::optional<bound_to> apart;
	if (others) {
		s.receiver_cpu = allowed_cpus().front();
		apart.emplace(*others);
	}
	std::string policy = s.fifo ? " (SCHED_FIFO" : "";
	if (s.fifo)
		policy +=
			s.receiver_cpu >= 0 ? ", alone on CPU " + std::to_string(s.receiver_cpu) + ")" : ")";
	std::printf("receiver: %s%s\n", s.receiver.c_str(), policy.c_str());
	if (s.against_all)
		std::printf("other receiver: %s%s\n", s.plain.c_str(), policy.c_str());
	std::printf("client: %s\n", s.client.c_str());
	std::printf("| %-8s | %-40s | %-20s | %-10s | %s | %s | %s |\n", "row", "clients started",
		    "served (exit 0)", "worst", "mixed or partial / twice / missing though exit 0 / hung",
		    "median time",
		    s.against_all ? "other receiver: served, median time"
				  : "plain receiver: served, median time");
	std::printf("|---|---|---|---|---|---|---|\n");
	std::mt19937 rng(std::random_device{}());
	int started = 0;
	int served = 0;
	int bad = 0;
	int shown_failed = 0;
	int row = 0;
	for (const scenario &sc : scenarios) {
		row++;
		if (!chosen(s.rows, sc))
			continue;
		const row_result r = run_row(receivers_for(sc, s), s, row, sc, rng);
		if (r.fifo_error != 0)
			return refuse_fifo(r.fifo_error);
		if (!r.quota_made) {
			print_no_quota(sc);
			continue;
		}
		const std::vector<tally> &got = r.tallies;
		const tally &t = got.front();
		print_row(sc, s.rounds, t, got.size() > 1 ? &got.back() : nullptr);
		started += t.started;
		served += t.verdict.served;
		bad += forbidden(t.verdict);
		shown_failed += static_cast<int>(t.verdict.shown_failed.size());
	}
	std::printf(
		"served %d of %d (%.1f %%); forbidden outcomes: %d; shown although the client gave up: %d\n",
		served, started, started > 0 ? 100.0 * served / started : 0, bad, shown_failed);
	return bad == 0 ? 0 : 1;
}
