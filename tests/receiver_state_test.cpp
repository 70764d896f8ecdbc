// How the receiver reads the state of the sender it serves, and when it
// counts that sender's silence: a process exits only when its pidfd says
// so, runs while any of its threads runs, is read under the number that
// /proc gives it, and costs nobody anything while nobody waits behind it.

#include "client_run.hpp"
#include "files.hpp"
#include "pid_namespace.hpp"
#include "process.hpp"
#include "receiver_run.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

constexpr milliseconds ready_limit{5000};

// A receiver that puts the sender's process ID before each message, so that
// a frame can be told apart from its sender's real one.
child start_receiver_showing_senders()
{
	child c = spawn({RECEIVER_PATH, "-p"});
	read_line(c.out, ready_limit);
	return c;
}

// How many pidfds the process holds, from /proc: for the receiver, the
// senders it serves, has in line or ignores.
int pidfds_held(pid_t pid)
{
	namespace fs = std::filesystem;
	int held = 0;
	std::error_code failed;
	for (const fs::directory_entry &fd :
	     fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failed))
		if (fs::read_symlink(fd.path(), failed).string().find("pidfd") != std::string::npos)
			held++;
	return held;
}

// True once the receiver holds this many senders; false past the limit.
bool holds_senders(pid_t receiver, int count, milliseconds limit)
{
	const auto deadline = std::chrono::steady_clock::now() + limit;
	while (pidfds_held(receiver) < count) {
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(1ms);
	}
	return true;
}

