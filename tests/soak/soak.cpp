// Thousands of transfers under mixed load and faults.  Each transfer picks
// a message, a receiver (the example receiver or the recorder told to
// misbehave, or a crowd of 2 to 16 clients at once at the example receiver)
// and, per batch, whether busy loops load every core.  It then
// judges the run from what the receiver saw and the client's exit status,
// and counts what must never happen.
//
//   soak [--runs N] [--budget SECONDS] [--short] [--seed S] [--jobs J] [--only INDEX]
//
// Every transfer is derived from the seed and its index, so `--seed S
// --only INDEX` replays one.

#include "client_run.hpp"
#include "crowd.hpp"
#include "peer.hpp"
#include "placement.hpp"
#include "pressure.hpp"
#include "process.hpp"
#include "receiver_run.hpp"
#include "stray_sender.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

enum class kind { example, instant, delayed, flood, exits, stopped, unreaped, crowd, count };

constexpr std::array<const char *, static_cast<std::size_t>(kind::count)> kind_names{
	"example receiver",         "instant ack",         "delayed ack 0-2 ms",
	"stray SIGUSR1 flood",      "receiver exits",      "receiver stopped (SIGSTOP)",
	"receiver exits, unreaped", "many clients at once"};

enum class verdict {
	delivered,
	gave_up,
	hang,
	false_success,
	early_signal,
	healthy_failed,
	wrong_sender,
	half_message_shown,
	ended_by_signal,
	mixed,
	count
};

constexpr std::array<const char *, static_cast<std::size_t>(verdict::count)> verdict_names{
	"delivered, exit 0",
	"gave up, exit 5 or 6",
	"HANG past the deadline",
	"FALSE SUCCESS: exit 0, frame wrong",
	"EARLY SIGNAL before the acknowledgement",
	"FAILED on a healthy unloaded receiver",
	"SIGNAL FROM A STRANGER at the receiver",
	"HALF MESSAGE shown by the receiver",
	"client ENDED BY A SIGNAL",
	"MIXED, PARTIAL OR TWICE among clients at once"};

bool forbidden(verdict v)
{
	return v != verdict::delivered && v != verdict::gave_up;
}

// A healthy receiver's client that fails is a fault only where it could
// run: on a machine whose tasks waited for a CPU less than this share of
// the transfer's time, with no busy loops of ours.
constexpr double quiet_stall_share = 0.05;

struct plan {
	kind k = kind::example;
	std::string message;
	std::vector<std::string> crowd; // many clients at once: one message each
	long delay_us = 0;
	long fault_at = 0; // the signal at which the receiver exits or stops
};

// 2 to 16 messages of 1 to 256 bytes, each a line of its own: any byte but
// the newline, after a prefix that tells them apart.
std::vector<std::string> crowd_messages(std::mt19937_64 &rng)
{
	std::vector<std::string> messages(std::uniform_int_distribution<std::size_t>(2, 16)(rng));
	std::uniform_int_distribution<int> byte(1, 0xfe);
	for (std::size_t i = 0; i < messages.size(); i++) {
		std::string &m = messages[i];
		m = std::to_string(i) + ":";
		for (std::size_t n = std::uniform_int_distribution<std::size_t>(1, 256)(rng); n > 0; n--) {
			const int b = byte(rng);
			m += static_cast<char>(b >= '\n' ? b + 1 : b);
		}
	}
	return messages;
}

plan make_plan(std::uint64_t seed, std::uint64_t index)
{
	std::mt19937_64 rng(seed * 0x9e3779b97f4a7c15ULL + index);
	plan p;
	p.k = static_cast<kind>(
		std::uniform_int_distribution<int>(0, static_cast<int>(kind::count) - 1)(rng));
	// Slow acknowledgements cost up to 2 ms a signal: keep those messages short.
	const std::size_t longest = p.k == kind::delayed || p.k == kind::flood ? 128 : 4096;
	const std::size_t length = std::uniform_int_distribution<std::size_t>(1, longest)(rng);
	std::uniform_int_distribution<int> byte(1, 0xff);
	p.message.resize(length);
	for (char &c : p.message)
		c = static_cast<char>(byte(rng));
	p.delay_us = std::uniform_int_distribution<long>(0, 2000)(rng);
	const long signals = static_cast<long>(8 * (length + 2));
	p.fault_at = std::uniform_int_distribution<long>(1, signals - 1)(rng);
	if (p.k == kind::crowd)
		p.crowd = crowd_messages(rng);
	return p;
}

