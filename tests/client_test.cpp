// The client end to end, against the recording receiver.
//
// Its exit statuses (client(1)), whether sending again may help, and the
// tests that bring each about:
//   0 success                  -          Frames, Placements, Stops
//   1 arguments refused        no         Arguments, RefusesItsOwnProcessId
//   2 no such process          no         NoSuchProcess
//   3 not permitted            no         FailsWhenNotPermittedToSignalTheReceiver
//   4 the pid cannot be pinned no         FailsWhenTheReceiverCannotBePinned
//   5 receiver ended           may        ExitedReceivers,
//                                         NeverFollowsTheReceiversPidIntoAnotherProcess
//   6 no acknowledgement       may        Lapses, Strays

#include "client_run.hpp"
#include "peer.hpp"
#include "pid_namespace.hpp"
#include "placement.hpp"
#include "process.hpp"
#include "stray_sender.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// The rules every transfer keeps, whatever the receiver did: no signal
// before the previous one was acknowledged, and exit 0 only for the whole
// frame, intact.
void expect_sound(const outcome &o, const std::vector<signal_record> &records, const std::string &message)
{
	EXPECT_TRUE(o.status.has_value()) << "the client hung";
	EXPECT_EQ(o.output, "") << "the client printed something";
	for (std::size_t i = 0; i < records.size(); i++) {
		EXPECT_FALSE(records[i].early)
			<< "signal " << i << " was followed before its acknowledgement";
		EXPECT_EQ(records[i].sender, o.pid) << "signal " << i;
	}
	if (exit_code(o) == 0) {
		EXPECT_EQ(decode(records, o.pid), frame(message));
		EXPECT_EQ(records.size(), 8 * frame(message).size());
	}
}

struct transfer {
	outcome client;
	std::vector<signal_record> records;
};

transfer send_to_recorder(const std::string &message, const std::vector<std::string> &recorder_options = {})
{
	recorder rec = start_recorder(recorder_options);
	transfer t;
	t.client = run_client({std::to_string(rec.pid), message});
	t.records = stop_recorder(rec);
	return t;
}

TEST(Client, SendsEachByteLeastSignificantBitFirstThenNewlineAndZero)
{
	const transfer t = send_to_recorder("hi");
	const std::vector<int> expected{
		SIGUSR2, SIGUSR2, SIGUSR2, SIGUSR1, SIGUSR2, SIGUSR1, SIGUSR1, SIGUSR2, // 'h' 0x68
		SIGUSR1, SIGUSR2, SIGUSR2, SIGUSR1, SIGUSR2, SIGUSR1, SIGUSR1, SIGUSR2, // 'i' 0x69
		SIGUSR2, SIGUSR1, SIGUSR2, SIGUSR1, SIGUSR2, SIGUSR2, SIGUSR2, SIGUSR2, // 0x0a
		SIGUSR2, SIGUSR2, SIGUSR2, SIGUSR2, SIGUSR2, SIGUSR2, SIGUSR2, SIGUSR2, // 0x00
	};
	std::vector<int> sent;
	for (const signal_record &r : t.records)
		sent.push_back(r.signo);
	EXPECT_EQ(sent, expected);
	EXPECT_EQ(exit_code(t.client), 0);
	expect_sound(t.client, t.records, "hi");
}

class Frames : public ::testing::TestWithParam<std::string> {};

