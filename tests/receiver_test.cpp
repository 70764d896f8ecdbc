// The example receiver, driven by the real client.

#include "client_run.hpp"
#include "pid_namespace.hpp"
#include "process.hpp"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

child start_receiver()
{
	child c = spawn({RECEIVER_PATH});
	read_line(c.out, 5000ms);
	return c;
}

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
	return start_receiver_by("exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -n " + std::to_string(descriptors) +
					 " && exec \"$0\"",
				 true);
}

struct ending {
	std::string shown;  // all it printed after its process ID
	std::string errors; // all it said on standard error
	int status = -1;    // its exit status; -1 if it had to be killed
};

ending stop_receiver(child &receiver)
{
	kill(receiver.pid, SIGTERM);
	ending e;
	e.shown = read_all(receiver.out, 10000ms);
	e.errors = read_all(receiver.err, 1000ms);
	const std::optional<int> status = finish(receiver, 5000ms);
	if (status && WIFEXITED(*status))
		e.status = WEXITSTATUS(*status);
	discard(receiver);
	return e;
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

class Shows : public ::testing::TestWithParam<std::string> {};

TEST_P(Shows, TheMessageExactlyAsSent)
{
	child receiver = start_receiver();
	const outcome o = run_client({std::to_string(receiver.pid), GetParam()});
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, GetParam() + "\n");
	EXPECT_EQ(e.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Messages, Shows,
			 ::testing::Values("hello, world", "two\nlines\n", every_byte_value(),
					   random_text(20000, 7)),
			 [](const ::testing::TestParamInfo<std::string> &param) {
				 return "m" + std::to_string(param.index);
			 });

// Clients started back to back, as a shell loop starts them, or a few
// milliseconds apart, or a steady stream of them, one every few
// milliseconds, the first two together as two jobs of a stream now and then
// are.  Standard signals that meet at the receiver merge, so a client may
// still lose one and give up; what must hold whatever the load: nothing
// mixed or partial, nothing twice, and every client that succeeded had its
// message shown.  That most are served is checked loosely: on a machine
// this one's size nearly all are (see bench/burst).  A steady stream must
// not collapse, as it does once the sender served is held back for every
// newcomer: then most clients of the stream wait in vain.
struct crowd {
	int clients;
	int bursts;
	int gap_ms;
	int together = 0;         // the first this many are started back to back
	int served_percent = 50; // at least
};

class AtOnce : public ::testing::TestWithParam<crowd> {};

TEST_P(AtOnce, ShowsOnlyWholeMessagesEachOnceAndServesMost)
{
	child receiver = start_receiver();
	const crowd c = GetParam();
	std::vector<std::string> messages;
	std::vector<outcome> outcomes;
	for (int b = 0; b < c.bursts; b++) {
		std::vector<child> running;
		const auto started = std::chrono::steady_clock::now();
		for (int i = 0; i < c.clients; i++) {
			messages.push_back("burst " + std::to_string(b) + " client " + std::to_string(i) + " says " +
					   std::string(static_cast<std::size_t>(20 + i % 40), static_cast<char>('a' + i % 26)));
			const int late = std::max(0, i - std::max(0, c.together - 1));
			std::this_thread::sleep_until(started + std::chrono::milliseconds(late * c.gap_ms));
			running.push_back(start_client({std::to_string(receiver.pid), messages.back()}));
		}
		for (child &client : running)
			outcomes.push_back(finish_client(client, started));
	}
	const ending e = stop_receiver(receiver);

	std::map<std::string, int> shown;
	std::istringstream lines(e.shown);
	for (std::string line; std::getline(lines, line);)
		shown[line]++;
	for (const auto &[line, times] : shown) {
		EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end())
			<< "shown but never sent: " << line;
		EXPECT_EQ(times, 1) << line;
	}
	int served = 0;
	for (std::size_t i = 0; i < messages.size(); i++) {
		const int code = exit_code(outcomes[i]);
		EXPECT_GE(code, 0) << messages[i] << ": " << code;
		if (code == 0) {
			EXPECT_EQ(shown.count(messages[i]), 1U) << messages[i] << " exited 0";
		}
		served += code == 0 ? 1 : 0;
	}
	EXPECT_GE(100 * served, c.served_percent * static_cast<int>(messages.size()))
		<< "served " << served << " of " << messages.size();
	RecordProperty("served", served);
}