struct result {
	verdict v = verdict::delivered;
	double took_s = 0;
	std::vector<verdict> each; // many clients at once: one verdict per client
};

verdict judge_exit(const outcome &o, bool healthy, bool quiet)
{
	if (!o.status)
		return verdict::hang;
	const int code = exit_code(o);
	if (code < 0)
		return verdict::ended_by_signal;
	if (code != client_exit::success && !gave_up(code))
		return verdict::false_success;
	if (gave_up(code))
		return healthy && quiet ? verdict::healthy_failed : verdict::gave_up;
	return verdict::delivered;
}

bool was_quiet(const stall_meter &meter, bool loaded)
{
	const std::optional<double> stalled = meter.share();
	return !loaded && (!stalled || *stalled < quiet_stall_share);
}

result with_example_receiver(const plan &p, bool loaded)
{
	child rx = start_receiver(RECEIVER_PATH);
	const stall_meter meter;
	const auto started = clock_type::now();
	child c = start_client({std::to_string(rx.pid), p.message});
	exited_unless_stalled(c, hang_limit);
	// The receiver goes first, while the client's pid is still its own.
	const std::string shown = stop_receiver(rx).shown;
	const outcome o = finish_client(c, started);
	result r{judge_exit(o, true, was_quiet(meter, loaded)),
		 std::chrono::duration<double>(o.took).count(),
		 {}};
	if (r.v == verdict::delivered && shown != p.message + "\n")
		r.v = verdict::false_success;
	if (r.v != verdict::delivered && !shown.empty())
		r.v = verdict::half_message_shown;
	return r;
}

std::vector<std::string> recorder_options(const plan &p)
{
	switch (p.k) {
	case kind::instant:
		return {"--instant"};
	case kind::delayed:
		return {"--delay-us", std::to_string(p.delay_us)};
	case kind::flood:
		return {"--delay-us", "100"};
	case kind::exits:
	case kind::unreaped:
		return {"--exit-after", std::to_string(p.fault_at)};
	case kind::stopped:
		return {"--stop-after", std::to_string(p.fault_at)};
	default:
		return {};
	}
}

// Waits for the client; a receiver that exits on its own is reaped at once,
// as a parent would, except in the unreaped case.
void wait_reaping(child &client, recorder &rec, std::vector<signal_record> &records, bool reap_recorder)
{
	exited_unless_stalled(client, hang_limit, [&] {
		if (reap_recorder && !rec.reaped && exited(rec, milliseconds{0}))
			records = stop_recorder(rec);
	});
}

result with_recorder(const plan &p, bool loaded)
{
	recorder rec = start_recorder(recorder_options(p));
	const stall_meter meter;
	const auto started = clock_type::now();
	child c = start_client({std::to_string(rec.pid), p.message});
	std::vector<signal_record> records;
	if (p.k == kind::flood) {
		catches(c.pid, SIGUSR1, hang_limit);
		const stray_sender stray(c.pid, 50us);
		exited_unless_stalled(c, hang_limit);
	} else {
		wait_reaping(c, rec, records, p.k == kind::exits);
	}
	if (!rec.reaped) {
		kill(rec.pid, SIGTERM);
		kill(rec.pid, SIGCONT);
		records = stop_recorder(rec);
	}
	const outcome o = finish_client(c, started);
	const bool healthy = p.k == kind::instant || p.k == kind::delayed;
	result r{judge_exit(o, healthy, was_quiet(meter, loaded)),
		 std::chrono::duration<double>(o.took).count(),
		 {}};
	if (r.v == verdict::hang || r.v == verdict::ended_by_signal)
		return r;
	for (const signal_record &s : records) {
		if (s.sender != o.pid)
			return {verdict::wrong_sender, r.took_s, {}};
		if (s.early)
			return {verdict::early_signal, r.took_s, {}};
	}
	if (r.v == verdict::delivered &&
	    (decode(records, o.pid) != frame(p.message) || records.size() != 8 * frame(p.message).size()))
		r.v = verdict::false_success;
	return r;
}

