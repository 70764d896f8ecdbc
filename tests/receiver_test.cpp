// The example receiver, driven by the real client.

#include "bit_sending.hpp"
#include "client_run.hpp"
#include "cpu_quota.hpp"
#include "crowd.hpp"
#include "files.hpp"
#include "pid_namespace.hpp"
#include "pidfd.hpp"
#include "placement.hpp"
#include "pressure.hpp"
#include "process.hpp"
#include "receiver_run.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// A receiver started by the shell, for a redirected standard output or a
// lower limit; exec keeps the child's pid.  It is ready once it has shown
// its process ID, or said on standard error that it could not.
child start_receiver_by(const std::string &script, bool pid_shown)
{
	child c = spawn({"/bin/sh", "-c", script, RECEIVER_PATH});
	read_line(pid_shown ? c.out : c.err, 5000ms);
	return c;
}

// Three descriptors for standard input and output and the rest to spare:
// with four it can hold one sender at a time.  Descriptors 3 to 9 are
// closed, in case the test has let one through.
child start_receiver_with_descriptors(int descriptors)
{
	return start_receiver_by("exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -n " +
					 std::to_string(descriptors) + " && exec \"$0\"",
				 true);
}

std::string random_text(std::size_t length, unsigned seed)
{
	std::mt19937 rng(seed);
	std::uniform_int_distribution<int> byte(1, 0xff);
	std::string text(length, ' ');
	for (char &c : text)
		c = static_cast<char>(byte(rng));
	return text;
}

// Each message has a name of its own, so that the long one keeps its name
// (and the lock tests/CMakeLists.txt holds it under) wherever it stands.
struct message_case {
	std::string name;
	std::string text;
};

class Shows : public ::testing::TestWithParam<message_case> {};

TEST_P(Shows, TheMessageExactlyAsSent)
{
	child receiver = start_receiver(RECEIVER_PATH);
	const outcome o = run_client({std::to_string(receiver.pid), GetParam().text});
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, GetParam().text + "\n");
	EXPECT_EQ(e.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Messages, Shows,
			 ::testing::Values(message_case{"greeting", "hello, world"},
					   message_case{"two_lines", "two\nlines\n"},
					   message_case{"every_byte", every_byte_value()},
					   message_case{"long_random", random_text(20000, 7)}),
			 [](const ::testing::TestParamInfo<message_case> &param) {
				 return param.param.name;
			 });

// Clients started back to back, as a shell loop starts them, or a few
// milliseconds apart, or a steady stream of them, one every few
// milliseconds, the first two together as two jobs of a stream now and then
// are.  Standard signals that meet at the receiver merge, so a client may
// still lose one and give up; what must hold wherever they run: nothing
// mixed or partial, nothing twice, and every client that succeeded had its
// message shown.  How many are served depends on whether the receiver can
// run while they start: that most are is checked where it has a CPU that no
// client is started on, and nothing else is busy on (see bench/traffic/burst for
// the figures).  A steady stream must not collapse, as it does once the
// sender served is held back for every newcomer: then most clients of the
// stream wait in vain.  Its messages are short enough to take well under
// the gap between two clients, so that the line never grows past its room
// on a receiver that sleeps between signals; under the sanitizers, which
// make client and receiver two to three times slower, the clients are
// spread as much further apart.
constexpr double most_busy_share = 0.25;
constexpr int steady_gap_ms = SANITIZED ? 20 : 8;

struct crowd {
	crowd_schedule schedule;
	int bursts;
	int served_percent = 50; // at least
	bool receiver_apart = false;
	int letters = 40; // each message ends in a run of 20 to 19 + this many letters
};

// Lines of a failure's message.
std::string listed(const std::vector<std::string> &lines)
{
	std::string s;
	for (const std::string &line : lines)
		s += "\n  " + line;
	return s;
}

// The clients named, each with its message and exit code.
std::string listed(const std::vector<std::size_t> &clients, const std::vector<std::string> &messages,
		   const std::vector<int> &codes)
{
	std::string s;
	for (const std::size_t i : clients)
		s += "\n  " + messages[i] + ": " + std::to_string(codes[i]);
	return s;
}

class AtOnce : public ::testing::TestWithParam<crowd> {};

TEST_P(AtOnce, ShowsOnlyWholeMessagesEachOnceAndServesMost)
{
	const crowd c = GetParam();
	const std::optional<cpu_set_t> client_cpus = all_cpus_but_one();
	if (c.receiver_apart && !client_cpus)
		GTEST_SKIP() << "needs two CPUs, one of them left to the receiver";
	const std::optional<double> busy = busy_share(300ms);
	const bool judged = c.receiver_apart && busy && *busy < most_busy_share;
	child receiver = start_receiver(RECEIVER_PATH);
	const std::string pid = std::to_string(receiver.pid);
	std::vector<std::string> messages;
	std::vector<int> codes;
	for (int b = 0; b < c.bursts; b++) {
		const std::size_t first = messages.size();
		for (int i = 0; i < c.schedule.clients; i++)
			messages.push_back("burst " + std::to_string(b) + " client " + std::to_string(i) +
					   " says " +
					   std::string(static_cast<std::size_t>(20 + i % c.letters),
						       static_cast<char>('a' + i % 26)));
		std::vector<child> running;
		const auto started = std::chrono::steady_clock::now();
		{
			const bound_to clients_here =
				c.receiver_apart ? bound_to(*client_cpus) : bound_to(-1);
			running = start_crowd(c.schedule, [&](std::size_t i) {
				return start_client({pid, messages[first + i]});
			});
		}
		for (child &client : running)
			codes.push_back(exit_code(finish_client(client, started)));
	}
	const ending e = stop_receiver(receiver);
	const crowd_verdict v = judge_crowd(messages, codes, e.shown);
	EXPECT_TRUE(v.unknown.empty()) << "shown but never sent:" << listed(v.unknown);
	EXPECT_TRUE(v.twice.empty()) << "shown twice:" << listed(v.twice);
	EXPECT_TRUE(v.odd.empty()) << "neither served nor given up:" << listed(v.odd, messages, codes);
	EXPECT_TRUE(v.missing.empty()) << "exited 0 but not shown:" << listed(v.missing, messages, codes);
	if (judged) {
		EXPECT_GE(100 * v.served, c.served_percent * static_cast<int>(messages.size()))
			<< "served " << v.served << " of " << messages.size();
	} else if (c.receiver_apart) {
		std::printf("served %d of %zu, not judged: the CPUs were %.0f %% busy before the burst\n",
			    v.served, messages.size(), busy ? 100 * *busy : 100.0);
	}
	RecordProperty("served", v.served);
}

