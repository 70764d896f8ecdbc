// The receiver's catcher thread where the main thread is away: the signals
// it holds while nothing takes them, and its end.

#include "client_run.hpp"
#include "process.hpp"
#include "receiver_run.hpp"
#include "receiver_start.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// The receiver's one thread that is not its main thread; 0 if none.
pid_t other_thread(pid_t pid)
{
	DIR *tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
	if (tasks == nullptr)
		return 0;
	pid_t found = 0;
	while (const dirent *e = readdir(tasks)) {
		const pid_t tid = static_cast<pid_t>(std::atol(e->d_name));
		if (tid > 0 && tid != pid)
			found = tid;
	}
	closedir(tasks);
	return found;
}

// How often the thread has gone to sleep, and so been woken.
long wakes_of(pid_t pid, pid_t tid)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
	std::string field;
	long count = -1;
	while (status >> field)
		if (field == "voluntary_ctxt_switches:")
			status >> count;
	return count;
}

// The main thread held in a ptrace stop, as a debugger holds it: the
// catcher takes every signal, until it holds as many as it can.
class held_main_thread {
      public:
	explicit held_main_thread(pid_t main_pid) : pid(main_pid)
	{
		if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0)
			return;
		int status = 0;
		held = ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) == 0 &&
		       waitpid(pid, &status, __WALL) == pid;
	}
	held_main_thread(const held_main_thread &) = delete;
	held_main_thread &operator=(const held_main_thread &) = delete;
	~held_main_thread()
	{
		ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
	}
	bool held = false;

      private:
	pid_t pid;
};

// sigqueue(3) names no sender the receiver would acknowledge: it takes
// them, and drops them.
bool catcher_takes_one_more(pid_t pid)
{
	const sigval none{};
	sigqueue(pid, SIGUSR1, none);
	return takes_pending_bits(pid, 2000ms);
}

// Full, the catcher waits for room: it sleeps until the main thread takes
// one, and wakes no more than a thread asleep does meanwhile.
TEST(ReceiverCatcher, SleepsWhileFullAndTheMainThreadAway)
{
	child receiver = start_receiver(RECEIVER_PATH);
	const pid_t catcher = other_thread(receiver.pid);
	ASSERT_NE(catcher, 0);
	{
		held_main_thread stop(receiver.pid);
		if (!stop.held) {
			stop_receiver(receiver);
			GTEST_SKIP() << "no ptrace of a child here";
		}
		int taken = 0;
		while (taken < 4096 && catcher_takes_one_more(receiver.pid))
			taken++;
		ASSERT_LT(taken, 4096) << "the catcher never filled up";
		const long before = wakes_of(receiver.pid, catcher);
		std::this_thread::sleep_for(200ms);
		EXPECT_LT(wakes_of(receiver.pid, catcher) - before, 20) << "after " << taken << " signals";
	}
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(e.status, 0);
}

// Told to exit once a count of messages is shown, it ends its catcher
// first: the catcher, woken by the last look at the line, must find
// nothing of the receiver gone.
TEST(ReceiverCatcher, ExitsCleanlyOnceTheCountIsShown)
{
	for (int run = 0; run < 5; run++) {
		child receiver = start_receiver_by("exec \"$0\" -n 1", true);
		const outcome o = run_client({std::to_string(receiver.pid), "counted"});
		const std::string errors = read_all(receiver.err, 5000ms);
		EXPECT_EQ(exit_code(o), 0);
		EXPECT_EQ(exit_of(receiver), 0) << errors;
		EXPECT_EQ(errors, "");
	}
}

} // namespace
