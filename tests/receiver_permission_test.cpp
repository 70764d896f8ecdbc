// The example receiver, driven by the real client: signals it must not
// answer, from another user, another PID namespace, a forged sender, or a
// PID handed on.

#include "bit_sending.hpp"
#include "client_run.hpp"
#include "pid_namespace.hpp"
#include "pidfd.hpp"
#include "process.hpp"
#include "receiver_run.hpp"
#include "receiver_start.hpp"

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