std::vector<crowd> crowds()
{
	std::vector<crowd> all;
	for (const bool apart : {true, false})
		for (crowd c : {crowd{{2, 0}, 5}, crowd{{8, 0}, 2}, crowd{{32, 0}, 1}, crowd{{64, 0}, 1},
				crowd{{32, 5}, 1}, crowd{{200, steady_gap_ms, 2}, 1, 80, false, 10}}) {
			c.receiver_apart = apart;
			all.push_back(c);
		}
	return all;
}

INSTANTIATE_TEST_SUITE_P(Bursts, AtOnce, ::testing::ValuesIn(crowds()),
			 [](const ::testing::TestParamInfo<crowd> &param) {
				 const crowd &c = param.param;
				 const crowd_schedule &s = c.schedule;
				 return std::to_string(s.clients) + "x" + std::to_string(c.bursts) + "_gap" +
					std::to_string(s.gap_ms) + "ms" +
					(s.together > 1 ? "_first" + std::to_string(s.together) + "together"
							: "") +
					(c.receiver_apart ? "_receiver_apart" : "_anywhere");
			 });

// A client killed midway leaves half a message at the receiver, which the
// next client's must not be joined to.  With three descriptors and a fourth
// to spare, the receiver holds one sender at a time: the one killed must
// also give its pidfd back.
struct killed_midway {
	const char *name;
	int descriptors; // the receiver's limit; 0: as many as it inherits
};

void PrintTo(const killed_midway &k, std::ostream *os)
{
	*os << k.name;
}

class KilledMidway : public ::testing::TestWithParam<killed_midway> {};

TEST_P(KilledMidway, ForgetsTheHalfMessageAndServesTheNextClient)
{
	const int descriptors = GetParam().descriptors;
	child receiver = descriptors > 0 ? start_receiver_with_descriptors(descriptors)
					 : start_receiver(RECEIVER_PATH);
	const std::string pid = std::to_string(receiver.pid);
	child doomed = start_client({pid, std::string(5000, 'x')});
	ASSERT_TRUE(catches(doomed.pid, SIGUSR1, 5000ms));
	std::this_thread::sleep_for(50ms);
	discard(doomed);
	// Its last bit may still wait at the receiver, and would swallow the
	// next client's first if that is of the same kind.
	ASSERT_TRUE(takes_pending_bits(receiver.pid, 5000ms));
	const outcome o = run_client({pid, "after"});
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, "after\n") << e.errors;
}

INSTANTIATE_TEST_SUITE_P(Receiver, KilledMidway,
			 ::testing::Values(killed_midway{"descriptors_inherited", 0},
					   killed_midway{"four_descriptors", 4}),
			 [](const ::testing::TestParamInfo<killed_midway> &param) {
				 return std::string(param.param.name);
			 });

// Ctrl-Z stops a whole job.  Here the client stops first, holding an
// acknowledgement, so nothing of it waits at the receiver, which on waking
// sees only its tick: the time it was stopped is not the client's silence.
TEST(Receiver, KeepsServingAClientStoppedTogetherWithIt)
{
	child receiver = start_receiver(RECEIVER_PATH);
	const std::string message(2000, 's');
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(receiver.pid), message});
	ASSERT_TRUE(catches(client.pid, SIGUSR1, 5000ms));
	std::this_thread::sleep_for(50ms);
	kill(client.pid, SIGSTOP);
	std::this_thread::sleep_for(20ms);
	kill(receiver.pid, SIGSTOP);
	std::this_thread::sleep_for(1s);
	kill(receiver.pid, SIGCONT);
	std::this_thread::sleep_for(50ms);
	kill(client.pid, SIGCONT);
	const outcome o = finish_client(client, started);
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, message + "\n");
}

// Also when its parent left SIGINT and SIGTERM blocked (perl, always there
// on Debian, can block them for the receiver it then becomes).
class Idle : public ::testing::TestWithParam<bool> {};

TEST_P(Idle, EndsCleanlyOnSigterm)
{
	const bool blocked_by_parent = GetParam();
	if (blocked_by_parent && access("/usr/bin/perl", X_OK) != 0)
		GTEST_SKIP() << "needs perl, to start the receiver with signals blocked";
	child receiver =
		blocked_by_parent
			? start_receiver_by("exec /usr/bin/perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, "
					    "POSIX::SigSet->new(SIGINT, SIGTERM)) or die; exec @ARGV' \"$0\"",
					    true)
			: start_receiver(RECEIVER_PATH);
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(e.status, 0);
	EXPECT_EQ(e.shown, "");
}