TEST_P(Frames, ArriveIntactWithExitZero)
{
	const transfer t = send_to_recorder(GetParam());
	EXPECT_EQ(exit_code(t.client), 0);
	EXPECT_EQ(decode(t.records, t.client.pid), frame(GetParam()));
	expect_sound(t.client, t.records, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Messages, Frames,
			 ::testing::Values("A", "\x41", "\x80", "\xff", "x", "ends in a newline\n", "\n",
					   every_byte_value()),
			 [](const ::testing::TestParamInfo<std::string> &param) {
				 return "m" + std::to_string(param.index);
			 });

TEST(Client, PausesBeforeTheFirstSignalOfEveryByte)
{
	const transfer t = send_to_recorder("pace");
	ASSERT_EQ(exit_code(t.client), 0);
	ASSERT_EQ(t.records.size(), 8U * 6);
	for (std::size_t i = 8; i < t.records.size(); i += 8)
		EXPECT_GE(t.records[i].received_ns - t.records[i - 1].acked_ns, 50'000)
			<< "byte " << i / 8 << " followed its predecessor's last acknowledgement too soon";
}

struct arguments {
	const char *what;
	std::vector<std::string> args; // "PID" stands for the recorder's process ID
	bool accepted;
};

std::string with_pid(const std::string &arg, pid_t pid)
{
	const std::string key = "PID";
	const std::size_t at = arg.find(key);
	if (at == std::string::npos)
		return arg;
	return arg.substr(0, at) + std::to_string(pid) + arg.substr(at + key.size());
}

void PrintTo(const arguments &a, std::ostream *os)
{
	*os << a.what;
}

class Arguments : public ::testing::TestWithParam<arguments> {};

TEST_P(Arguments, AreCheckedBeforeAnySignal)
{
	recorder rec = start_recorder({});
	std::vector<std::string> args;
	for (const std::string &a : GetParam().args)
		args.push_back(with_pid(a, rec.pid));
	// 2^32 + the pid must not wrap onto the pid, and 2^32 - pid negated neither.
	for (std::string &a : args) {
		if (a == "WRAPPED")
			a = std::to_string(4294967296LL + rec.pid);
		if (a == "NEGATED")
			a = "-" + std::to_string(4294967296LL - rec.pid);
	}
	const outcome o = run_client(args);
	const std::vector<signal_record> records = stop_recorder(rec);
	EXPECT_EQ(o.output, "");
	if (GetParam().accepted) {
		EXPECT_EQ(exit_code(o), 0);
		EXPECT_EQ(decode(records, o.pid), frame("m"));
	} else {
		EXPECT_EQ(exit_code(o), client_exit::refused);
		EXPECT_TRUE(records.empty()) << records.size() << " signals sent";
	}
}

INSTANTIATE_TEST_SUITE_P(
	Table, Arguments,
	::testing::Values(arguments{"none", {}, false}, arguments{"pid only", {"PID"}, false},
			  arguments{"three", {"PID", "m", "extra"}, false},
			  arguments{"empty message", {"PID", ""}, false},
			  arguments{"zero", {"0", "m"}, false}, arguments{"negative", {"-7", "m"}, false},
			  arguments{"letters", {"abc", "m"}, false}, arguments{"empty pid", {"", "m"}, false},
			  arguments{"two signs", {"--PID", "m"}, false},
			  arguments{"sign then blank", {"+ PID", "m"}, false},
			  arguments{"beyond 32 bits", {"WRAPPED", "m"}, false},
			  arguments{"negated beyond 32 bits", {"NEGATED", "m"}, false},
			  arguments{"plain", {"PID", "m"}, true},
			  arguments{"blanks and plus", {"  +PID", "m"}, true},
			  arguments{"whitespace mix", {"\t\n\v\f\r PID", "m"}, true},
			  arguments{"trailing letters", {"PIDabc", "m"}, true},
			  arguments{"leading zeros", {"000PID", "m"}, true}),
	[](const ::testing::TestParamInfo<arguments> &param) {
		std::string name = param.param.what;
		for (char &ch : name)
			if (ch == ' ')
				ch = '_';
		return name;
	});

recorder start_recorder_on(int cpu, const std::vector<std::string> &options)
{
	const bound_to here(cpu);
	return start_recorder(options);
}

struct transfers {
	const char *what;
	placement where;
	std::vector<std::string> options; // the recorder's
	int runs;
};

void PrintTo(const transfers &t, std::ostream *os)
{
	*os << t.what;
}

// Wherever client and receiver run, and so whether the client polls for its
// acknowledgements or sleeps on them, every rule holds in every transfer.
class Placements : public ::testing::TestWithParam<transfers> {};

TEST_P(Placements, KeepEveryRuleOverManyTransfers)
{
	const std::optional<cpus> on = cpus_for(GetParam().where);
	if (!on)
		GTEST_SKIP() << "this machine cannot give that placement";
	recorder rec = start_recorder_on(on->receiver, GetParam().options);
	std::vector<pid_t> clients;
	{
		const bound_to here(on->client);
		for (int run = 0; run < GetParam().runs; run++) {
			const outcome o = run_client({std::to_string(rec.pid), "ok"});
			ASSERT_EQ(exit_code(o), 0) << "run " << run;
			clients.push_back(o.pid);
		}
	}
	const std::vector<signal_record> records = stop_recorder(rec);
	const std::size_t per_run = 8 * frame("ok").size();
	ASSERT_EQ(records.size(), per_run * clients.size());
	for (std::size_t i = 0; i < records.size(); i++) {
		ASSERT_FALSE(records[i].early) << "signal " << i;
		ASSERT_EQ(records[i].sender, clients[i / per_run]) << "signal " << i;
	}
	for (std::size_t run = 0; run < clients.size(); run++) {
		const std::vector<signal_record> one(records.begin() + static_cast<long>(run * per_run),
						     records.begin() +
							     static_cast<long>((run + 1) * per_run));
		ASSERT_EQ(decode(one, clients[run]), frame("ok")) << "run " << run;
	}
}

INSTANTIATE_TEST_SUITE_P(
	Table, Placements,
	::testing::Values(
		transfers{"handler ack, unpinned", placement::unpinned, {"--instant"}, 300},
		transfers{"handler ack, one CPU", placement::one_cpu, {"--instant"}, 300},
		transfers{"handler ack, two CPUs", placement::two_cpus, {"--instant"}, 300},
		transfers{"synchronous ack, two CPUs", placement::two_cpus, {}, 200},
		transfers{"synchronous ack, unpinned", placement::unpinned, {}, 200},
		// An acknowledgement that comes about when the poll gives up.
		transfers{"ack after 25 us, two CPUs", placement::two_cpus, {"--delay-us", "25"}, 200},
		transfers{"ack after 35 us, unpinned", placement::unpinned, {"--delay-us", "35"}, 200}),
	[](const ::testing::TestParamInfo<transfers> &param) {
		std::string name = param.param.what;
		for (char &ch : name)
			if (ch == ' ' || ch == ',')
				ch = '_';
		return name;
	});

constexpr const char *strace_path = "/usr/bin/strace";

// Where CI runs, strace must be there; elsewhere its absence skips.
bool has_strace()
{
	if (access(strace_path, X_OK) == 0)
		return true;
	if (std::getenv("CI") != nullptr)
		ADD_FAILURE() << "strace is missing";
	return false;
}

struct traced_transfer {
	outcome client;
	std::vector<signal_record> records;
	pid_t client_pid = 0;           // strace's child, as the recorder saw it
	std::vector<std::string> calls; // the trace, one system call a line
};

// The client run under strace, which lists the calls named in `strace_options`
// and may hold some back; client and recorder on the CPUs given.
traced_transfer send_traced(const std::vector<std::string> &strace_options, const cpus &on,
			    const std::vector<std::string> &recorder_options, const std::string &message)
{
	recorder rec = start_recorder_on(on.receiver, recorder_options);
	char trace[] = "/tmp/client-trace-XXXXXX";
	const int fd = mkstemp(trace);
	close(fd);
	std::vector<std::string> argv{strace_path, "-f", "-qq", "-o", trace};
	argv.insert(argv.end(), strace_options.begin(), strace_options.end());
	// LeakSanitizer cannot run under ptrace; the sanitizer build's client
	// would fail on it, not on the protocol.
	for (const char *tail : {"-E", "ASAN_OPTIONS=detect_leaks=0", CLIENT_PATH})
		argv.emplace_back(tail);
	argv.push_back(std::to_string(rec.pid));
	argv.push_back(message);
	const auto started = std::chrono::steady_clock::now();
	child c;
	{
		const bound_to here(on.client);
		c = spawn(argv);
	}
	traced_transfer t;
	t.client = finish_client(c, started);
	t.records = stop_recorder(rec);
	t.client_pid = t.records.empty() ? 0 : t.records[0].sender;
	std::ifstream lines(trace);
	for (std::string line; std::getline(lines, line);)
		t.calls.push_back(line);
	unlink(trace);
	return t;
}

bool is_poll(const std::string &call)
{
	return call.find("rt_sigtimedwait") != std::string::npos &&
	       call.find("{tv_sec=0, tv_nsec=0}") != std::string::npos;
}

bool is_send(const std::string &call)
{
	return call.find("pidfd_send_signal(") != std::string::npos ||
	       call.find("kill(") != std::string::npos;
}

struct wait_path {
	const char *name;
	placement where;
	std::vector<std::string> options; // the recorder's
	std::string message;
	std::size_t polls_after; // signals sent before the polls that count
	bool polls;
};

void PrintTo(const wait_path &w, std::ostream *os)
{
	*os << w.name;
}

class WaitPaths : public ::testing::TestWithParam<wait_path> {};

// A poll for the acknowledgement is a zero timeout; a sleep on it, none.
// Polls that keep missing rest only for a while: a slow start must not cost
// a long message its polling.
TEST_P(WaitPaths, PollOnlyWhereTheReceiverCanRunAlongside)
{
	const wait_path &w = GetParam();
	if (!has_strace())
		GTEST_SKIP() << "needs strace, to see which wait the client makes";
	const std::optional<cpus> on = cpus_for(w.where);
	if (!on)
		GTEST_SKIP() << "this machine cannot give that placement";
	const traced_transfer t = send_traced({"-e", "trace=rt_sigtimedwait,pidfd_send_signal,kill"}, *on,
					      w.options, w.message);
	std::size_t sends = 0;
	int waits = 0;
	int polls = 0;
	for (const std::string &call : t.calls) {
		sends += is_send(call) ? 1 : 0;
		waits += call.find("rt_sigtimedwait") != std::string::npos ? 1 : 0;
		polls += is_poll(call) && sends > w.polls_after ? 1 : 0;
	}
	EXPECT_EQ(exit_code(t.client), 0);
	EXPECT_EQ(decode(t.records, t.client_pid), frame(w.message));
	EXPECT_EQ(t.records.size(), 8 * frame(w.message).size());
	EXPECT_GE(waits, static_cast<int>(t.records.size()));
	if (w.polls)
		EXPECT_GT(polls, 0) << "the client slept on every acknowledgement after signal "
				    << w.polls_after;
	else
		EXPECT_EQ(polls, 0) << "the client polled on a CPU it shares with the receiver";
}

INSTANTIATE_TEST_SUITE_P(Table, WaitPaths,
			 ::testing::Values(wait_path{"one_cpu", placement::one_cpu, {}, "hi", 0, false},
					   wait_path{"two_cpus", placement::two_cpus, {}, "hi", 0, true},
					   // Sixteen acknowledgements too slow for any poll, then quick ones.
					   wait_path{"two_cpus_after_a_slow_start",
						     placement::two_cpus,
						     {"--delay-us", "3000", "--slow-until", "16"},
						     std::string(40, 'x'),
						     100,
						     true}),
			 [](const ::testing::TestParamInfo<wait_path> &param) {
				 return std::string(param.param.name);
			 });

// The receiver holds the last acknowledgement a while, then sends it and
// exits at once, as `receiver -n 1` does; meanwhile each of the client's
// waits returns 150 ms late, as if it had stood that long without a CPU.
// That is longer than the liveness tick, so the acknowledgement lands while
// a wait that took the tick is held back, and the client then finds the
// receiver gone with the acknowledgement pending behind the tick.
TEST(Client, TakesTheLastAcknowledgementOfAReceiverThatHasEnded)
{
	if (!has_strace())
		GTEST_SKIP() << "needs strace, to hold the client's waits back";
	const std::string message = "z";
	const std::string last = std::to_string(8 * frame(message).size());
	const traced_transfer t =
		send_traced({"-e", "trace=rt_sigtimedwait", "-e", "inject=rt_sigtimedwait:delay_exit=150000"},
			    cpus{}, {"--hold-ack", last, "500", "--end-after", last}, message);
	EXPECT_EQ(exit_code(t.client), 0) << "a message acknowledged in full was reported as failed";
	EXPECT_EQ(decode(t.records, t.client_pid), frame(message));
	EXPECT_EQ(t.records.size(), 8 * frame(message).size());
}

TEST(Client, NeverSendsBeforeASlowAcknowledgement)
{
	const transfer t = send_to_recorder("slow, slow", {"--delay-us", "2000"});
	EXPECT_EQ(exit_code(t.client), 0);
	expect_sound(t.client, t.records, "slow, slow");
}

// A stray SIGUSR1 is no acknowledgement, and a stray SIGUSR2 must not end
// the client: either way the transfer goes on as if nothing had come.
class Strays : public ::testing::TestWithParam<int> {};

TEST_P(Strays, NeverPassForAnAcknowledgement)
{
	recorder rec = start_recorder({"--silent-after", "0"});
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(rec.pid), "never"});
	// SIGUSR2 is ignored before the SIGUSR1 handler goes in.
	ASSERT_TRUE(catches(client.pid, SIGUSR1, hang_limit));
	{
		const stray_sender stray(client.pid, 100us, GetParam());
		exited(client, hang_limit);
	}
	const outcome o = finish_client(client, started);
	const std::vector<signal_record> records = stop_recorder(rec);
	EXPECT_EQ(exit_code(o), client_exit::no_ack);
	EXPECT_EQ(records.size(), 1U) << "a stray let the next signal out";
}