INSTANTIATE_TEST_SUITE_P(Bursts, AtOnce,
			 ::testing::Values(crowd{2, 5, 0}, crowd{8, 2, 0}, crowd{32, 1, 0}, crowd{64, 1, 0},
					   crowd{32, 1, 5}, crowd{200, 1, 5, 2, 80}),
			 [](const ::testing::TestParamInfo<crowd> &param) {
				 const crowd &c = param.param;
				 return std::to_string(c.clients) + "x" + std::to_string(c.bursts) + "_gap" +
					std::to_string(c.gap_ms) + "ms" +
					(c.together > 1 ? "_first" + std::to_string(c.together) + "together" : "");
			 });

TEST(Receiver, ForgetsTheHalfMessageOfAClientKilledMidway)
{
	child receiver = start_receiver();
	child doomed = start_client({std::to_string(receiver.pid), std::string(5000, 'x')});
	ASSERT_TRUE(catches(doomed.pid, SIGUSR1, 5000ms));
	std::this_thread::sleep_for(50ms);
	discard(doomed);
	const outcome o = run_client({std::to_string(receiver.pid), "after"});
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, "after\n");
}

// Ctrl-Z stops a whole job.  Here the client stops first, holding an
// acknowledgement, so nothing of it waits at the receiver, which on waking
// sees only its tick: the time it was stopped is not the client's silence.
TEST(Receiver, KeepsServingAClientStoppedTogetherWithIt)
{
	child receiver = start_receiver();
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
	child receiver = blocked_by_parent
				 ? start_receiver_by("exec /usr/bin/perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, "
						     "POSIX::SigSet->new(SIGINT, SIGTERM)) or die; exec @ARGV' \"$0\"",
						     true)
				 : start_receiver();
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(e.status, 0);
	EXPECT_EQ(e.shown, "");
}

INSTANTIATE_TEST_SUITE_P(Receiver, Idle, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &param) {
	return param.param ? "endings_blocked_by_the_parent" : "endings_unblocked";
});

TEST(Receiver, EndsCleanlyOnSigtermMidMessageShowingNothing)
{
	child receiver = start_receiver();
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(receiver.pid), std::string(5000, 'y')});
	ASSERT_TRUE(catches(client.pid, SIGUSR1, 5000ms));
	std::this_thread::sleep_for(50ms);
	const ending e = stop_receiver(receiver);
	const outcome o = finish_client(client, started);
	EXPECT_EQ(e.status, 0);
	EXPECT_EQ(e.shown, "");
	EXPECT_EQ(exit_code(o), 1);
}

// A message that could not be shown must not get its last acknowledgement:
// its client then reports the failure.
class UnwritableOutput : public ::testing::TestWithParam<const char *> {};