INSTANTIATE_TEST_SUITE_P(Receiver, Idle, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &param) {
	return param.param ? "endings_blocked_by_the_parent" : "endings_unblocked";
});

TEST(Receiver, EndsCleanlyOnSigtermMidMessageShowingNothing)
{
	child receiver = start_receiver(RECEIVER_PATH);
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(receiver.pid), std::string(5000, 'y')});
	ASSERT_TRUE(catches(client.pid, SIGUSR1, 5000ms));
	std::this_thread::sleep_for(50ms);
	const ending e = stop_receiver(receiver);
	const outcome o = finish_client(client, started);
	EXPECT_EQ(e.status, 0);
	EXPECT_EQ(e.shown, "");
	EXPECT_EQ(exit_code(o), client_exit::receiver_ended);
}

// Append-only, as a log file is often made: it cannot be cut back either.
bool make_append_only(const std::string &path)
{
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	int flags = 0;
	const bool made = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
			  (flags |= FS_APPEND_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
	if (fd >= 0)
		close(fd);
	return made;
}

// Left non-blocking, as some supervisors and language runtimes leave it:
// the flag belongs to the description the receiver writes through, which
// pidfd_getfd shares.
bool make_nonblocking(const child &c, int fd)
{
	const int shared = pidfd_getfd(c.pidfd, fd, 0);
	const bool made = shared >= 0 && fcntl(shared, F_SETFL, fcntl(shared, F_GETFL) | O_NONBLOCK) == 0;
	if (shared >= 0)
		close(shared);
	return made;
}

// Where the receiver writes.
enum class place { device, full_disk, append_only_full_disk, size_limit, nonblocking_pipe };

struct delivery {
	std::string text;
	bool shown;              // its client exits 0
	bool frees_room = false; // the disk's other file is removed first
};

struct unwritable_case {
	const char *name;
	place where;
	const char *script; // starts the receiver, "$0", writing into the directory "$1"
	std::vector<delivery> messages;
	const char *said; // on standard error; nothing if it says nothing
};

void PrintTo(const unwritable_case &u, std::ostream *os)
{
	*os << u.name;
}

// Lines of thousands of bytes, told apart well enough to read.
std::string summary(const std::vector<std::string> &lines)
{
	std::string s;
	for (const std::string &line : lines)
		s += "\n  " + std::to_string(line.size()) + " bytes: " + line.substr(0, 20);
	return s;
}

bool on_small_disk(place where)
{
	return where == place::full_disk || where == place::append_only_full_disk;
}

bool in_a_file(place where)
{
	return on_small_disk(where) || where == place::size_limit;
}

// The disk is two pages: the other file takes one, so the output file,
// its process ID and a first message fill the second.
bool prepare_disk(scratch &dir, place where)
{
	const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
	return dir.mount_two_pages() && write_file(dir.path() + "/other", std::string(page, 'o')) &&
	       (where != place::append_only_full_disk ||
		(write_file(dir.path() + "/out", "") && make_append_only(dir.path() + "/out")));
}

// Once the receiver has shown its process ID, or said that it could not;
// its pipe then left non-blocking and small, if that is the case.
bool is_ready(const child &receiver, const unwritable_case &u, const scratch &dir)
{
	if (in_a_file(u.where))
		return shows_pid_in(dir.path() + "/out", 5000ms);
	if (u.where == place::device)
		return !read_line(receiver.err, 5000ms).empty();
	return !read_line(receiver.out, 5000ms).empty() && fcntl(receiver.out, F_SETPIPE_SZ, 4096) > 0 &&
	       make_nonblocking(receiver, STDOUT_FILENO);
}

// The lines left, but for the beginnings of refused messages where the
// output cannot take them back.
std::vector<std::string> lines_but_cut_ones(const unwritable_case &u, const std::string &left)
{
	const auto cut = [&u](const std::string &line) {
		return u.where == place::append_only_full_disk &&
		       std::any_of(u.messages.begin(), u.messages.end(), [&line](const delivery &d) {
			       return !d.shown && !line.empty() && line.size() < d.text.size() &&
				      d.text.starts_with(line);
		       });
	};
	std::vector<std::string> lines;
	std::istringstream split(left);
	for (std::string line; std::getline(split, line);)
		if (!cut(line))
			lines.push_back(line);
	return lines;
}

// The client of one message.  A reader of the pipe starts 1.5 s late.
outcome deliver(child &receiver, const unwritable_case &u, const delivery &d, std::string &read)
{
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(receiver.pid), d.text});
	if (u.where == place::nonblocking_pipe) {
		std::this_thread::sleep_for(1500ms);
		read += read_line(receiver.out, 20000ms) + "\n";
	}
	return finish_client(client, started);
}

// A message that could not be shown must not get its last acknowledgement:
// its client then reports the failure.  Nothing of it may stay where it
// could be taken for a message: every message whose client succeeded stands
// on a line of its own, and the beginning of a refused one stays, on its own
// line, only where the output cannot take it back.
class UnwritableOutput : public ::testing::TestWithParam<unwritable_case> {};