TEST_P(Strays, LeaveTheFrameIntact)
{
	const std::string message = "flooded";
	// A slow receiver leaves room for an early signal to show.
	recorder rec = start_recorder({"--delay-us", "200"});
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(rec.pid), message});
	ASSERT_TRUE(catches(client.pid, SIGUSR1, hang_limit));
	{
		const stray_sender stray(client.pid, 50us, GetParam());
		exited(client, hang_limit);
	}
	const outcome o = finish_client(client, started);
	const std::vector<signal_record> records = stop_recorder(rec);
	// A stray SIGUSR1 pending when the acknowledgement comes swallows it,
	// so under that flood giving up is allowed; SIGUSR2 never interferes.
	if (GetParam() == SIGUSR1)
		EXPECT_TRUE(exit_code(o) == client_exit::success || exit_code(o) == client_exit::no_ack)
			<< exit_code(o);
	else
		EXPECT_EQ(exit_code(o), 0);
	expect_sound(o, records, message);
}

INSTANTIATE_TEST_SUITE_P(Signals, Strays, ::testing::Values(SIGUSR1, SIGUSR2),
			 [](const ::testing::TestParamInfo<int> &param) {
				 return param.param == SIGUSR1 ? "SIGUSR1" : "SIGUSR2";
			 });