// Standard signals that meet merge, so a client of the crowd may give up;
// none may see its message mixed, cut, shown twice, or missing although it
// exited 0.
result with_crowd(const plan &p)
{
	child rx = start_receiver(RECEIVER_PATH);
	const std::string pid = std::to_string(rx.pid);
	const auto started = clock_type::now();
	std::vector<child> clients = start_crowd({static_cast<int>(p.crowd.size())}, [&](std::size_t i) {
		return start_client({pid, p.crowd[i]});
	});
	for (const child &c : clients)
		exited_unless_stalled(c, hang_limit);
	const std::string shown = stop_receiver(rx).shown;
	std::vector<int> codes;
	result r;
	for (child &c : clients) {
		const outcome o = finish_client(c, started);
		codes.push_back(exit_code(o));
		r.each.push_back(judge_exit(o, false, false));
		r.took_s = std::max(r.took_s, std::chrono::duration<double>(o.took).count());
	}
	const crowd_verdict v = judge_crowd(p.crowd, codes, shown);
	for (const std::size_t i : v.missing)
		r.each[i] = verdict::false_success;
	r.each.insert(r.each.end(), v.unknown.size() + v.twice.size(), verdict::mixed);
	return r;
}

result run_transfer(const plan &p, bool loaded)
{
	if (p.k == kind::crowd)
		return with_crowd(p);
	return p.k == kind::example ? with_example_receiver(p, loaded) : with_recorder(p, loaded);
}

// Busy loops on every CPU it may use, for as long as it lives.
class load {
      public:
	explicit load(bool on)
	{
		if (!on)
			return;
		for (int i = usable_cpus(); i > 0; i--)
			spinners.emplace_back([this] {
				volatile unsigned long n = 0;
				while (!done.load(std::memory_order_relaxed))
					n = n + 1;
			});
	}
	load(const load &) = delete;
	load &operator=(const load &) = delete;
	~load()
	{
		done.store(true);
		for (std::thread &t : spinners)
			t.join();
	}

      private:
	std::atomic<bool> done{false};
	std::vector<std::thread> spinners;
};

struct settings {
	std::uint64_t runs = 2000;
	double budget_s = 3600;
	std::uint64_t seed = 0;
	unsigned jobs = 16;
	long long only = -1;
};

struct tally {
	std::array<std::array<std::uint64_t, static_cast<std::size_t>(verdict::count)>,
		   static_cast<std::size_t>(kind::count)>
		counts{};
	std::array<double, static_cast<std::size_t>(kind::count)> worst_give_up{};
	std::array<std::uint64_t, 2> loaded_runs{};
	std::vector<std::string> failures;
};

void record_one(tally &t, std::uint64_t index, const plan &p, bool loaded, const result &r);

// A crowd counts one run per client, and one more for every line that is
// mixed, cut or shown twice.
void record(tally &t, std::mutex &m, std::uint64_t index, const plan &p, bool loaded, const result &r)
{
	const std::lock_guard<std::mutex> lock(m);
	if (r.each.empty())
		record_one(t, index, p, loaded, r);
	for (const verdict v : r.each)
		record_one(t, index, p, loaded, result{v, r.took_s, {}});
}

void record_one(tally &t, std::uint64_t index, const plan &p, bool loaded, const result &r)
{
	const auto k = static_cast<std::size_t>(p.k);
	t.counts[k][static_cast<std::size_t>(r.v)]++;
	t.loaded_runs[loaded ? 1 : 0]++;
	if (r.v == verdict::gave_up)
		t.worst_give_up[k] = std::max(t.worst_give_up[k], r.took_s);
	if (forbidden(r.v))
		t.failures.push_back("transfer " + std::to_string(index) + " (" + kind_names[k] + ", " +
				     std::to_string(p.message.size()) + " bytes" +
				     (loaded ? ", loaded" : "") +
				     "): " + verdict_names[static_cast<std::size_t>(r.v)]);
}