int exit_of(const std::optional<int> &status)
{
	return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The sender's main thread has ended, or waits for the thread that sends:
// the leader's state, zombie or asleep, is not the process's.  Halfway
// through, the sender pauses while another client waits in line, or
// alone; either way it must be served to the end, and no frame that it
// did not send may be shown (a receiver that takes a zombie leader for the
// process's exit serves the next, and then the rest of the frame as a
// newcomer's).
struct thread_case {
	const char *name;
	const char *main_thread; // "exits" or "joins"
	const char *pause;       // "sleep:MS" or "spin:MS"
	bool someone_waits;
};

void PrintTo(const thread_case &c, std::ostream *os)
{
	*os << c.name;
}

class SendingThread : public ::testing::TestWithParam<thread_case> {};

TEST_P(SendingThread, IsServedToTheEndWhateverTheMainThreadReads)
{
	const thread_case &c = GetParam();
	child receiver = start_receiver_showing_senders();
	const std::string pid = std::to_string(receiver.pid);
	const std::string message = "from a second thread " + std::string(60, 't');
	child sender = spawn({THREAD_SENDER_PATH, pid, message, c.main_thread, c.pause});
	EXPECT_EQ(read_line(sender.out, ready_limit), "pausing");
	const std::string waiting_message = "waiting behind it";
	const auto started = std::chrono::steady_clock::now();
	child waiting;
	if (c.someone_waits) {
		waiting = start_client({pid, waiting_message});
		EXPECT_TRUE(holds_senders(receiver.pid, 2, ready_limit)) << "the client never got in line";
	}
	kill(sender.pid, SIGCONT);
	const int sent = exit_of(finish(sender, hang_limit));
	const std::string sender_pid = std::to_string(sender.pid);
	discard(sender);
	// The one waiting, short, ends in the first turn it gets, before the
	// rest of the long one.
	std::string expected = sender_pid + " " + message + "\n";
	if (c.someone_waits) {
		const outcome o = finish_client(waiting, started);
		EXPECT_EQ(exit_code(o), 0) << o.output;
		expected = std::to_string(o.pid) + " " + waiting_message + "\n" + expected;
	}
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(sent, 0);
	EXPECT_EQ(e.shown, expected) << e.errors;
}

INSTANTIATE_TEST_SUITE_P(
	Receiver, SendingThread,
	::testing::Values(thread_case{"main_exited_sleeps_while_one_waits", "exits", "sleep:10", true},
			  thread_case{"main_exited_sleeps_alone", "exits", "sleep:100", false},
			  thread_case{"main_joins_spins_while_one_waits", "joins", "spin:200", true},
			  thread_case{"main_joins_spins_alone", "joins", "spin:200", false}),
	[](const ::testing::TestParamInfo<thread_case> &param) { return std::string(param.param.name); });

// Where the cgroup-v2 hierarchy is mounted, from /proc/self/mountinfo;
// empty if it is not.
std::string cgroup2_mount()
{
	std::ifstream mounts("/proc/self/mountinfo");
	for (std::string line; std::getline(mounts, line);) {
		std::istringstream fields(line);
		std::string id, parent, device, root, point;
		fields >> id >> parent >> device >> root >> point;
		const std::size_t dash = line.find(" - ");
		if (dash != std::string::npos && line.compare(dash + 3, 8, "cgroup2 ") == 0)
			return point;
	}
	return {};
}

// A cgroup-v2 group of the test's own, inside its own group (and so on the
// CPUs that this process may use), whose processes it can freeze, as a
// container manager does.  On every path out, it is thawed, emptied back
// into this process's own group, and removed.
class freezer {
      public:
	freezer()
	{
		const std::string mount = cgroup2_mount();
		if (geteuid() != 0 || mount.empty())
			return;
		std::ifstream own("/proc/self/cgroup");
		for (std::string line; std::getline(own, line);)
			if (line.rfind("0::", 0) == 0)
				home = mount + line.substr(3);
		const std::string path = home + "/dadod-state-test-" + std::to_string(getpid());
		if (home.empty() || mkdir(path.c_str(), 0755) != 0)
			return;
		dir = path;
		if (access((dir + "/cgroup.freeze").c_str(), W_OK) != 0)
			remove();
	}
	freezer(const freezer &) = delete;
	freezer &operator=(const freezer &) = delete;
	~freezer()
	{
		remove();
	}
	bool made() const
	{
		return !dir.empty();
	}
	bool take(pid_t pid) const
	{
		return write_file(dir + "/cgroup.procs", std::to_string(pid));
	}
	// True once every process in it is frozen, or thawed; false past the limit.
	bool set(bool frozen, milliseconds limit) const
	{
		if (!write_file(dir + "/cgroup.freeze", frozen ? "1" : "0"))
			return false;
		const auto deadline = std::chrono::steady_clock::now() + limit;
		while (std::chrono::steady_clock::now() < deadline) {
			if (events().find(frozen ? "frozen 1" : "frozen 0") != std::string::npos)
				return true;
			std::this_thread::sleep_for(1ms);
		}
		return false;
	}

      private:
	std::string events() const
	{
		return file_text(dir + "/cgroup.events");
	}
	void remove()
	{
		if (dir.empty())
			return;
		write_file(dir + "/cgroup.freeze", "0");
		std::ifstream procs(dir + "/cgroup.procs");
		for (std::string pid; std::getline(procs, pid);)
			write_file(home + "/cgroup.procs", pid);
		rmdir(dir.c_str());
		dir.clear();
	}
	std::string home; // this process's own group
	std::string dir;
};

// A frozen task reads as asleep; alone, a client frozen mid-message holds
// up nobody and is served to the end once thawed.
TEST(Receiver, ServesAClientFrozenAloneToTheEnd)
{
	const freezer group;
	if (!group.made())
		GTEST_SKIP() << "needs root and a cgroup-v2 hierarchy with cgroup.freeze";
	child receiver = start_receiver(RECEIVER_PATH);
	const std::string message = "frozen " + std::string(1500, 'f');
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(receiver.pid), message});
	ASSERT_TRUE(group.take(client.pid));
	ASSERT_TRUE(catches(client.pid, SIGUSR1, ready_limit));
	std::this_thread::sleep_for(20ms);
	EXPECT_TRUE(group.set(true, ready_limit)) << "never frozen";
	std::this_thread::sleep_for(500ms);
	EXPECT_TRUE(group.set(false, ready_limit)) << "never thawed";
	const outcome o = finish_client(client, started);
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(exit_code(o), 0) << o.output;
	EXPECT_EQ(e.shown, message + "\n") << e.errors;
}

