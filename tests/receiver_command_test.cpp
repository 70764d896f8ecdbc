// The receiver's command line beyond its help and its refusals
// (receiver_test.cpp): its version, and the one range of its count on every
// architecture.

#include "process.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

struct answer {
	std::optional<int> exit_code; // none if it did not end by itself
	std::string shown;
	std::string errors;
};

// Runs the receiver with `args`, for a second at most: long enough to
// answer at once, or to show its process ID and wait.
answer run_receiver(const std::vector<std::string> &args)
{
	std::vector<std::string> argv{RECEIVER_PATH};
	argv.insert(argv.end(), args.begin(), args.end());
	child receiver = spawn(argv);
	const bool ended = exited(receiver, 1000ms);
	// Still unreaped: the pid is the receiver's.
	if (!ended)
		kill(receiver.pid, SIGTERM);
	const std::optional<int> status = finish(receiver, 5000ms);
	answer a;
	if (ended && status && WIFEXITED(*status))
		a.exit_code = WEXITSTATUS(*status);
	a.shown = read_all(receiver.out, 1000ms);
	a.errors = read_all(receiver.err, 1000ms);
	discard(receiver);
	return a;
}

constexpr const char *version_line = "receiver (dadod) " DADOD_VERSION "\n";

class Version : public ::testing::TestWithParam<std::vector<std::string>> {};

// Answered as soon as it is read, on standard output, whatever follows.
TEST_P(Version, IsShownAloneAndExits0)
{
	const answer a = run_receiver(GetParam());
	EXPECT_EQ(a.exit_code, 0);
	EXPECT_EQ(a.shown, version_line);
	EXPECT_EQ(a.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Receiver, Version,
			 ::testing::Values(std::vector<std::string>{"--version"},
					   std::vector<std::string>{"--vers"},
					   std::vector<std::string>{"-p", "--version", "-x"},
					   std::vector<std::string>{"--version", "operand"}));

TEST(Receiver, NamesItsVersionInItsHelp)
{
	const answer a = run_receiver({"-h"});
	EXPECT_EQ(a.exit_code, 0);
	EXPECT_NE(a.shown.find("\n  --version "), std::string::npos) << a.shown;
	EXPECT_NE(a.shown.find("dadod " DADOD_VERSION "."), std::string::npos) << a.shown;
}

struct count_case {
	const char *count;
	bool taken;
};

void PrintTo(const count_case &c, std::ostream *os)
{
	*os << c.count;
}

// 2^32 - 1 at most, where unsigned long is 32 bits wide and where it is 64.
class Count : public ::testing::TestWithParam<count_case> {};

TEST_P(Count, IsTakenUpTo32BitsEverywhere)
{
	const answer a = run_receiver({"-n", GetParam().count});
	if (GetParam().taken) {
		EXPECT_EQ(a.exit_code, std::nullopt) << "it ended: " << a.errors;
		EXPECT_NE(a.shown, "");
		EXPECT_EQ(a.errors, "");
	} else {
		EXPECT_EQ(a.exit_code, 2);
		EXPECT_EQ(a.shown, "");
		EXPECT_EQ(a.errors.substr(0, a.errors.find('\n')),
			  std::string("receiver: bad count '") + GetParam().count + "'");
	}
}

INSTANTIATE_TEST_SUITE_P(Receiver, Count,
			 ::testing::Values(count_case{"4294967295", true}, count_case{"04294967295", true},
					   count_case{"4294967296", false},
					   count_case{"18446744073709551615", false},
					   count_case{"18446744073709551616", false}),
			 [](const ::testing::TestParamInfo<count_case> &param) {
				 return std::string(param.param.count);
			 });

} // namespace