TEST_P(UnwritableOutput, RefusesTheMessageAndSaysWhyLeavingOnlyWholeMessages)
{
	const unwritable_case &u = GetParam();
	scratch dir;
	ASSERT_FALSE(dir.path().empty());
	if (on_small_disk(u.where)) {
		if (geteuid() != 0)
			GTEST_SKIP() << "needs root, to mount a tmpfs small enough to fill";
		ASSERT_TRUE(prepare_disk(dir, u.where)) << std::strerror(errno);
	}
	child receiver = spawn({"/bin/sh", "-c", u.script, RECEIVER_PATH, dir.path()});
	if (!is_ready(receiver, u, dir)) {
		discard(receiver);
		FAIL() << "the receiver did not start: " << std::strerror(errno);
	}
	std::string read;
	std::vector<std::string> shown;
	for (const delivery &d : u.messages) {
		if (d.frees_room && unlink((dir.path() + "/other").c_str()) != 0)
			ADD_FAILURE() << "no room freed: " << std::strerror(errno);
		const outcome o = deliver(receiver, u, d, read);
		if (d.shown) {
			EXPECT_EQ(exit_code(o), 0) << d.text.substr(0, 20);
			shown.push_back(d.text);
		} else {
			EXPECT_EQ(exit_code(o), client_exit::no_ack) << d.text.substr(0, 20);
		}
	}
	const ending e = stop_receiver(receiver);
	if (u.said != nullptr) {
		EXPECT_NE(e.errors.find(u.said), std::string::npos) << e.errors;
	} else {
		EXPECT_EQ(e.errors, "");
	}
	EXPECT_EQ(e.status, 0);
	if (u.where == place::device)
		return;
	std::string left = read + e.shown;
	if (in_a_file(u.where)) {
		left = file_text(dir.path() + "/out");
		left.erase(0, left.find('\n') + 1); // the process ID
	}
	const std::vector<std::string> lines = lines_but_cut_ones(u, left);
	EXPECT_TRUE(lines == shown) << "left, line by line: " << summary(lines);
	EXPECT_TRUE(left.empty() || left.back() == '\n') << "the output ends mid-line";
}

INSTANTIATE_TEST_SUITE_P(
	Stdout, UnwritableOutput,
	::testing::Values(
		unwritable_case{"DevFull",
				place::device,
				"exec \"$0\" >/dev/full",
				{{"never shown", false}},
				"not shown"},
		unwritable_case{
			"Closed", place::device, "exec \"$0\" >&-", {{"never shown", false}}, "not shown"},
		unwritable_case{"FullDiskThenFreed",
				place::full_disk,
				"exec \"$0\" >\"$1/out\"",
				{{std::string(3000, 'A'), true},
				 {std::string(3000, 'B'), false},
				 {"third message", true, true}},
				"not shown"},
		unwritable_case{"AppendOnlyFullDiskThenFreed",
				place::append_only_full_disk,
				"exec \"$0\" >>\"$1/out\"",
				{{std::string(3000, 'A'), true},
				 {std::string(3000, 'B'), false},
				 {"third message", true, true}},
				"cut after"},
		unwritable_case{"FileSizeLimit",
				place::size_limit,
				"ulimit -f 8 && exec \"$0\" >\"$1/out\"",
				{{"first", true}, {std::string(5000, 'C'), false}, {"after the limit", true}},
				"File too large"},
		unwritable_case{"NonBlockingPipeWithASlowReader",
				place::nonblocking_pipe,
				"exec \"$0\"",
				{{std::string(6000, 'P'), true}},
				nullptr}),
	[](const ::testing::TestParamInfo<unwritable_case> &param) { return std::string(param.param.name); });

// What the options do to the messages of real clients.  A receiver given a
// count ends by itself once it has shown that many.
struct options_case {
	const char *name;
	std::vector<std::string> args;
	bool pid_first;   // each message after its sender's process ID and a space
	char end;         // what ends each message in place of its newline
	bool counts_down; // exits after the messages sent
};

void PrintTo(const options_case &c, std::ostream *os)
{
	*os << c.name;
}

class WithOptions : public ::testing::TestWithParam<options_case> {};

TEST_P(WithOptions, ShowsEachMessageAsAsked)
{
	const options_case &c = GetParam();
	std::vector<std::string> argv{RECEIVER_PATH};
	argv.insert(argv.end(), c.args.begin(), c.args.end());
	child receiver = spawn(argv);
	ASSERT_FALSE(read_line(receiver.out, 5000ms).empty());
	std::string expected;
	for (const std::string text : {"hello, world", "two\nlines", "\xff zero\x01"}) {
		const outcome o = run_client({std::to_string(receiver.pid), text});
		EXPECT_EQ(exit_code(o), 0) << text;
		expected += (c.pid_first ? std::to_string(o.pid) + " " : "") + text + c.end;
	}
	if (c.counts_down) {
		EXPECT_TRUE(exited(receiver, 5000ms)) << "it did not end after its count";
		const std::string shown = read_all(receiver.out, 5000ms);
		const std::optional<int> status = finish(receiver, 0ms);
		discard(receiver);
		EXPECT_EQ(shown, expected);
		EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
		return;
	}
	EXPECT_FALSE(exited(receiver, 0ms)) << "it ended by itself";
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(e.shown, expected);
	EXPECT_EQ(e.status, 0);
	EXPECT_EQ(e.errors, "");
}

