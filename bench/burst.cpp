// Bursts of clients against one receiver, started back to back as a shell
// loop starts them (`for m in ...; do client $PID "$m" & done`), and what
// became of them: how many were served (client exit 0), and whether any
// message was mixed, partial, shown twice, or missing although its client
// exited 0.
//
//   burst [--rounds N] [--receiver PATH] [--client PATH]
//
// Each row of the table gets a fresh receiver; its output goes to a file
// in memory, so that it is never held up by a reader.

#include "children.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct scenario {
	int clients;
	int times;
	int gap_ms; // between two starts; 0: back to back
};

constexpr std::array<scenario, 5> scenarios{{{2, 20, 0}, {8, 4, 0}, {32, 2, 0}, {64, 1, 0}, {32, 1, 5}}};

// Far beyond a client's 5 s of patience.
constexpr int client_limit_ms = 30'000;

long long now_ms()
{
	timespec t{};
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000LL + t.tv_nsec / 1'000'000;
}

// The wait status, or -1 if it had to be killed past the deadline.
int reap_by(child &c, long long deadline_ms)
{
	return reap_child(c, static_cast<int>(std::max(0LL, deadline_ms - now_ms())));
}

std::string read_file(int fd)
{
	std::string all;
	char buf[65536];
	for (off_t at = 0;;) {
		const ssize_t n = pread(fd, buf, sizeof buf, at);
		if (n <= 0)
			return all;
		all.append(buf, static_cast<std::size_t>(n));
		at += n;
	}
}

struct tally {
	int started = 0;
	int served = 0;
	int worst_burst_served = 0;
	int worst_burst_size = 0;
	int unknown = 0; // shown but never sent: mixed or partial
	int twice = 0;
	int missing = 0;      // client exited 0, message not shown
	int shown_failed = 0; // shown although its client exited 1 (allowed)
	int odd_exit = 0;     // killed, hung, or an exit status other than 0 and 1
};

std::string message_for(int row, int burst, int client, std::mt19937 &rng)
{
	std::uniform_int_distribution<int> letter('a', 'z');
	std::uniform_int_distribution<int> length(20, 60);
	std::string m = "row " + std::to_string(row) + " burst " + std::to_string(burst) + " client " +
	                std::to_string(client) + " ";
	for (int i = length(rng); i > 0; i--)
		m += static_cast<char>(letter(rng));
	return m;
}

