/* See calib.h. */
#define _GNU_SOURCE
#include "calib.h"

#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>

enum {
    kLine = 64,
    kLines = (32 << 20) / kLine, /* beyond the last-level cache this guest sees */
    kReps = 5,                   /* walks per figure, the median taken */
    kSteps = 2000,               /* loads per walk */
    kMuls = 200000,              /* multiplications per chain */
    kRounds = 200000             /* rounds of eight independent additions */
};

static unsigned char* ring;
static volatile uint64_t sink;

static double NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* Every cache line of the ring holds the number of the next line to load; the
 * order is one random cycle through all of them (Sattolo's shuffle), so
 * nearly every step lands on another page and no prefetcher can run ahead of
 * the loads. */
int bench_calib_init(void) {
    if (ring != NULL) return 1;
    void* mem =
        mmap(NULL, (size_t)kLines * kLine, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return 0;
    /* The JVM's heap and the driver's memory are on small pages here; the
     * walk is too, whatever the system's transparent huge page setting. */
    madvise(mem, (size_t)kLines * kLine, MADV_NOHUGEPAGE);
    uint32_t* order = malloc(sizeof(uint32_t) * kLines);
    if (order == NULL) {
        munmap(mem, (size_t)kLines * kLine);
        return 0;
    }
    for (uint32_t i = 0; i < kLines; i++) order[i] = i;
    uint64_t s = 0x9E3779B97F4A7C15ULL;
    for (uint32_t i = kLines - 1; i > 0; i--) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        uint32_t j = (uint32_t)(s % i); /* j < i: one cycle through every line */
        uint32_t t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
    /* order is now a cyclic permutation: line k's successor is order[k]. */
    unsigned char* base = mem;
    for (uint32_t k = 0; k < kLines; k++) *(uint32_t*)(base + (size_t)k * kLine) = order[k];
    free(order);
    ring = base;
    return 1;
}

static double Median(double* v, int n) {
    for (int i = 1; i < n; i++) {
        double t = v[i];
        int j = i - 1;
        for (; j >= 0 && v[j] > t; j--) v[j + 1] = v[j];
        v[j + 1] = t;
    }
    return v[n / 2];
}

double bench_calib_mem_ms(void) {
    if (ring == NULL && !bench_calib_init()) return 0;
    double took[kReps];
    uint32_t k = 0;
    for (int r = 0; r < kReps; r++) {
        double t0 = NowMs();
        for (int i = 0; i < kSteps; i++) k = *(const volatile uint32_t*)(ring + (size_t)k * kLine);
        took[r] = NowMs() - t0;
    }
    sink = k;
    return Median(took, kReps);
}

double bench_calib_alu_ms(void) {
    double took[kReps];
    uint64_t x = sink | 1;
    for (int r = 0; r < kReps; r++) {
        double t0 = NowMs();
        for (int i = 0; i < kMuls; i++) {
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            __asm__ volatile("" : "+r"(x)); /* one multiplication after another, as written */
        }
        took[r] = NowMs() - t0;
    }
    sink = x;
    return Median(took, kReps);
}

double bench_calib_ilp_ms(void) {
    double took[kReps];
    uint64_t a = sink, b = a + 1, c = a + 2, d = a + 3, e = a + 4, f = a + 5, g = a + 6, h = a + 7;
    for (int r = 0; r < kReps; r++) {
        double t0 = NowMs();
        for (int i = 0; i < kRounds; i++) {
            a += 0x9E37;
            b ^= 0x79B9;
            c += 0x7F4A;
            d ^= 0x7C15;
            e += 0x6A09;
            f ^= 0xE667;
            g += 0xBB67;
            h ^= 0xAE85;
            /* each add kept apart: eight chains the core can run side by side */
            __asm__ volatile("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e), "+r"(f), "+r"(g), "+r"(h));
        }
        took[r] = NowMs() - t0;
    }
    sink = a ^ b ^ c ^ d ^ e ^ f ^ g ^ h;
    return Median(took, kReps);
}

int bench_calib_cpu(void) {
    return sched_getcpu();
}