// No process has this ID, or only a zombie, whose exit was never reaped:
// either way retrying cannot help.
class NoSuchProcess : public ::testing::TestWithParam<bool> {};

TEST_P(NoSuchProcess, FailsAtOnce)
{
	const bool zombie = GetParam();
	// No process ever has this ID: the kernel's limit is far lower.
	std::string pid = "2147483647";
	child dead;
	if (zombie) {
		dead = spawn({"/bin/true"});
		ASSERT_TRUE(exited(dead, hang_limit));
		pid = std::to_string(dead.pid);
	}
	const outcome o = run_client({pid, "hello"});
	if (zombie)
		discard(dead);
	EXPECT_EQ(exit_code(o), client_exit::no_such_process);
	EXPECT_EQ(o.output, "");
}

INSTANTIATE_TEST_SUITE_P(Client, NoSuchProcess, ::testing::Bool(),
			 [](const ::testing::TestParamInfo<bool> &param) {
				 return param.param ? "zombie" : "never_existed";
			 });

TEST(Client, FailsWhenNotPermittedToSignalTheReceiver)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to run the client as nobody";
	recorder rec = start_recorder({});
	const outcome o = run_client({std::to_string(rec.pid), "hello"}, identity::nobody);
	const std::vector<signal_record> records = stop_recorder(rec);
	if (exit_code(o) == 126 || exit_code(o) == 127)
		GTEST_SKIP() << "the client binary cannot be run as nobody from here";
	EXPECT_EQ(exit_code(o), client_exit::not_permitted);
	EXPECT_TRUE(records.empty());
	EXPECT_LT(o.took, 2s) << "refusal should not wait for an acknowledgement";
}

