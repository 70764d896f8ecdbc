// The example receiver, driven by the real client: the messages it shows,
// where it shows them, its options and its ending.

#include "client_run.hpp"
#include "files.hpp"
#include "full_pipe.hpp"
#include "pidfd.hpp"
#include "placement.hpp"
#include "process.hpp"
#include "receiver_run.hpp"
#include "receiver_start.hpp"
#include "scratch.hpp"
#include "tasks.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <map>
#include <optional>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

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

// How the receiver was started to run, and how it runs once it has shown
// its process ID: it asks for a short time slice, and keeps the policy and
// nice value it was given.
struct start_policy {
	std::string name;
	std::string script; // starts "$0", the receiver
	int policy;         // as /proc/PID/sched shows it
	int nice;
	bool short_slice;
};

class Scheduling : public ::testing::TestWithParam<start_policy> {};

// A field of /proc/PID/sched, as "name : value"; -1 if it has none.
long long sched_field(pid_t pid, const std::string &name)
{
	std::ifstream sched("/proc/" + std::to_string(pid) + "/sched");
	for (std::string line; std::getline(sched, line);) {
		std::istringstream words(line);
		std::string key;
		std::string colon;
		long long value = -1;
		if (words >> key >> colon >> value && key == name)
			return value;
	}
	return -1;
}

TEST_P(Scheduling, AsksForAShortSliceKeepingWhatItWasGiven)
{
	const start_policy &p = GetParam();
	child receiver = start_receiver_by(p.script, true);
	const long long policy = sched_field(receiver.pid, "policy");
	const long long slice = sched_field(receiver.pid, "se.slice");
	errno = 0;
	const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(receiver.pid));
	const int nice_errno = errno;
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(e.status, 0);
	if (policy < 0)
		GTEST_SKIP() << "this kernel shows no /proc/PID/sched";
	EXPECT_EQ(policy, p.policy);
	EXPECT_EQ(nice_errno, 0);
	EXPECT_EQ(nice, p.nice);
	// Kernels before 6.12 have no slice of a task's own to show or set.
	if (slice < 0)
		return;
	if (p.short_slice) {
		EXPECT_EQ(slice, 100'000);
	} else {
		EXPECT_GT(slice, 100'000);
	}
}

INSTANTIATE_TEST_SUITE_P(
	Receiver, Scheduling,
	::testing::Values(start_policy{"as_it_is", "exec \"$0\"", SCHED_OTHER, 0, true},
			  start_policy{"niced", "exec nice -n 5 \"$0\"", SCHED_OTHER, 5, true},
			  start_policy{"batch", "exec chrt -b 0 \"$0\"", SCHED_BATCH, 0, false}),
	[](const ::testing::TestParamInfo<start_policy> &param) { return param.param.name; });

// How many times the process has gone to sleep of its own accord; -1 if
// /proc does not say.
long long voluntary_switches(pid_t pid)
{
	const std::map<std::string, std::string> status = status_of(pid);
	const auto field = status.find("voluntary_ctxt_switches:");
	return field == status.end() ? -1 : std::stoll(field->second);
}

struct real_time_start {
	std::string name;
	std::string script;          // starts "$0", the receiver
	int policy_after_start = -1; // then given to it from outside, as chrt -p does; -1: none
};

void PrintTo(const real_time_start &r, std::ostream *os)
{
	*os << r.name;
}

class RealTime : public ::testing::TestWithParam<real_time_start> {};

// Under a real-time policy a sleeper is run the moment a signal wakes it,
// and a poller would keep every ordinary process, its client too, off its
// CPU: there the receiver sleeps for every signal, so it goes to sleep
// about as often as bits come, where a poller hardly ever does.  Also
// when the policy is given to it only once it runs.
TEST_P(RealTime, SleepsForEverySignal)
{
	if (!may_put_first())
		GTEST_SKIP() << "a real-time policy needs root or CAP_SYS_NICE";
	const real_time_start &r = GetParam();
	child receiver = start_receiver_by(r.script, true);
	const sched_param priority{10};
	if (r.policy_after_start >= 0 &&
	    sched_setscheduler(receiver.pid, r.policy_after_start, &priority) != 0) {
		discard(receiver);
		FAIL() << "no real-time policy given: " << std::strerror(errno);
	}
	const long long before = voluntary_switches(receiver.pid);
	const std::string message(100, 'r');
	const outcome o = run_client({std::to_string(receiver.pid), message});
	const long long after = voluntary_switches(receiver.pid);
	const ending e = stop_receiver(receiver);
	ASSERT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, message + "\n");
	if (before < 0 || after < 0)
		GTEST_SKIP() << "this kernel shows no count of voluntary context switches";
	// Eight bits a byte, and where the receiver is slow (the sanitizers'
	// build) the next bit of a byte is often pending already; but the
	// client pauses before every byte, and a sleeper sleeps through each
	// pause, where a poller polls through it.
	EXPECT_GE(after - before, static_cast<long long>(message.size()));
}

