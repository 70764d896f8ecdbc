/*
 * Starts clients on a schedule, and judges them from the messages sent, their exit codes and the
 * lines shown. Messages and codes are paired by index but shown lines matched by their whole text,
 * so messages must be distinct and hold no newline.
 */
#include "crowd.hpp"

#include "client_exit.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace testing_support {

namespace {

std::map<std::string, int> times_shown(const std::string &shown)
{
	std::map<std::string, int> times;
	std::istringstream lines(shown);
	for (std::string line; std::getline(lines, line);)
		times[line]++;
	return times;
}

} // namespace

std::vector<child> start_crowd(const crowd_schedule &s, const std::function<child(std::size_t)> &start)
{
	std::vector<child> started;
	const auto first = std::chrono::steady_clock::now();
	for (int i = 0; i < s.clients; i++) {
		// With `together` 2 and a gap of 20 ms, clients 0, 1 and 2 start at 0, 0 and 20 ms.
		const int late = std::max(0, i - std::max(0, s.together - 1));
		std::this_thread::sleep_until(first + milliseconds(late * s.gap_ms));
		started.push_back(start(static_cast<std::size_t>(i)));
	}
	return started;
}

crowd_verdict judge_crowd(const std::vector<std::string> &sent, const std::vector<int> &codes,
			  const std::string &shown)
{
	const std::map<std::string, int> times = times_shown(shown);
	const std::set<std::string> messages(sent.begin(), sent.end());
	crowd_verdict v;
	for (const auto &[line, n] : times) {
		// Shown three times, an unsent line adds three entries, a sent one only one.
		if (messages.count(line) == 0)
			v.unknown.insert(v.unknown.end(), static_cast<std::size_t>(n), line);
		else if (n > 1)
			v.twice.push_back(line);
	}
	for (std::size_t i = 0; i < sent.size() && i < codes.size(); i++) {
		const bool is_shown = times.count(sent[i]) != 0;
		if (codes[i] == client_exit::success) {
			v.served++;
			if (!is_shown)
				v.missing.push_back(i);
		} else if (is_shown) {
			v.shown_failed.push_back(i);
		}
		// An odd client whose message was shown is also in `shown_failed`, yet still counts as
		// forbidden.
		if (codes[i] != client_exit::success && !gave_up(codes[i]))
			v.odd.push_back(i);
	}
	return v;
}

int forbidden(const crowd_verdict &v)
{
	return static_cast<int>(v.unknown.size() + v.twice.size() + v.missing.size() + v.odd.size());
}

} // namespace testing_support