void print(const tally &t)
{
	std::printf("\n%-26s %6s %10s %8s %10s %14s\n", "kind of run", "runs", "delivered", "gave up",
		    "forbidden", "worst give-up");
	for (std::size_t k = 0; k < t.counts.size(); k++) {
		std::uint64_t runs = 0;
		std::uint64_t bad = 0;
		for (std::size_t v = 0; v < t.counts[k].size(); v++) {
			runs += t.counts[k][v];
			if (forbidden(static_cast<verdict>(v)))
				bad += t.counts[k][v];
		}
		std::printf("%-26s %6llu %10llu %8llu %10llu %12.2f s\n", kind_names[k],
			    static_cast<unsigned long long>(runs),
			    static_cast<unsigned long long>(
				    t.counts[k][static_cast<std::size_t>(verdict::delivered)]),
			    static_cast<unsigned long long>(
				    t.counts[k][static_cast<std::size_t>(verdict::gave_up)]),
			    static_cast<unsigned long long>(bad), t.worst_give_up[k]);
	}
	std::printf("runs with every core loaded: %llu, unloaded: %llu\n",
		    static_cast<unsigned long long>(t.loaded_runs[1]),
		    static_cast<unsigned long long>(t.loaded_runs[0]));
	for (const std::string &f : t.failures)
		std::printf("%s\n", f.c_str());
}

int soak(const settings &s)
{
	std::printf("soak: seed %llu, %llu transfers, %u at a time\n",
		    static_cast<unsigned long long>(s.seed), static_cast<unsigned long long>(s.runs), s.jobs);
	std::fflush(stdout);
	tally t;
	std::mutex m;
	std::mt19937_64 batch_rng(s.seed);
	const auto started = clock_type::now();
	std::uint64_t next = s.only >= 0 ? static_cast<std::uint64_t>(s.only) : 0;
	const std::uint64_t end = s.only >= 0 ? next + 1 : s.runs;
	while (next < end &&
	       std::chrono::duration<double>(clock_type::now() - started).count() < s.budget_s) {
		// A third of the batches run with every core busy.
		const bool loaded = batch_rng() % 3 == 0;
		const load busy(loaded);
		std::vector<std::thread> workers;
		for (unsigned j = 0; j < s.jobs && next < end; j++, next++)
			workers.emplace_back([&t, &m, &s, loaded, index = next] {
				const plan p = make_plan(s.seed, index);
				record(t, m, index, p, loaded, run_transfer(p, loaded));
			});
		for (std::thread &w : workers)
			w.join();
	}
	print(t);
	const auto failed = static_cast<unsigned long long>(t.failures.size());
	std::uint64_t total = 0;
	for (const auto &row : t.counts)
		for (const std::uint64_t n : row)
			total += n;
	std::printf("soak: %.0f s, seed %llu\n",
		    std::chrono::duration<double>(clock_type::now() - started).count(),
		    static_cast<unsigned long long>(s.seed));
	std::printf("%llu passed, %llu failed\n", static_cast<unsigned long long>(total) - failed, failed);
	return failed == 0 ? 0 : 1;
}

settings parse(int argc, char **argv)
{
	settings s;
	s.seed = std::random_device{}();
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		const bool has_value = i + 1 < argc;
		if (a == "--short")
			s.runs = 200;
		else if (a == "--runs" && has_value)
			s.runs = std::strtoull(argv[++i], nullptr, 10);
		else if (a == "--budget" && has_value)
			s.budget_s = std::strtod(argv[++i], nullptr);
		else if (a == "--seed" && has_value)
			s.seed = std::strtoull(argv[++i], nullptr, 10);
		else if (a == "--jobs" && has_value)
			s.jobs = std::max(1U, static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10)));
		else if (a == "--only" && has_value)
			s.only = std::strtoll(argv[++i], nullptr, 10);
		else {
			std::fprintf(stderr, "usage: soak [--runs N] [--budget SECONDS] [--short] [--seed S] "
					     "[--jobs J] [--only INDEX]\n");
			std::exit(2);
		}
	}
	return s;
}

} // namespace

int main(int argc, char **argv)
{
	return soak(parse(argc, argv));
}