INSTANTIATE_TEST_SUITE_P(Receiver, RealTime,
			 ::testing::Values(real_time_start{"fifo", "exec chrt -f 10 \"$0\""},
					   real_time_start{"round_robin", "exec chrt -r 10 \"$0\""},
					   real_time_start{"fifo_after_start", "exec \"$0\"", SCHED_FIFO}),
			 [](const ::testing::TestParamInfo<real_time_start> &param) {
				 return param.param.name;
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
enum class place {
	device,
	full_disk,
	full_disk_read, // a reader holds the file open meanwhile, as tail -f does
	append_only_full_disk,
	size_limit,
	nonblocking_pipe
};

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
	return where == place::full_disk || where == place::full_disk_read ||
	       where == place::append_only_full_disk;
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

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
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
// on a line of its own, and nothing else is left, also where the output
// could not take a beginning back (a file appended to, or read meanwhile):
// a message that cannot fit is refused before any of it is written.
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
	// Open beside the receiver's, it keeps the receiver from taking a
	// lease on the file, and so from cutting anything back.
	const int reader = u.where == place::full_disk_read
				   ? open((dir.path() + "/out").c_str(), O_RDONLY | O_CLOEXEC)
				   : -1;
	EXPECT_EQ(reader < 0, u.where != place::full_disk_read) << std::strerror(errno);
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
	if (reader >= 0)
		close(reader);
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
	const std::vector<std::string> lines = lines_of(left);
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
				"not shown: No space left on device\n"},
		unwritable_case{"FullDiskReadMeanwhile",
				place::full_disk_read,
				"exec \"$0\" >\"$1/out\"",
				{{std::string(3000, 'A'), true},
				 {std::string(3000, 'B'), false},
				 {"into the last block", true}},
				"not shown: No space left on device\n"},
		unwritable_case{"AppendedFullDisk",
				place::full_disk,
				"exec \"$0\" >>\"$1/out\"",
				{{std::string(3000, 'A'), true},
				 {std::string(3000, 'B'), false},
				 {"into the last block", true}},
				"not shown: No space left on device\n"},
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

std::vector<std::string> receiver_argv(const std::vector<std::string> &args)
{
	std::vector<std::string> argv{RECEIVER_PATH};
	argv.insert(argv.end(), args.begin(), args.end());
	return argv;
}

struct finished {
	std::optional<int> status;
	std::string shown;
	std::string errors;
};

// A receiver that is expected to end at once, by itself.
finished run_to_end(const std::vector<std::string> &args)
{
	child receiver = spawn(receiver_argv(args));
	finished f;
	f.status = finish(receiver, 5000ms);
	f.shown = read_all(receiver.out, 1000ms);
	f.errors = read_all(receiver.err, 1000ms);
	discard(receiver);
	return f;
}

constexpr const char *usage_line = "usage: receiver [-h] [-0p] [-n count]";

struct help_case {
	const char *name;
	std::vector<std::string> args;
};

void PrintTo(const help_case &h, std::ostream *os)
{
	*os << h.name;
}

// The help goes where a pager or grep takes it, and it is no failure.
class Help : public ::testing::TestWithParam<help_case> {};

TEST_P(Help, ShowsEveryOptionOnStandardOutputAndExits0)
{
	const finished f = run_to_end(GetParam().args);
	ASSERT_TRUE(f.status.has_value()) << "it did not end";
	EXPECT_TRUE(WIFEXITED(*f.status) && WEXITSTATUS(*f.status) == 0) << "status " << *f.status;
	EXPECT_EQ(f.errors, "");
	const std::vector<std::string> lines = lines_of(f.shown);
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(lines.front(), usage_line);
	for (const char *option : {"  -0 ", "  -p ", "  -n count ", "  -h, --help "})
		EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
					[option](const std::string &l) { return l.starts_with(option); }),
			  1)
			<< "no line of its own for " << option << " in:\n"
			<< f.shown;
	EXPECT_NE(lines.back().find("receiver(1)"), std::string::npos) << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Receiver, Help,
			 ::testing::Values(help_case{"short", {"-h"}}, help_case{"long", {"--help"}},
					   help_case{"long_shortened", {"--he"}},
					   help_case{"after_other_options", {"-0p", "-n", "3", "-h"}},
					   help_case{"before_an_operand", {"-h", "operand"}}),
			 [](const ::testing::TestParamInfo<help_case> &param) {
				 return std::string(param.param.name);
			 });