INSTANTIATE_TEST_SUITE_P(
	Receiver, WithOptions,
	::testing::Values(options_case{"none", {}, false, '\n', false},
			  options_case{"zero_ends", {"-0"}, false, '\0', false},
			  options_case{"pid_first", {"-p"}, true, '\n', false},
			  options_case{"count", {"-n", "3"}, false, '\n', true},
			  options_case{"all_joined", {"-0p", "-n3"}, true, '\0', true},
			  options_case{"all_apart", {"-p", "-n", "3", "-0"}, true, '\0', true},
			  options_case{"count_not_reached", {"-n", "4"}, false, '\n', false},
			  options_case{"after_double_dash", {"-p", "--"}, true, '\n', false}),
	[](const ::testing::TestParamInfo<options_case> &param) { return std::string(param.param.name); });

struct bad_arguments {
	const char *name;
	std::vector<std::string> args;
};

void PrintTo(const bad_arguments &b, std::ostream *os)
{
	*os << b.name;
}

// Refused before anything is shown, even the process ID.
class BadArguments : public ::testing::TestWithParam<bad_arguments> {};

TEST_P(BadArguments, ShowUsageAndExit2)
{
	std::vector<std::string> argv{RECEIVER_PATH};
	argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
	child receiver = spawn(argv);
	const std::optional<int> status = finish(receiver, 5000ms);
	const std::string shown = read_all(receiver.out, 1000ms);
	const std::string errors = read_all(receiver.err, 1000ms);
	discard(receiver);
	ASSERT_TRUE(status.has_value()) << "it did not refuse them";
	EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << "status " << *status;
	EXPECT_EQ(errors, "usage: receiver [-0p] [-n count]\n");
	EXPECT_EQ(shown, "");
}

INSTANTIATE_TEST_SUITE_P(
	Receiver, BadArguments,
	::testing::Values(
		bad_arguments{"unknown_option", {"-x"}}, bad_arguments{"long_option", {"--zero"}},
		bad_arguments{"count_missing", {"-n"}}, bad_arguments{"count_empty", {"-n", ""}},
		bad_arguments{"count_zero", {"-n", "0"}}, bad_arguments{"count_negative", {"-n", "-1"}},
		bad_arguments{"count_signed", {"-n", "+1"}}, bad_arguments{"count_blank_first", {"-n", " 1"}},
		bad_arguments{"count_trailing", {"-n", "1x"}},
		bad_arguments{"count_too_big", {"-n", "99999999999999999999999"}},
		bad_arguments{"operand", {"operand"}},
		bad_arguments{"operand_after_option", {"-0", "operand"}}, bad_arguments{"dash", {"-"}}),
	[](const ::testing::TestParamInfo<bad_arguments> &param) { return std::string(param.param.name); });

int exit_of(child &c)
{
	const std::optional<int> status = finish_unless_stalled(c, hang_limit);
	discard(c);
	return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The kernel passes no argument of 32 pages or more, so the longest message
// a client can send is 32 pages less one byte, of the machine's page size.
TEST(Receiver, ShowsTheLongestMessageAndRefusesOneByteMore)
{
	const auto longest = static_cast<std::size_t>(32 * sysconf(_SC_PAGESIZE) - 1);
	child receiver = start_receiver(RECEIVER_PATH);
	const std::string pid = std::to_string(receiver.pid);
	// Longer than a pipe holds: read it while it comes, until the receiver
	// has been ended and reaped below, which closes the pipe.
	std::string shown;
	std::thread reader([&shown, fd = receiver.out] { shown = read_all(fd, 3600s); });
	child fits = spawn({RAW_SENDER_PATH, pid, "--frame", std::to_string(longest)});
	const int fits_exit = exit_of(fits);
	child over = spawn({RAW_SENDER_PATH, pid, "--frame", std::to_string(longest + 1)});
	const int over_exit = exit_of(over);
	kill(receiver.pid, SIGTERM);
	finish(receiver, 5000ms);
	reader.join();
	const std::string errors = read_all(receiver.err, 1000ms);
	discard(receiver);
	EXPECT_EQ(fits_exit, 0);
	EXPECT_EQ(over_exit, 1) << "the message too long got its last acknowledgement";
	EXPECT_TRUE(shown == std::string(longest, 'x') + "\n") << shown.size() << " bytes shown";
	EXPECT_NE(errors.find("longer than"), std::string::npos) << errors;
}

// Fills the receiver's standard output, a pipe, to the brim through a
// descriptor of its own: non-blocking, unlike the receiver's.
bool fill_output(pid_t receiver)
{
	const int fd = open(("/proc/" + std::to_string(receiver) + "/fd/1").c_str(), O_WRONLY | O_NONBLOCK);
	if (fd < 0)
		return false;
	const std::string chunk(4096, 'f');
	while (write(fd, chunk.data(), chunk.size()) > 0) {
	}
	const bool full = errno == EAGAIN;
	close(fd);
	return full;
}

// True while the process sits in write(2) or writev(2), or waits in poll(2)
// to write: ppoll(2) where the system call table has no poll (arm64,
// riscv64 and the other architectures of the generic table).
bool stuck_writing(pid_t pid)
{
	std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
	long number = -1;
	syscall >> number;
#ifdef SYS_poll
	if (number == SYS_poll)
		return true;
#endif
	return number == SYS_write || number == SYS_writev || number == SYS_ppoll;
}

// Also while it waits for room in a pipe left non-blocking.
class NobodyReads : public ::testing::TestWithParam<bool> {};

TEST_P(NobodyReads, EndsOnSigtermWhileNobodyReadsItsOutput)
{
	child receiver = start_receiver(RECEIVER_PATH);
	if (GetParam()) {
		ASSERT_TRUE(make_nonblocking(receiver, STDOUT_FILENO)) << std::strerror(errno);
	}
	ASSERT_TRUE(fill_output(receiver.pid));
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(receiver.pid), "behind a full pipe"});
	const auto deadline = started + hang_limit;
	while (!stuck_writing(receiver.pid) && !exited(client, 10ms) &&
	       std::chrono::steady_clock::now() < deadline) {
	}
	ASSERT_TRUE(stuck_writing(receiver.pid)) << "the receiver never blocked on its output";
	kill(receiver.pid, SIGTERM);
	EXPECT_TRUE(exited(receiver, 3000ms)) << "SIGTERM did not end a receiver stuck writing";
	const std::optional<int> status = finish(receiver, 0ms);
	const std::string errors = read_all(receiver.err, 1000ms);
	discard(receiver);
	const outcome o = finish_client(client, started);
	ASSERT_TRUE(status.has_value());
	EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
	EXPECT_EQ(exit_code(o), client_exit::receiver_ended);
	EXPECT_EQ(errors, "") << "it refused the message instead of waiting";
}

