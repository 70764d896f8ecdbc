// The example receiver writing into a file that another program appends to
// as well, as a log file shared by two programs is.

#include "client_run.hpp"
#include "files.hpp"
#include "process.hpp"
#include "receiver_run.hpp"
#include "scratch.hpp"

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

// The receiver, stopped by this process at each system call it makes, so
// that another writer's lines land between two of its writes: exactly
// where, at any time, they could land by chance.  Let go at the write that
// the test waits for, or at the end of the wait, so that nothing is left
// stopped.
class traced {
      public:
	explicit traced(child &tracee) : receiver(tracee)
	{
		if (ptrace(PTRACE_SEIZE, receiver.pid, nullptr, PTRACE_O_TRACESYSGOOD) != 0 ||
		    ptrace(PTRACE_INTERRUPT, receiver.pid, nullptr, nullptr) != 0)
			return;
		attached = true;
		const int signo = next_stop();
		attached = signo >= 0 && resume(signo);
	}
	traced(const traced &) = delete;
	traced &operator=(const traced &) = delete;
	~traced()
	{
		let_go();
	}

	bool is_attached() const
	{
		return attached;
	}

	// Runs the receiver until one of its writev calls has returned and
	// `written` says it was the one awaited; false if none was by the
	// time `sender` exited, or past the limit.
	bool run_until(const std::function<bool()> &written, const child &sender, milliseconds limit)
	{
		const auto deadline = std::chrono::steady_clock::now() + limit;
		long call = -1;
		while (attached && std::chrono::steady_clock::now() < deadline && !exited(sender, 0ms)) {
			int status = 0;
			const pid_t got = waitpid(receiver.pid, &status, __WALL | WNOHANG);
			if (got == 0) {
				std::this_thread::sleep_for(20us);
				continue;
			}
			if (!took_stop(got, status))
				return false;
			if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
				resume(status >> 16 == 0 ? WSTOPSIG(status) : 0);
				continue;
			}
			if (returned_from(SYS_writev, call) && written()) {
				let_go();
				return true;
			}
			resume(0);
		}
		return false;
	}

      private:
	bool resume(int signo)
	{
		return ptrace(PTRACE_SYSCALL, receiver.pid, nullptr, signo) == 0;
	}

	// A stop, or the receiver's end, which is then its reaping too.
	bool took_stop(pid_t got, int status)
	{
		if (got == receiver.pid && WIFSTOPPED(status))
			return true;
		attached = false;
		if (got == receiver.pid) {
			receiver.reaped = true;
			receiver.status = status;
		}
		return false;
	}

	// The signal of the stop to pass on when it is let go; -1 if the
	// receiver ended instead.
	int next_stop()
	{
		int status = 0;
		const pid_t got = waitpid(receiver.pid, &status, __WALL);
		if (!took_stop(got, status))
			return -1;
		const bool delivers = WSTOPSIG(status) != (SIGTRAP | 0x80) && status >> 16 == 0;
		return delivers ? WSTOPSIG(status) : 0;
	}

	// At a system call's entry, notes which it is; at its exit, true if
	// it was `wanted` and did something.
	bool returned_from(long wanted, long &call) const
	{
		__ptrace_syscall_info info{};
		if (ptrace(PTRACE_GET_SYSCALL_INFO, receiver.pid, sizeof info, &info) <= 0)
			return false;
		if (info.op == PTRACE_SYSCALL_INFO_ENTRY)
			call = static_cast<long>(info.entry.nr);
		return info.op == PTRACE_SYSCALL_INFO_EXIT && call == wanted && info.exit.rval > 0;
	}

	void let_go()
	{
		if (!attached)
			return;
		attached = false;
		// Where the wait ended at a write, it is stopped there already.
		if (ptrace(PTRACE_DETACH, receiver.pid, nullptr, 0) == 0 ||
		    ptrace(PTRACE_INTERRUPT, receiver.pid, nullptr, nullptr) != 0)
			return;
		const int signo = next_stop();
		if (signo >= 0)
			ptrace(PTRACE_DETACH, receiver.pid, nullptr, signo);
	}

	child &receiver;
	bool attached = false;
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

// The file's lines but the receiver's process ID: the other writer's, in
// order, and the rest.
struct sorted_lines {
	std::vector<std::string> theirs;
	std::vector<std::string> rest;
};

sorted_lines sort_lines(const std::string &text, const std::vector<std::string> &others)
{
	sorted_lines sorted;
	std::istringstream split(text);
	std::string line;
	std::getline(split, line);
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
// size limit for a message of 100: it fails part-way, with EFBIG.
constexpr off_t least_room = 20;

struct sharing_case {
	const char *name;
	int appended; // the other writer's lines, appended right after the message's first write
	const char *said;
	bool beginning_kept; // on a line of its own
};

void PrintTo(const sharing_case &c, std::ostream *os)
{
	*os << c.name;
}

// The receiver appends to a file under its own file size limit, and
// another writer appends to the same file through a file description of
// its own.  Whatever the refused message leaves, every line of the other
// writer stays, and no part of the message can be taken for a whole one
// but on a line of its own, as on a pipe.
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
	ASSERT_TRUE(fill_up_to(other, limit - least_room, others));
	traced tracer(receiver);
	if (!tracer.is_attached()) {
		discard(receiver);
		GTEST_SKIP() << "needs ptrace, to let another writer in between the receiver's writes";
	}
	const std::string message(100, 'M');
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(receiver.pid), message});
	const auto at_the_limit = [&] {
		bool appended = size_of(other) >= limit;
		for (int i = 0; appended && i < c.appended; i++)
			appended = append_line(other, others);
		return appended;
	};
	EXPECT_TRUE(tracer.run_until(at_the_limit, client, hang_limit));
	const outcome o = finish_client(client, started);
	const ending e = stop_receiver(receiver);
	close(other);
	EXPECT_EQ(exit_code(o), client_exit::no_ack);
	EXPECT_NE(e.errors.find(c.said), std::string::npos) << e.errors;
	const std::string left = file_text(dir.path() + "/out");
	EXPECT_TRUE(left.ends_with('\n')) << "the file ends mid-line";
	const sorted_lines lines = sort_lines(left, others);
	EXPECT_EQ(lines.theirs, others)
		<< others.size() - lines.theirs.size() << " of the other writer's lines lost";
	ASSERT_EQ(lines.rest.size(), c.beginning_kept ? 1U : 0U);
	if (c.beginning_kept) {
		const std::string &kept = lines.rest.front();
		EXPECT_TRUE(!kept.empty() && kept.size() < message.size() && message.starts_with(kept))
			<< kept;
	}
}

INSTANTIATE_TEST_SUITE_P(
	Appended, SharedFile,
	::testing::Values(sharing_case{"OtherWriterAppendsDuringTheMessage", 3, "cut after", true},
			  sharing_case{"NobodyElseWrites", 0, "File too large\n", false}),
	[](const ::testing::TestParamInfo<sharing_case> &param) { return std::string(param.param.name); });

} // namespace