struct bad_arguments {
	const char *name;
	std::vector<std::string> args;
	const char *reason;
};

void PrintTo(const bad_arguments &b, std::ostream *os)
{
	*os << b.name;
}

// Refused before anything is shown, even the process ID, with what was
// wrong and the usage line.
class BadArguments : public ::testing::TestWithParam<bad_arguments> {};

TEST_P(BadArguments, SayWhatWasWrongAndExit2)
{
	const finished f = run_to_end(GetParam().args);
	ASSERT_TRUE(f.status.has_value()) << "it did not refuse them";
	EXPECT_TRUE(WIFEXITED(*f.status) && WEXITSTATUS(*f.status) == 2) << "status " << *f.status;
	EXPECT_EQ(f.errors, std::string("receiver: ") + GetParam().reason + "\n" + usage_line + "\n");
	EXPECT_EQ(f.shown, "");
}

INSTANTIATE_TEST_SUITE_P(
	Receiver, BadArguments,
	::testing::Values(bad_arguments{"unknown_option", {"-x"}, "unknown option -x"},
			  bad_arguments{"unknown_among_others", {"-0xp"}, "unknown option -x"},
			  bad_arguments{"long_option", {"--zero"}, "unknown option --zero"},
			  bad_arguments{"help_with_argument", {"--help=x"}, "unknown option --help=x"},
			  bad_arguments{"unknown_before_help", {"-x", "-h"}, "unknown option -x"},
			  bad_arguments{"count_missing", {"-n"}, "option -n needs a count"},
			  bad_arguments{"count_empty", {"-n", ""}, "bad count ''"},
			  bad_arguments{"count_word", {"-n", "abc"}, "bad count 'abc'"},
			  bad_arguments{"count_zero", {"-n", "0"}, "bad count '0'"},
			  bad_arguments{"count_negative", {"-n", "-1"}, "bad count '-1'"},
			  bad_arguments{"count_signed", {"-n", "+1"}, "bad count '+1'"},
			  bad_arguments{"count_blank_first", {"-n", " 1"}, "bad count ' 1'"},
			  bad_arguments{"count_trailing", {"-n", "1x"}, "bad count '1x'"},
			  bad_arguments{"count_too_big",
					{"-n", "99999999999999999999999"},
					"bad count '99999999999999999999999'"},
			  bad_arguments{"operand", {"operand"}, "unexpected operand 'operand'"},
			  bad_arguments{
				  "operand_after_option", {"-0", "operand"}, "unexpected operand 'operand'"},
			  bad_arguments{"dash", {"-"}, "unexpected operand '-'"}),
	[](const ::testing::TestParamInfo<bad_arguments> &param) { return std::string(param.param.name); });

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

// True while the process sits in write(2) or writev(2), or waits in poll(2)
// to write: ppoll(2) where the system call table has no poll (arm64,
// riscv64 and the other architectures of the generic table).
bool stuck_writing(pid_t pid)
{
	const long number = call_of(pid);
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

} // namespace