// One burst: returns the messages and the clients' exit codes.
std::vector<int> run_burst(const std::string &client, const std::string &pid,
                           const std::vector<std::string> &messages, int gap_ms, int null_fd)
{
	std::vector<child> running;
	for (const std::string &m : messages) {
		running.push_back(start_child({client, pid, m}, null_fd));
		if (gap_ms > 0)
			std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
	}
	const long long deadline = now_ms() + client_limit_ms;
	std::vector<int> codes;
	for (child &c : running) {
		const int status = reap_by(c, deadline);
		codes.push_back(status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
	}
	return codes;
}

void judge(tally &t, const std::vector<std::string> &sent, const std::vector<int> &codes,
           const std::string &shown)
{
	std::map<std::string, int> times;
	std::istringstream lines(shown);
	std::string line;
	std::getline(lines, line); // the receiver's process ID
	while (std::getline(lines, line))
		times[line]++;
	std::map<std::string, int> index;
	for (std::size_t i = 0; i < sent.size(); i++)
		index[sent[i]] = codes[i];
	for (const auto &[text, n] : times) {
		if (index.count(text) == 0)
			t.unknown += n;
		else if (n > 1)
			t.twice++;
	}
	for (std::size_t i = 0; i < sent.size(); i++) {
		const bool is_shown = times.count(sent[i]) != 0;
		t.missing += codes[i] == 0 && !is_shown ? 1 : 0;
		t.shown_failed += codes[i] == 1 && is_shown ? 1 : 0;
		t.odd_exit += codes[i] != 0 && codes[i] != 1 ? 1 : 0;
	}
}

tally run_row(const std::string &receiver, const std::string &client, int row, const scenario &sc, int rounds,
              std::mt19937 &rng)
{
	const int shown_fd = memfd_create("shown", MFD_CLOEXEC);
	const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	child rx = start_child({receiver}, shown_fd);
	const long long ready_by = now_ms() + 5000;
	std::string first;
	while (now_ms() < ready_by && (first = read_file(shown_fd)).find('\n') == std::string::npos)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	const std::string pid = std::to_string(rx.pid);
	tally t;
	t.worst_burst_served = sc.clients + 1;
	std::vector<std::string> sent;
	std::vector<int> codes;
	for (int b = 0; b < sc.times * rounds; b++) {
		std::vector<std::string> messages;
		messages.reserve(static_cast<std::size_t>(sc.clients));
		for (int i = 0; i < sc.clients; i++)
			messages.push_back(message_for(row, b, i, rng));
		const std::vector<int> got = run_burst(client, pid, messages, sc.gap_ms, null_fd);
		const auto served = static_cast<int>(std::count(got.begin(), got.end(), 0));
		t.started += sc.clients;
		t.served += served;
		t.worst_burst_served = std::min(t.worst_burst_served, served);
		sent.insert(sent.end(), messages.begin(), messages.end());
		codes.insert(codes.end(), got.begin(), got.end());
	}
	t.worst_burst_size = sc.clients;
	kill(rx.pid, SIGTERM);
	reap_by(rx, now_ms() + 5000);
	judge(t, sent, codes, read_file(shown_fd));
	close(shown_fd);
	close(null_fd);
	return t;
}

std::string describe(const scenario &sc, int rounds)
{
	const int times = sc.times * rounds;
	std::string s = std::to_string(sc.clients) +
	                (sc.gap_ms == 0 ? " together" : ", " + std::to_string(sc.gap_ms) + " ms apart");
	if (times > 1)
		s += ", " + std::to_string(times) + " times";
	return s;
}

void print_row(const scenario &sc, int rounds, const tally &t)
{
	const double share = t.started > 0 ? 100.0 * t.served / t.started : 0;
	char served[64];
	std::snprintf(served, sizeof served, "%d of %d (%.1f %%)", t.served, t.started, share);
	std::printf("| %-26s | %-20s | %3d of %-2d | %d / %d / %d / %d |\n", describe(sc, rounds).c_str(),
	            served, t.worst_burst_served, t.worst_burst_size, t.unknown, t.twice, t.missing,
	            t.odd_exit);
	std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
	std::string receiver = RECEIVER_PATH;
	std::string client = CLIENT_PATH;
	int rounds = 1;
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		if (a == "--rounds" && i + 1 < argc) {
			rounds = std::max(1, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
		} else if (a == "--receiver" && i + 1 < argc) {
			receiver = argv[++i];
		} else if (a == "--client" && i + 1 < argc) {
			client = argv[++i];
		} else {
			std::fprintf(stderr, "usage: burst [--rounds N] [--receiver PATH] [--client PATH]\n");
			return 2;
		}
	}
	std::printf("receiver: %s\nclient: %s\n", receiver.c_str(), client.c_str());
	std::printf("| %-26s | %-20s | %-9s | %s |\n", "clients started", "served (exit 0)", "worst",
	            "mixed or partial / twice / missing though exit 0 / other exit");
	std::printf("|---|---|---|---|\n");
	std::mt19937 rng(std::random_device{}());
	tally all;
	int row = 0;
	for (const scenario &sc : scenarios) {
		const tally t = run_row(receiver, client, row++, sc, rounds, rng);
		print_row(sc, rounds, t);
		all.started += t.started;
		all.served += t.served;
		all.unknown += t.unknown + t.twice + t.missing + t.odd_exit;
		all.shown_failed += t.shown_failed;
	}
	std::printf(
	    "served %d of %d (%.1f %%); forbidden outcomes: %d; shown although the client gave up: %d\n",
	    all.served, all.started, all.started > 0 ? 100.0 * all.served / all.started : 0, all.unknown,
	    all.shown_failed);
	return all.unknown == 0 ? 0 : 1;
}
