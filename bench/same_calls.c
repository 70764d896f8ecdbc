/* The second yardstick for peak memory: a C program that makes each of the
 * client's library calls once, signalling only itself.  What it maps beyond the
 * trivial program is the shared C library code those calls live in. */
#include <signal.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static void caught(int signo)
{
	(void)signo;
}

int main(void)
{
	const struct itimerval tick = {{0, 100000}, {0, 100000}};
	struct timespec now;
	siginfo_t info;
	sigset_t set;

	prctl(PR_SET_TIMERSLACK, 1UL);
	sigemptyset(&set);
	sigaddset(&set, SIGUSR1);
	sigaddset(&set, SIGALRM);
	signal(SIGUSR1, caught);
	sigprocmask(SIG_BLOCK, &set, NULL);
	setitimer(ITIMER_REAL, &tick, NULL);
	clock_gettime(CLOCK_MONOTONIC, &now);
	usleep(1);
	kill(getpid(), SIGUSR1);
	sigwaitinfo(&set, &info);
	return 0;
}