INSTANTIATE_TEST_SUITE_P(Receiver, NobodyReads, ::testing::Bool(),
			 [](const ::testing::TestParamInfo<bool> &param) {
				 return param.param ? "non_blocking" : "blocking";
			 });

// Each sends one bit and falls silent, as a client does when a bit of its
// own merged with another.  Each is dropped after a short silence once
// another waits behind it, so a real client queued behind them all is
// still served within its patience.  Once as many as the receiver tracks
// at once have been dropped and have exited while it was idle, the next
// client must still find room: those come slower than one is dropped, so
// that the line of those waiting stays short and every one of them is
// taken; the last of them, which nobody waited behind, is never dropped.
struct silent_senders {
	const char *name;
	int count;
	milliseconds gap;  // between two, so that their signals do not merge
	bool exited_first; // all of them, before the client starts
	const char *message;
};

void PrintTo(const silent_senders &s, std::ostream *os)
{
	*os << s.name;
}

class SilentSenders : public ::testing::TestWithParam<silent_senders> {};

TEST_P(SilentSenders, AreDroppedAndTheClientAfterThemIsServed)
{
	const silent_senders &c = GetParam();
	child receiver = start_receiver(RECEIVER_PATH);
	const std::string pid = std::to_string(receiver.pid);
	std::vector<child> silent;
	for (int i = 0; i < c.count; i++) {
		silent.push_back(spawn({RAW_SENDER_PATH, pid, "--bits", "1"}));
		std::this_thread::sleep_for(c.gap);
	}
	if (c.exited_first) {
		std::this_thread::sleep_for(300ms);
		for (child &s : silent)
			discard(s);
	}
	const outcome o = run_client({pid, c.message});
	const ending e = stop_receiver(receiver);
	for (child &s : silent)
		discard(s);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, std::string(c.message) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
	Receiver, SilentSenders,
	::testing::Values(silent_senders{"sixteen_queued_ahead", 16, 20ms, false, "after the silent ones"},
			  silent_senders{"as_many_as_it_tracks_exited", 129, 115ms, true,
					 "after all of them"}),
	[](const ::testing::TestParamInfo<silent_senders> &param) { return std::string(param.param.name); });

// sigqueue lets a sender write any process ID into what the receiver reads:
// acknowledging it would signal a process that never sent, here a sleep
// that SIGUSR1 ends.
TEST(Receiver, NeverSignalsTheProcessThatAForgedSignalNames)
{
	child receiver = start_receiver(RECEIVER_PATH);
	const std::string pid = std::to_string(receiver.pid);
	child bystander = spawn({"/bin/sleep", "20"});
	child forger = spawn({RAW_SENDER_PATH, pid, "--forge", std::to_string(bystander.pid)});
	const std::optional<int> forged = finish(forger, 5000ms);
	discard(forger);
	std::this_thread::sleep_for(300ms);
	EXPECT_FALSE(exited(bystander, 0ms)) << "the receiver signalled the process named";
	discard(bystander);
	const outcome o = run_client({pid, "after the forgery"});
	const ending e = stop_receiver(receiver);
	EXPECT_TRUE(forged && WIFEXITED(*forged) && WEXITSTATUS(*forged) == 0)
		<< "the forged signal was not sent";
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, "after the forgery\n");
}

