// The example receiver, driven by the real client: crowds and bursts of
// clients, and clients that come and go while one is served.

#include "client_run.hpp"
#include "crowd.hpp"
#include "listed.hpp"
#include "pidfd.hpp"
#include "placement.hpp"
#include "pressure.hpp"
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

} // namespace