// A thread's id is accepted by kill but names no process to pin, so a
// client given one must refuse it before any signal, not fall back to the
// bare pid as it does on kernels that have no pidfds.
TEST(Client, FailsWhenTheReceiverCannotBePinned)
{
	child threaded = spawn({THREADED_PATH});
	const std::string thread_id = read_line(threaded.out, 5000ms);
	ASSERT_FALSE(thread_id.empty()) << "the threaded fixture gave no thread id";
	const outcome o = run_client({thread_id, "hello"});
	const bool signalled = exited(threaded, 100ms);
	discard(threaded);
	EXPECT_EQ(exit_code(o), client_exit::unpinnable);
	EXPECT_EQ(o.output, "");
	EXPECT_FALSE(signalled) << "the client signalled the thread's process";
}

// A receiver that exits mid-message is gone, whether its parent reaps it
// at once or not at all: the client must notice well before its patience
// runs out.
struct exited_receiver {
	const char *name;
	bool reaped;     // as soon as it is gone, as its parent would
	const char *why; // why giving up late is wrong
};

void PrintTo(const exited_receiver &e, std::ostream *os)
{
	*os << e.name;
}

class ExitedReceivers : public ::testing::TestWithParam<exited_receiver> {};

TEST_P(ExitedReceivers, AreGivenUpOnSoonMidMessage)
{
	const exited_receiver &c = GetParam();
	recorder rec = start_recorder({"--exit-after", "20"});
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(rec.pid), "interrupted"});
	std::vector<signal_record> records;
	if (c.reaped) {
		exited(rec, hang_limit);
		records = stop_recorder(rec);
	}
	const outcome o = finish_client(client, started);
	if (!c.reaped)
		records = stop_recorder(rec);
	EXPECT_EQ(exit_code(o), client_exit::receiver_ended);
	EXPECT_EQ(records.size(), 20U);
	EXPECT_LT(o.took, 4s) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
	Client, ExitedReceivers,
	::testing::Values(
		exited_receiver{"reaped", true,
				"should notice the receiver is gone well before its patience runs out"},
		exited_receiver{"not_reaped", false, "an exited receiver is gone, reaped or not"}),
	[](const ::testing::TestParamInfo<exited_receiver> &param) { return std::string(param.param.name); });

