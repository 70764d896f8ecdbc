#include "catching.hpp"

namespace {

// A crowd from a shell loop on a small machine comes over hundreds of
// milliseconds, with gaps of tens now and then while the shell waits for
// its CPU.  This long after the last newcomer of a burst, it has come.
constexpr long long crowd_over_ns = 100'000'000;

} // namespace

bool wants_catcher(long long burst_ns, bool serving, long long now_ns)
{
	return !serving || now_ns - burst_ns < crowd_over_ns;
}
