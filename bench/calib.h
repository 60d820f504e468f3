/* The machine's pace beside the benchmark's samples: a fixed piece of plain
 * native work (no JVM, no allocation once made ready), timed in the
 * benchmark's own thread right before each timed sample and after the last.
 * If a process's samples move between levels while this work does not, the
 * process moved; if the work moves with them, the machine did (see
 * doc/performance.md, "The two levels of the process medians"). */
#ifndef TV_BENCH_CALIB_H
#define TV_BENCH_CALIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the walk's memory ready (32 MiB, touched once); 0 when it could not
 * be had. Call it outside anything timed. */
int bench_calib_init(void);

/* Milliseconds of a walk of dependent loads over the 32 MiB, each to a cache
 * line and a page of its own in a shuffled order: memory latency and the
 * page walks of the translation buffer (median of a few walks, so one
 * preemption does not set it). */
double bench_calib_mem_ms(void);

/* Milliseconds of a chain of dependent multiplications in registers: the
 * core's clock and the time the virtual CPU is given, nothing of memory. */
double bench_calib_alu_ms(void);

/* Milliseconds of eight independent chains of additions in registers: as
 * many instructions at once as the core issues, which a busy sibling thread
 * of the same physical core (another guest's, out of sight here) halves. */
double bench_calib_ilp_ms(void);

/* The CPU the calling thread runs on (sched_getcpu), -1 when unknown. */
int bench_calib_cpu(void);

#ifdef __cplusplus
}
#endif

#endif