struct lapse {
	const char *what;
	std::vector<std::string> options; // the recorder's
	std::size_t signals;              // what the client sends before it gives up
};

void PrintTo(const lapse &l, std::ostream *os)
{
	*os << l.what;
}

class Lapses : public ::testing::TestWithParam<lapse> {};

TEST_P(Lapses, EndInNoAcknowledgementAfterThePatience)
{
	const transfer t = send_to_recorder("hello", GetParam().options);
	EXPECT_EQ(exit_code(t.client), client_exit::no_ack);
	EXPECT_EQ(t.records.size(), GetParam().signals);
	expect_sound(t.client, t.records, "hello");
}

INSTANTIATE_TEST_SUITE_P(Receivers, Lapses,
			 ::testing::Values(lapse{"silent after 12 signals", {"--silent-after", "12"}, 13},
					   lapse{"acknowledges with SIGUSR2", {"--ack-with", "12"}, 1}),
			 [](const ::testing::TestParamInfo<lapse> &param) {
				 return param.index == 0 ? "silent" : "wrong_signal";
			 });

// The third acknowledgement is held when the stop comes, and the stop
// outlasts the client's patience.  Stopped alone, the client finds the
// answer waiting; stopped with the receiver, as Ctrl-Z stops a whole job, it
// runs on first and must give the receiver back the time it lost.
class Stops : public ::testing::TestWithParam<bool> {};