// A client stops for a third of a second mid-message, alone or while another
// waits behind it, at a receiver already started.  Both must be served to
// the end: a stopped client, or one whose state cannot be read, counts
// only a little while one waits.  Reports whether the clients got going,
// their exit codes, then what the receiver showed.  The client is the
// first process it starts.
std::string stopped_midway(child &receiver, bool someone_waits)
{
	const std::string pid = std::to_string(receiver.pid);
	child client = start_client({pid, "stopped " + std::string(2000, 's')});
	const bool caught = catches(pid_in_proc(client.pidfd), SIGUSR1, ready_limit);
	std::this_thread::sleep_for(20ms);
	kill(client.pid, SIGSTOP);
	// Stopped for far less than the second that drops a sender holding up
	// the line, however long the second client takes to get in line.
	const auto stopped_at = std::chrono::steady_clock::now();
	child waiting;
	bool in_line = true;
	if (someone_waits) {
		waiting = start_client({pid, "waiting"});
		in_line = holds_senders(pid_in_proc(receiver.pidfd), 2, ready_limit);
	}
	std::this_thread::sleep_until(stopped_at + 300ms);
	kill(client.pid, SIGCONT);
	const int stopped_exit = exit_of(finish(client, hang_limit));
	discard(client);
	const int waiting_exit = someone_waits ? exit_of(finish(waiting, hang_limit)) : 0;
	discard(waiting);
	const ending e = stop_receiver(receiver);
	return std::to_string(caught) + " " + std::to_string(in_line) + " " + std::to_string(stopped_exit) +
	       " " + std::to_string(waiting_exit) + "\n" + e.shown;
}

// The outer process that the client's pid names in the outer /proc.  pid 2
// is the kernel's thread maker, always asleep: a receiver that read the
// state by the client's own pid would take the client for asleep.
constexpr pid_t outer_sleeper = 2;
constexpr pid_t receiver_pid = 100;

// Inside a PID namespace that sees the outer /proc.
std::string stopped_in_namespace(bool someone_waits)
{
	hand_on_pid(receiver_pid);
	child receiver = start_receiver(RECEIVER_PATH);
	hand_on_pid(outer_sleeper);
	return stopped_midway(receiver, someone_waits);
}

// With no /proc at all for the receiver: in a mount namespace of its own,
// where it is unmounted.  Nothing if that cannot be done here.
std::optional<std::string> stopped_without_proc(bool someone_waits)
{
	if (access(unshare_path, X_OK) != 0)
		return std::nullopt;
	child receiver = spawn({unshare_path, "--mount", "--propagation", "private", "/bin/sh", "-c",
				"umount -l /proc && exec \"$0\"", RECEIVER_PATH});
	if (read_line(receiver.out, ready_limit) != std::to_string(receiver.pid)) {
		discard(receiver);
		return std::nullopt;
	}
	return stopped_midway(receiver, someone_waits);
}

enum class view { outer_namespace, none };

struct stop_case {
	const char *name;
	view proc; // the receiver's
	bool someone_waits;
};

void PrintTo(const stop_case &c, std::ostream *os)
{
	*os << c.name;
}

class StoppedMidway : public ::testing::TestWithParam<stop_case> {};

TEST_P(StoppedMidway, IsReadAsItselfOrCountsOnlyALittle)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, for a PID or mount namespace";
	const stop_case &c = GetParam();
	const bool someone_waits = c.someone_waits;
	const std::optional<std::string> report =
		c.proc == view::outer_namespace
			? in_pid_namespace([someone_waits] { return stopped_in_namespace(someone_waits); },
					   60s, proc_view::outer)
			: stopped_without_proc(someone_waits);
	if (!report)
		GTEST_SKIP() << "no namespace could be made here";
	std::istringstream counts(report->substr(0, report->find('\n')));
	int caught = 0;
	int in_line = 0;
	int stopped_exit = -1;
	int waiting_exit = -1;
	counts >> caught >> in_line >> stopped_exit >> waiting_exit;
	ASSERT_EQ(caught, 1) << "the client never got going";
	EXPECT_EQ(in_line, 1) << "the second client never got in line";
	EXPECT_EQ(stopped_exit, 0);
	EXPECT_EQ(waiting_exit, 0);
	const std::string shown = report->substr(report->find('\n') + 1);
	// The one waiting, short, ends in the first turn it gets.
	EXPECT_EQ(shown, (someone_waits ? "waiting\n" : "") + ("stopped " + std::string(2000, 's') + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Receiver, StoppedMidway,
			 ::testing::Values(stop_case{"in_a_pid_namespace_with_the_outer_proc_alone",
						     view::outer_namespace, false},
					   stop_case{"in_a_pid_namespace_with_the_outer_proc_while_one_waits",
						     view::outer_namespace, true},
					   stop_case{"without_proc_alone", view::none, false},
					   stop_case{"without_proc_while_one_waits", view::none, true}),
			 [](const ::testing::TestParamInfo<stop_case> &param) {
				 return std::string(param.param.name);
			 });

} // namespace