// True once the process sleeps, read from /proc; false past the limit.
bool falls_asleep(pid_t pid, milliseconds limit)
{
	const auto deadline = std::chrono::steady_clock::now() + limit;
	while (std::chrono::steady_clock::now() < deadline) {
		const std::string text = file_text("/proc/" + std::to_string(pid) + "/stat");
		const std::size_t end = text.rfind(')');
		if (end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S')
			return true;
		std::this_thread::sleep_for(1ms);
	}
	return false;
}

// A client stopped mid-message (Ctrl-Z) while another waits is dropped in
// time, and stays ignored until it exits, even while a newcomer wants the
// one descriptor left: forgotten, it would be served again from the middle
// of its message.  Five descriptors: the stopped client, and the sender
// waiting behind it, which spins until its first bit is acknowledged,
// sleeps after its second, and is then served, silent, with nobody
// behind it.
TEST(Receiver, KeepsIgnoringADroppedClientThatIsContinued)
{
	child receiver = start_receiver_with_descriptors(5);
	const std::string pid = std::to_string(receiver.pid);
	const auto started = std::chrono::steady_clock::now();
	child stopped = start_client({pid, "stopped " + std::string(3000, 's')});
	ASSERT_TRUE(catches(stopped.pid, SIGUSR1, 5000ms));
	std::this_thread::sleep_for(20ms);
	kill(stopped.pid, SIGSTOP);
	std::this_thread::sleep_for(20ms);
	child waiting = spawn({RAW_SENDER_PATH, pid, "--bits", "2"});
	EXPECT_TRUE(falls_asleep(waiting.pid, 5000ms));
	std::this_thread::sleep_for(300ms);
	child newcomer = spawn({RAW_SENDER_PATH, pid, "--bits", "1"});
	std::this_thread::sleep_for(300ms);
	kill(newcomer.pid, SIGTERM);
	finish(newcomer, 5000ms);
	discard(newcomer);
	kill(stopped.pid, SIGCONT);
	const outcome o = finish_client(stopped, started);
	const ending e = stop_receiver(receiver);
	discard(waiting);
	EXPECT_EQ(exit_code(o), client_exit::no_ack);
	EXPECT_EQ(e.shown, "") << e.errors;
}

// Stopped alone (Ctrl-Z, a debugger) in the middle of its message, a client
// holds up nobody: however long the stop, it is served to the end once
// continued, as client(1) promises.
class StoppedAlone : public ::testing::TestWithParam<int> {};

TEST_P(StoppedAlone, IsServedToTheEndOnceContinued)
{
	child receiver = start_receiver(RECEIVER_PATH);
	const std::string message = "stopped " + std::string(2000, 'z');
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(receiver.pid), message});
	ASSERT_TRUE(catches(client.pid, SIGUSR1, 5000ms));
	std::this_thread::sleep_for(20ms);
	kill(client.pid, SIGSTOP);
	std::this_thread::sleep_for(milliseconds(GetParam()));
	kill(client.pid, SIGCONT);
	const outcome o = finish_client(client, started);
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Receiver, StoppedAlone, ::testing::Values(120, 200, 500),
			 [](const ::testing::TestParamInfo<int> &param) {
				 return std::to_string(param.param) + "ms";
			 });

// A client throttled by its CPU quota is runnable, not silent: it answers
// as soon as it gets its share, and must not be dropped meanwhile.
TEST(Receiver, ServesAClientThrottledByItsCpuQuota)
{
	const cpu_quota quota("dadod-receiver-test");
	if (!quota.made())
		GTEST_SKIP() << "needs root and a CPU cgroup controller";
	child receiver = start_receiver(RECEIVER_PATH);
	std::vector<std::string> shown;
	for (int i = 0; i < 3; i++) {
		const std::string message = std::to_string(i) + " " + std::string(500, 'q');
		const auto started = std::chrono::steady_clock::now();
		child client = start_client({std::to_string(receiver.pid), message});
		EXPECT_TRUE(quota.take(client.pid));
		const outcome o = finish_client(client, started);
		EXPECT_EQ(exit_code(o), 0) << o.output;
		shown.push_back(message);
	}
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(e.shown, shown[0] + "\n" + shown[1] + "\n" + shown[2] + "\n");
}

// Newcomers that keep coming, each gone 20 ms later, hold the sender served
// back while they arrive, but not for good.  Its message is all 1 bits, and
// so SIGUSR1, until the stream has ended: their SIGUSR2 cannot merge with it.
TEST(Receiver, ServesItsClientThroughAStreamOfNewcomers)
{
	child receiver = start_receiver(RECEIVER_PATH);
	const std::string pid = std::to_string(receiver.pid);
	const std::string message(60000, '\xff');
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({pid, message});
	ASSERT_TRUE(catches(client.pid, SIGUSR1, 5000ms));
	child stream = spawn({RAW_SENDER_PATH, pid, "--stream", "6"});
	const outcome o = finish_client(client, started);
	finish_unless_stalled(stream, hang_limit);
	discard(stream);
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_NE(e.shown.find(message + "\n"), std::string::npos);
}

TEST(Receiver, SaysOnceThatItCannotAcknowledgeAnotherUsersSender)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to run the receiver as nobody";
	child receiver = spawn({RECEIVER_PATH}, identity::nobody);
	const std::string pid = read_line(receiver.out, 5000ms);
	if (pid.empty() && exit_of(receiver) >= 126)
		GTEST_SKIP() << "the receiver binary cannot be run as nobody from here";
	ASSERT_FALSE(pid.empty());
	child sender = spawn({RAW_SENDER_PATH, pid, "--unacked", "4"});
	std::this_thread::sleep_for(300ms);
	const ending e = stop_receiver(receiver);
	discard(sender);
	std::size_t said = 0;
	for (std::size_t at = e.errors.find("cannot acknowledge"); at != std::string::npos;
	     at = e.errors.find("cannot acknowledge", at + 1))
		said++;
	EXPECT_EQ(said, 1U) << e.errors;
}

// The only child of a process, from /proc; 0 if there is none yet.
pid_t only_child(pid_t parent)
{
	const std::string p = std::to_string(parent);
	std::ifstream children("/proc/" + p + "/task/" + p + "/children");
	pid_t pid = 0;
	children >> pid;
	return pid;
}

