// The example receiver writing into a file that another program appends to
// as well, as a log file shared by two programs is.

#include "client_run.hpp"
#include "files.hpp"
#include "process.hpp"
#include "receiver_run.hpp"
#include "scratch.hpp"
#include "seized.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/ptrace.h>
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

// A system call of the receiver's, at its entry or its exit.
struct call {
	long number = -1;
	long fd = -1; // its first argument
	bool entry = false;
	long long result = 0; // at its exit
};

// The receiver, stopped by this process at each system call it makes, so
// that another writer's lines land between two of its writes: exactly
// where, at any time, they could land by chance.  Let go at the write that
// the test waits for, or at the end of the wait, so that nothing is left
// stopped.
class traced {
      public:
	explicit traced(child &tracee) : stop(tracee, PTRACE_O_TRACESYSGOOD)
	{
		if (stop.is_attached() && !resume(stop.take_signal()))
			stop.let_go();
	}

	bool is_attached() const
	{
		return stop.is_attached();
	}

	// Runs the receiver, stopping it at each system call's entry and exit,
	// until `reached` says that the stop is the one awaited (and has done
	// there what the test does there); false if none was by the time
	// `sender` exited, or past the limit.
	bool run_until(const std::function<bool(const call &)> &reached, const child &sender,
		       milliseconds limit)
	{
		const auto deadline = std::chrono::steady_clock::now() + limit;
		call at;
		while (stop.is_attached() && std::chrono::steady_clock::now() < deadline &&
		       !exited(sender, 0ms)) {
			int status = 0;
			const pid_t got = waitpid(stop.pid(), &status, __WALL | WNOHANG);
			if (got == 0) {
				std::this_thread::sleep_for(20us);
				continue;
			}
			if (!stop.took_stop(got, status))
				return false;
			if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
				resume(status >> 16 == 0 ? WSTOPSIG(status) : 0);
				continue;
			}
			if (read_call(at) && reached(at)) {
				stop.let_go();
				return true;
			}
			resume(0);
		}
		return false;
	}

      private:
	bool resume(int signo)
	{
		return ptrace(PTRACE_SYSCALL, stop.pid(), nullptr, static_cast<long>(signo)) == 0;
	}

	// At a system call's entry, notes which it is and its first argument;
	// at its exit, what it returned.  False if the stop says neither.
	bool read_call(call &at) const
	{
		__ptrace_syscall_info info{};
		if (ptrace(PTRACE_GET_SYSCALL_INFO, stop.pid(), sizeof info, &info) <= 0)
			return false;
		at.entry = info.op == PTRACE_SYSCALL_INFO_ENTRY;
		if (at.entry) {
			at.number = static_cast<long>(info.entry.nr);
			at.fd = static_cast<long>(info.entry.args[0]);
		} else {
			at.result = info.exit.rval;
		}
		return at.entry || info.op == PTRACE_SYSCALL_INFO_EXIT;
	}

	seized stop;
};

off_t size_of(int fd)
{
	struct stat st {};
	return fstat(fd, &st) == 0 ? st.st_size : -1;
}