TEST_P(Stops, DoNotCountAgainstTheReceiver)
{
	const bool receiver_too = GetParam();
	recorder rec = start_recorder({"--hold-ack", "3", "300"});
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(rec.pid), "stop"});
	ASSERT_TRUE(catches(client.pid, SIGUSR1, hang_limit));
	std::this_thread::sleep_for(100ms);
	if (receiver_too)
		kill(rec.pid, SIGSTOP);
	kill(client.pid, SIGSTOP);
	std::this_thread::sleep_for(6s);
	kill(client.pid, SIGCONT);
	if (receiver_too) {
		std::this_thread::sleep_for(50ms);
		kill(rec.pid, SIGCONT);
	}
	const outcome o = finish_client(client, started);
	const std::vector<signal_record> records = stop_recorder(rec);
	EXPECT_EQ(exit_code(o), 0);
	expect_sound(o, records, "stop");
}

INSTANTIATE_TEST_SUITE_P(Client, Stops, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &param) {
	return param.param ? "with_the_receiver" : "client_alone";
});

TEST(Client, RefusesItsOwnProcessId)
{
	// The shell's pid becomes the client's own through exec.
	const auto started = std::chrono::steady_clock::now();
	child c = spawn({"/bin/sh", "-c", "exec \"$0\" $$ m", CLIENT_PATH});
	const outcome o = finish_client(c, started);
	EXPECT_EQ(exit_code(o), client_exit::refused);
	EXPECT_EQ(o.output, "");
}

// Inside a PID namespace of its own, the receiver ends while the client is
// stopped mid-message, and a fresh receiver is given the same pid.  The
// client must not carry on into it.
std::string receiver_replaced_mid_message()
{
	recorder first = start_recorder({});
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(first.pid), std::string(5000, 'r')});
	if (!catches(client.pid, SIGUSR1, hang_limit))
		return "the client never started";
	std::this_thread::sleep_for(30ms);
	kill(client.pid, SIGSTOP);
	int status = 0;
	waitpid(client.pid, &status, WUNTRACED);
	// The recorder acknowledges what it was sent before it takes SIGTERM.
	const std::size_t first_took = stop_recorder(first).size();
	const bool handed_on = hand_on_pid(first.pid);
	recorder second = start_recorder({});
	kill(client.pid, SIGCONT);
	const outcome o = finish_client(client, started);
	const std::size_t second_took = stop_recorder(second).size();
	std::ostringstream report;
	report << (handed_on && second.pid == first.pid) << ' ' << exit_code(o) << ' ' << first_took << ' '
	       << second_took;
	return report.str();
}

TEST(Client, NeverFollowsTheReceiversPidIntoAnotherProcess)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, for a PID namespace in which a pid can be handed on";
	const std::optional<std::string> report =
		in_pid_namespace(receiver_replaced_mid_message, 2 * hang_limit);
	if (!report)
		GTEST_SKIP() << "no PID namespace could be made here";
	std::istringstream fields(*report);
	bool same_pid = false;
	int status = 0;
	std::size_t first_took = 0;
	std::size_t second_took = 0;
	ASSERT_TRUE(fields >> same_pid >> status >> first_took >> second_took) << *report;
	if (!same_pid)
		GTEST_SKIP() << "the namespace did not hand the pid on";
	EXPECT_EQ(status, client_exit::receiver_ended);
	EXPECT_GT(first_took, 0U);
	EXPECT_LT(first_took, 8U * 5002) << "the message ended before the receiver did";
	EXPECT_EQ(second_took, 0U) << "the client signalled the process that took over the receiver's pid";
}

} // namespace