bool can_make_pid_namespaces()
{
	if (geteuid() != 0 || access(unshare_path, X_OK) != 0)
		return false;
	child probe = spawn({unshare_path, "--pid", "--fork", "/bin/true"});
	const std::optional<int> status = finish(probe, 5000ms);
	discard(probe);
	return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// From outside the receiver's PID namespace a sender's pid reads as 0, and
// kill(0, ...) would signal the receiver's own process group: here unshare,
// which SIGUSR1 would end.
TEST(Receiver, IgnoresSendersOutsideItsPidNamespaceAndStillEndsOnSigterm)
{
	if (!can_make_pid_namespaces())
		GTEST_SKIP() << "needs root and unshare(1) to make a PID namespace";
	child outer = spawn({unshare_path, "--pid", "--fork", RECEIVER_PATH});
	ASSERT_EQ(read_line(outer.out, 5000ms), "1");
	const int receiver = pidfd_open(only_child(outer.pid), 0);
	ASSERT_GE(receiver, 0);
	for (int i = 0; i < 64; i++) {
		pidfd_send_signal(receiver, i % 3 == 0 ? SIGUSR1 : SIGUSR2, nullptr, 0);
		std::this_thread::sleep_for(1ms);
	}
	std::this_thread::sleep_for(200ms);
	EXPECT_FALSE(exited(outer, 0ms)) << "the receiver's process group was signalled";
	pidfd_send_signal(receiver, SIGTERM, nullptr, 0);
	const std::optional<int> status = finish(outer, 5000ms);
	discard(outer);
	pidfd_send_signal(receiver, SIGKILL, nullptr, 0); // in case it outlived unshare
	close(receiver);
	ASSERT_TRUE(status.has_value()) << "SIGTERM did not end it";
	EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}

struct sent {
	pid_t by = -1;
	int acknowledged = -1;
};

// Sends the bits ('1' SIGUSR1, '0' SIGUSR2), each once the one before was
// acknowledged within a second, from a child of the caller that has ended on return.  Only
// async-signal-safe calls after the fork.
sent sends_acknowledged_bits(pid_t receiver, const std::string &bits)
{
	int status = 0;
	const pid_t sender = fork();
	if (sender == 0) {
		sigset_t ack;
		sigemptyset(&ack);
		sigaddset(&ack, SIGUSR1);
		sigprocmask(SIG_BLOCK, &ack, nullptr);
		int taken = 0;
		for (const char bit : bits) {
			if (!send_bit(receiver, bit == '1', ack, 1'000'000'000))
				break;
			taken++;
		}
		_exit(taken);
	}
	waitpid(sender, &status, 0);
	return {sender, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string bits_of(const std::string &text)
{
	std::string bits;
	for (const char c : text)
		for (int bit = 0; bit < 8; bit++)
			bits += ((static_cast<unsigned char>(c) >> bit) & 1U) != 0 ? '1' : '0';
	return bits;
}

// Inside a PID namespace of its own: a sender exits in the middle of its
// frame, and the next process given its pid sends one bit, mostly before
// the receiver has noticed the exit.  That bit is the successor's first:
// it must be served as a newcomer, and nothing of the dead sender's frame
// shown.  Reports how many tries handed the pid on, how many of those
// successors were acknowledged, and what the receiver showed.
std::string successors_of_a_sender_that_sent(const std::string &first_bits)
{
	child receiver = start_receiver(RECEIVER_PATH);
	int handed_on = 0;
	int served = 0;
	for (int attempt = 0; attempt < 5; attempt++) {
		const sent first = sends_acknowledged_bits(receiver.pid, first_bits);
		if (first.acknowledged != static_cast<int>(first_bits.size()) || !hand_on_pid(first.by))
			break;
		const sent successor = sends_acknowledged_bits(receiver.pid, "0");
		if (successor.by == first.by) {
			handed_on++;
			served += successor.acknowledged;
		}
		std::this_thread::sleep_for(150ms); // past the silence limit: a fresh start
	}
	const ending e = stop_receiver(receiver);
	return std::to_string(handed_on) + " " + std::to_string(served) + "\n" + e.shown;
}

struct successor_case {
	const char *name;
	std::string first_bits; // what the sender sent before it exited
};

class PidHandedOn : public ::testing::TestWithParam<successor_case> {};

TEST_P(PidHandedOn, ServesTheSuccessorAndNeverShowsTheFrameItEnded)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, for a PID namespace in which a pid can be handed on";
	const std::string bits = GetParam().first_bits;
	const std::optional<std::string> report =
		in_pid_namespace([&bits] { return successors_of_a_sender_that_sent(bits); }, 60s);
	if (!report)
		GTEST_SKIP() << "no PID namespace could be made here";
	std::istringstream counts(report->substr(0, report->find('\n')));
	int handed_on = 0;
	int served = 0;
	counts >> handed_on >> served;
	if (handed_on == 0)
		GTEST_SKIP() << "the pid was never handed on";
	EXPECT_EQ(served, handed_on) << "a successor was taken for the sender it replaced";
	EXPECT_EQ(report->substr(report->find('\n') + 1), "") << "a frame ended by another process was shown";
}

INSTANTIATE_TEST_SUITE_P(Receiver, PidHandedOn,
			 ::testing::Values(successor_case{"at_the_last_bit", bits_of("abc") + "0000000"},
					   successor_case{"in_the_middle", bits_of("abc") + "000"}),
			 [](const ::testing::TestParamInfo<successor_case> &param) {
				 return param.param.name;
			 });

} // namespace