TEST_P(UnwritableOutput, RefusesTheMessageAndSaysWhy)
{
	child receiver = start_receiver_by(std::string("exec \"$0\" ") + GetParam(), false);
	const outcome o = run_client({std::to_string(receiver.pid), "never shown"});
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(exit_code(o), 1);
	EXPECT_NE(e.errors.find("not shown"), std::string::npos) << e.errors;
	EXPECT_EQ(e.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Stdout, UnwritableOutput, ::testing::Values(">/dev/full", ">&-"),
			 [](const ::testing::TestParamInfo<const char *> &param) {
				 return param.index == 0 ? std::string("DevFull") : std::string("Closed");
			 });

int exit_of(child &c, milliseconds limit)
{
	const std::optional<int> status = finish(c, limit);
	discard(c);
	return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The kernel passes no argument of 32 pages or more, so the longest message
// a client can send is 32 pages less one byte, of the machine's page size.
TEST(Receiver, ShowsTheLongestMessageAndRefusesOneByteMore)
{
	const auto longest = static_cast<std::size_t>(32 * sysconf(_SC_PAGESIZE) - 1);
	child receiver = start_receiver();
	const std::string pid = std::to_string(receiver.pid);
	// Longer than a pipe holds: read it while it comes.
	std::string shown;
	std::thread reader([&shown, fd = receiver.out] { shown = read_all(fd, 240000ms); });
	child fits = spawn({RAW_SENDER_PATH, pid, "--frame", std::to_string(longest)});
	const int fits_exit = exit_of(fits, 120000ms);
	child over = spawn({RAW_SENDER_PATH, pid, "--frame", std::to_string(longest + 1)});
	const int over_exit = exit_of(over, 120000ms);
	kill(receiver.pid, SIGTERM);
	reader.join();
	const std::string errors = read_all(receiver.err, 1000ms);
	discard(receiver);
	EXPECT_EQ(fits_exit, 0);
	EXPECT_EQ(over_exit, 1) << "the message too long got its last acknowledgement";
	EXPECT_TRUE(shown == std::string(longest, 'x') + "\n") << shown.size() << " bytes shown";
	EXPECT_NE(errors.find("longer than"), std::string::npos) << errors;
}

int pipe_content(int fd)
{
	int n = 0;
	ioctl(fd, FIONREAD, &n);
	return n;
}

TEST(Receiver, EndsOnSigtermWhileNobodyReadsItsOutput)
{
	child receiver = spawn({RECEIVER_PATH});
	ASSERT_GT(fcntl(receiver.out, F_SETPIPE_SZ, 4096), 0);
	const int room = fcntl(receiver.out, F_GETPIPE_SZ);
	read_line(receiver.out, 5000ms);
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(receiver.pid), std::string(static_cast<std::size_t>(room) + 2000, 'z')});
	const auto deadline = started + 20000ms;
	while (pipe_content(receiver.out) < room && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(10ms);
	ASSERT_EQ(pipe_content(receiver.out), room) << "the receiver never filled its output";
	kill(receiver.pid, SIGTERM);
	EXPECT_TRUE(exited(receiver, 3000ms)) << "SIGTERM did not end a receiver stuck writing";
	const std::optional<int> status = finish(receiver, 0ms);
	discard(receiver);
	const outcome o = finish_client(client, started);
	ASSERT_TRUE(status.has_value());
	EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
	EXPECT_EQ(exit_code(o), 1);
}

// Each sends one bit and falls silent, as a client does when a bit of its
// own merged with another.  Each is dropped after a short silence, so a
// real client behind them all is still served within its patience.
TEST(Receiver, ServesAClientQueuedBehindSixteenSilentSenders)
{
	child receiver = start_receiver();
	const std::string pid = std::to_string(receiver.pid);
	std::vector<child> silent;
	// One at a time, so that their signals do not merge.
	for (int i = 0; i < 16; i++) {
		silent.push_back(spawn({RAW_SENDER_PATH, pid, "--bits", "1"}));
		std::this_thread::sleep_for(20ms);
	}
	const outcome o = run_client({pid, "after the silent ones"});
	const ending e = stop_receiver(receiver);
	for (child &c : silent)
		discard(c);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, "after the silent ones\n");
}

// As many dropped senders as the receiver tracks at once, all exited while
// it was idle: the next client must still find room.
TEST(Receiver, ServesAClientAfterAsManyDroppedSendersAsItTracksHaveExited)
{
	child receiver = start_receiver();
	const std::string pid = std::to_string(receiver.pid);
	std::vector<child> silent;
	// Slower than one is dropped, so that the line of those waiting stays
	// short and every one of them is taken.
	for (int i = 0; i < 128; i++) {
		silent.push_back(spawn({RAW_SENDER_PATH, pid, "--bits", "1"}));
		std::this_thread::sleep_for(115ms);
	}
	std::this_thread::sleep_for(300ms);
	for (child &c : silent)
		discard(c);
	const outcome o = run_client({pid, "after all of them"});
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, "after all of them\n");
}

// With three descriptors and a fourth to spare, the receiver holds one
// sender at a time: the one killed midway must give its pidfd back.
TEST(Receiver, WithFourDescriptorsServesTheNextClientAfterOneKilledMidway)
{
	child receiver = start_receiver_with_descriptors(4);
	const std::string pid = std::to_string(receiver.pid);
	child doomed = start_client({pid, std::string(5000, 'x')});
	ASSERT_TRUE(catches(doomed.pid, SIGUSR1, 5000ms));
	std::this_thread::sleep_for(50ms);
	discard(doomed);
	const outcome o = run_client({pid, "after"});
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, "after\n") << e.errors;
}

// sigqueue lets a sender write any process ID into what the receiver reads:
// acknowledging it would signal a process that never sent, here a sleep
// that SIGUSR1 ends.
TEST(Receiver, NeverSignalsTheProcessThatAForgedSignalNames)
{
	child receiver = start_receiver();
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
	EXPECT_TRUE(forged && WIFEXITED(*forged) && WEXITSTATUS(*forged) == 0) << "the forged signal was not sent";
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, "after the forgery\n");
}