bool append(int fd, const std::string &line)
{
	return write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// The other writer's next line, numbered to tell it from the others.
bool append_line(int fd, std::vector<std::string> &lines)
{
	lines.push_back("line " + std::to_string(lines.size()) + " of the other writer");
	return append(fd, lines.back() + "\n");
}

// Lines of the other writer's until the file is no more than `size` bytes,
// and its next line would make it more.
bool fill_up_to(int fd, off_t size, std::vector<std::string> &lines)
{
	constexpr off_t longest = 32;
	while (size_of(fd) >= 0 && size_of(fd) + longest <= size)
		if (!append_line(fd, lines))
			return false;
	return true;
}

// The file's lines: the other writer's, in order, and the rest.
struct sorted_lines {
	std::vector<std::string> theirs;
	std::vector<std::string> rest;
};

sorted_lines sort_lines(const std::string &text, const std::vector<std::string> &others)
{
	sorted_lines sorted;
	std::istringstream split(text);
	std::string line;
	while (std::getline(split, line)) {
		const bool theirs = std::find(others.begin(), others.end(), line) != others.end();
		(theirs ? sorted.theirs : sorted.rest).push_back(line);
	}
	return sorted;
}

// Started as the file size limit tests start it, appending to "out" in
// `dir`; its limit, or 0 if it did not start.
off_t start_limited_receiver(child &receiver, const scratch &dir)
{
	receiver = spawn(
		{"/bin/sh", "-c", "ulimit -f 8 && exec \"$0\" >>\"$1/out\"", RECEIVER_PATH, dir.path()});
	rlimit limit{};
	if (!shows_pid_in(dir.path() + "/out", 5000ms) ||
	    prlimit(receiver.pid, RLIMIT_FSIZE, nullptr, &limit) != 0)
		return 0;
	return static_cast<off_t>(limit.rlim_cur);
}

// The other writer's lines leave 20 to 52 bytes below the receiver's file
// size limit for a message of 100, which cannot fit, or 200 to 232, where
// it can.
constexpr off_t least_room = 20;
constexpr off_t room_for_it = 200;

// When the other writer steps in: at the first of the receiver's system
// calls that makes it so, or else, where the receiver makes none of them,
// as it begins to say why it refused the message.
enum class moment { write_begins, first_write_done, write_failed, cut };

// What it does then.
enum class act {
	nothing,
	fill_to_the_limit, // lines of its own until the message no longer fits
	append_a_line,
	append_three_lines,
	rotate, // the file cut to nothing, as copytruncate leaves it, then a line
};

// What is left of the refused message.
enum class remnant { nothing, on_its_own_line, open_at_the_end };

struct sharing_case {
	const char *name;
	off_t room; // below the limit, before the message
	moment when;
	act what;
	const char *said;
	remnant left;
};

void PrintTo(const sharing_case &c, std::ostream *os)
{
	*os << c.name;
}

bool is_at(moment when, const call &at, int other, off_t limit)
{
	const bool out = at.number == SYS_writev && at.fd == STDOUT_FILENO;
	switch (when) {
	case moment::write_begins:
		return at.entry && out;
	case moment::first_write_done:
		return !at.entry && out && at.result > 0 && size_of(other) >= limit;
	case moment::write_failed:
		return !at.entry && out && at.result < 0;
	case moment::cut:
		return at.entry && at.number == SYS_ftruncate;
	}
	return false;
}

bool is_refusal(const call &at)
{
	return at.entry && at.fd == STDERR_FILENO && (at.number == SYS_write || at.number == SYS_writev);
}

bool carry_out(act what, int other, off_t limit, std::vector<std::string> &lines)
{
	switch (what) {
	case act::nothing:
		return true;
	case act::fill_to_the_limit:
		return fill_up_to(other, limit - least_room, lines);
	case act::append_a_line:
		return append_line(other, lines);
	case act::append_three_lines:
		return append_line(other, lines) && append_line(other, lines) && append_line(other, lines);
	case act::rotate:
		lines.clear();
		return ftruncate(other, 0) == 0 && append_line(other, lines);
	}
	return false;
}

// The receiver appends to a file under its own file size limit, and
// another writer appends to the same file through a file description of
// its own, or rotates it.  Whatever the refused message leaves, every line
// of the other writer stays, whole, and no part of the message can be
// taken for a whole one: it is on a line of its own, or its line is left
// open and the receiver says so, as on a pipe.
class SharedFile : public ::testing::TestWithParam<sharing_case> {};

TEST_P(SharedFile, KeepsTheOtherWritersLinesWhenAMessageIsRefused)
{
	const sharing_case &c = GetParam();
	scratch dir;
	ASSERT_FALSE(dir.path().empty());
	child receiver;
	const off_t limit = start_limited_receiver(receiver, dir);
	const int other = open((dir.path() + "/out").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
	if (limit <= 0 || other < 0) {
		discard(receiver);
		FAIL() << "the receiver did not start: " << std::strerror(errno);
	}
	std::vector<std::string> others;
	ASSERT_TRUE(fill_up_to(other, limit - c.room, others));
	traced tracer(receiver);
	if (!tracer.is_attached()) {
		discard(receiver);
		GTEST_SKIP() << "needs ptrace, to let another writer in between the receiver's writes";
	}
	const std::string message(100, 'M');
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(receiver.pid), message});
	bool carried_out = false;
	const auto reached = [&](const call &at) {
		if (!is_at(c.when, at, other, limit) && !is_refusal(at))
			return false;
		carried_out = carry_out(c.what, other, limit, others);
		return true;
	};
	EXPECT_TRUE(tracer.run_until(reached, client, hang_limit));
	EXPECT_TRUE(carried_out) << std::strerror(errno);
	const outcome o = finish_client(client, started);
	const ending e = stop_receiver(receiver);
	close(other);
	EXPECT_EQ(exit_code(o), client_exit::no_ack);
	EXPECT_NE(e.errors.find(c.said), std::string::npos) << e.errors;
	std::string left = file_text(dir.path() + "/out");
	EXPECT_EQ(left.find('\0'), std::string::npos) << "zero bytes written into the file";
	if (c.what != act::rotate)
		left.erase(0, left.find('\n') + 1); // the receiver's process ID
	EXPECT_EQ(left.ends_with('\n'), c.left != remnant::open_at_the_end)
		<< "the file ends mid-line, or not";
	const sorted_lines lines = sort_lines(left, others);
	EXPECT_EQ(lines.theirs, others)
		<< others.size() - lines.theirs.size() << " of the other writer's lines lost";
	ASSERT_EQ(lines.rest.size(), c.left != remnant::nothing ? 1U : 0U);
	if (c.left != remnant::nothing) {
		const std::string &kept = lines.rest.front();
		EXPECT_TRUE(!kept.empty() && kept.size() < message.size() && message.starts_with(kept))
			<< kept;
	}
}

INSTANTIATE_TEST_SUITE_P(
	Appended, SharedFile,
	::testing::Values(sharing_case{"NobodyElseWrites", least_room, moment::first_write_done, act::nothing,
				       "File too large\n", remnant::nothing},
			  sharing_case{"OtherWriterAppendsAsTheMessageIsRefused", least_room,
				       moment::first_write_done, act::append_three_lines, "File too large\n",
				       remnant::nothing},
			  sharing_case{"OtherWriterAppendsAsTheFileWouldBeCutBack", least_room, moment::cut,
				       act::append_a_line, "File too large\n", remnant::nothing},
			  sharing_case{"RotatedAsTheLineWouldBeEnded", least_room, moment::write_failed,
				       act::rotate, "File too large\n", remnant::nothing},
			  sharing_case{"OtherWriterAppendsAsTheMessageBegins", room_for_it,
				       moment::write_begins, act::fill_to_the_limit,
				       "bytes, its line ended before the next message",
				       remnant::open_at_the_end}),
	[](const ::testing::TestParamInfo<sharing_case> &param) { return std::string(param.param.name); });

} // namespace
