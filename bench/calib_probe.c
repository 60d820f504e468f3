/* The machine's pace (calib.h) in a plain process of its own, no JVM: every
 * GAP_MS for SECONDS, one line "REALTIME_MS CPU MEM_MS ALU_MS ILP_MS BUSY" (BUSY:
 * the share of CPUS_BUSY, a taskset-style range such as 0-5, that was busy
 * since the line before, from /proc/stat). Run beside the benchmark on the
 * same CPUs, or alone: build/bench/calib_probe SECONDS [GAP_MS [FIRST-LAST]]. */
#define _GNU_SOURCE
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "calib.h"

static double NowMs(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* Busy and all jiffies of the CPUs first..last, from /proc/stat. */
static void Jiffies(int first, int last, long long* busy, long long* all) {
    *busy = *all = 0;
    FILE* f = fopen("/proc/stat", "r");
    if (f == NULL) return;
    char line[512];
    while (fgets(line, sizeof line, f) != NULL) {
        int cpu;
        long long v[8];
        if (sscanf(line, "cpu%d %lld %lld %lld %lld %lld %lld %lld %lld", &cpu, &v[0], &v[1], &v[2], &v[3],
                   &v[4], &v[5], &v[6], &v[7]) != 9 ||
            cpu < first || cpu > last)
            continue;
        long long sum = 0;
        for (int i = 0; i < 8; i++) sum += v[i];
        *all += sum;
        *busy += sum - v[3] - v[4]; /* all but idle and iowait */
    }
    fclose(f);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: calib_probe SECONDS [GAP_MS [FIRST-LAST]]\n");
        return 2;
    }
    double seconds = atof(argv[1]);
    long gap = argc > 2 ? atol(argv[2]) : 100;
    int first = 0, last = -1;
    if (argc > 3 && sscanf(argv[3], "%d-%d", &first, &last) != 2) last = first;
    if (!bench_calib_init()) {
        fprintf(stderr, "calib_probe: no memory for the walk\n");
        return 1;
    }
    long long busy0, all0, busy, all;
    Jiffies(first, last, &busy0, &all0);
    double end = NowMs(CLOCK_MONOTONIC) + seconds * 1e3;
    while (NowMs(CLOCK_MONOTONIC) < end) {
        int cpu = sched_getcpu();
        double mem = bench_calib_mem_ms(), alu = bench_calib_alu_ms(), ilp = bench_calib_ilp_ms();
        Jiffies(first, last, &busy, &all);
        double share = all > all0 ? (double)(busy - busy0) / (double)(all - all0) : 0;
        busy0 = busy;
        all0 = all;
        printf("%.0f %d %.3f %.3f %.3f %.2f\n", NowMs(CLOCK_REALTIME), cpu, mem, alu, ilp, share);
        fflush(stdout);
        usleep((useconds_t)gap * 1000);
    }
    return 0;
}