// A client stopped mid-message (Ctrl-Z) while another waits is dropped once
// silent, and stays ignored until it exits, even while a newcomer wants the
// one descriptor left: forgotten, it would be served again from the middle
// of its message.  Five descriptors: the stopped client, and the sender
// waiting behind it, dropped in turn once silent itself.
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
	child waiting = spawn({RAW_SENDER_PATH, pid, "--bits", "1"});
	std::this_thread::sleep_for(400ms);
	child newcomer = spawn({RAW_SENDER_PATH, pid, "--bits", "1"});
	std::this_thread::sleep_for(300ms);
	kill(newcomer.pid, SIGTERM);
	finish(newcomer, 5000ms);
	discard(newcomer);
	kill(stopped.pid, SIGCONT);
	const outcome o = finish_client(stopped, started);
	const ending e = stop_receiver(receiver);
	discard(waiting);
	EXPECT_NE(exit_code(o), 0);
	EXPECT_EQ(e.shown, "") << e.errors;
}

// Stopped alone (Ctrl-Z, a debugger) in the middle of its message, a client
// holds up nobody: however long the stop, it is served to the end once
// continued, as client(1) promises.
class StoppedAlone : public ::testing::TestWithParam<int> {};

TEST_P(StoppedAlone, IsServedToTheEndOnceContinued)
{
	child receiver = start_receiver();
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
			 [](const ::testing::TestParamInfo<int> &param) { return std::to_string(param.param) + "ms"; });

// A CPU cgroup of the test's own that limits its processes to 20 ms of CPU
// time in every 200 ms, as a container may; removed, empty, at the end.
class cpu_quota {
public:
	cpu_quota()
	{
		const std::string name = "/dadod-receiver-test-" + std::to_string(getpid());
		if (access("/sys/fs/cgroup/cgroup.controllers", F_OK) == 0 && try_make("/sys/fs/cgroup" + name, {{"cpu.max", "20000 200000"}}))
			return;
		try_make("/sys/fs/cgroup/cpu" + name, {{"cpu.cfs_period_us", "200000"}, {"cpu.cfs_quota_us", "20000"}});
	}
	cpu_quota(const cpu_quota &) = delete;
	cpu_quota &operator=(const cpu_quota &) = delete;
	~cpu_quota()
	{
		if (!dir.empty())
			rmdir(dir.c_str());
	}
	bool made() const { return !dir.empty(); }
	// Moves a process in, from its next time slice on.
	bool take(pid_t pid) const
	{
		std::ofstream procs(dir + "/cgroup.procs");
		return static_cast<bool>(procs << pid << std::flush);
	}

private:
	bool try_make(const std::string &path, const std::vector<std::pair<std::string, std::string>> &settings)
	{
		if (geteuid() != 0 || mkdir(path.c_str(), 0755) != 0)
			return false;
		for (const auto &[file, value] : settings) {
			std::ofstream f(path + "/" + file);
			if (!(f << value << std::flush)) {
				rmdir(path.c_str());
				return false;
			}
		}
		dir = path;
		return true;
	}
	std::string dir;
};

// A client throttled by its CPU quota is runnable, not silent: it answers
// as soon as it gets its share, and must not be dropped meanwhile.
TEST(Receiver, ServesAClientThrottledByItsCpuQuota)
{
	const cpu_quota quota;
	if (!quota.made())
		GTEST_SKIP() << "needs root and a CPU cgroup controller";
	child receiver = start_receiver();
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
	child receiver = start_receiver();
	const std::string pid = std::to_string(receiver.pid);
	const std::string message(60000, '\xff');
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({pid, message});
	ASSERT_TRUE(catches(client.pid, SIGUSR1, 5000ms));
	child stream = spawn({RAW_SENDER_PATH, pid, "--stream", "6"});
	const outcome o = finish_client(client, started);
	finish(stream, 15000ms);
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

constexpr const char *unshare_path = "/usr/bin/unshare";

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
// acknowledged, from a child of the caller that has ended on return.  Only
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
		const timespec patience{1, 0};
		int acknowledged = 0;
		for (const char bit : bits) {
			kill(receiver, bit == '1' ? SIGUSR1 : SIGUSR2);
			siginfo_t info{};
			if (sigtimedwait(&ack, &info, &patience) != SIGUSR1 || info.si_pid != receiver)
				break;
			acknowledged++;
		}
		_exit(acknowledged);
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
	child receiver = start_receiver();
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
			 [](const ::testing::TestParamInfo<successor_case> &param) { return param.param.name; });

} // namespace
