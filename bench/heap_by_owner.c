// An LD_PRELOAD counter for bench/stmt_memory: the C heap in use, split by
// the library that asked for it (the first caller outside the C library, the
// C++ runtime and this file), counted only between heap_by_owner_start()
// and the end of the process. With HEAP_BY_OWNER_SITES=1 the driver's part is
// also split by call site (offsets into the library, for addr2line).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

enum { kOwners = 6, kSites = 256, kSlots = 1u << 22 };
static const char* const kOwnerNames[kOwners] = {"other", "driver_manager", "driver",
                                                 "jvm",   "jdk_libs",       "odbcinst"};

static void* (*realMalloc)(size_t);
static void* (*realCalloc)(size_t, size_t);
static void* (*realRealloc)(void*, size_t);
static void (*realFree)(void*);
static int (*realMemalign)(void**, size_t, size_t);

// dlsym itself may call calloc before the real one is known.
static char bootArena[65536];
static size_t bootUsed;
static int InBoot(const void* p) {
    return (const char*)p >= bootArena && (const char*)p < bootArena + sizeof bootArena;
}

static atomic_int counting;
static __thread int inside;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static long long ownerBytes[kOwners];
static uintptr_t siteOffset[kSites];
static long long siteBytes[kSites];
static int siteCount;

// Live blocks: open addressing keyed by address; a freed slot keeps a
// tombstone (1) so that later probes still pass it.
struct Block {
    uintptr_t address;
    uint32_t size;
    int8_t owner;
    int16_t site;
};
static struct Block* blocks;

static void Resolve(void) {
    if (realMalloc != NULL) return;
    realMalloc = (void* (*)(size_t))dlsym(RTLD_NEXT, "malloc");
    realCalloc = (void* (*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
    realRealloc = (void* (*)(void*, size_t))dlsym(RTLD_NEXT, "realloc");
    realFree = (void (*)(void*))dlsym(RTLD_NEXT, "free");
    realMemalign = (int (*)(void**, size_t, size_t))dlsym(RTLD_NEXT, "posix_memalign");
}

static uint32_t Slot(uintptr_t p) {
    return (uint32_t)((p >> 4) * 2654435761u) & (kSlots - 1);
}

static int SiteIndex(uintptr_t offset) {
    for (int i = 0; i < siteCount; i++)
        if (siteOffset[i] == offset) return i;
    if (siteCount == kSites) return kSites - 1;
    siteOffset[siteCount] = offset;
    return siteCount++;
}

static int Owner(uintptr_t* driverOffset) {
    void* frames[12];
    int n = backtrace(frames, 12);
    for (int i = 2; i < n; i++) {
        Dl_info info;
        if (!dladdr(frames[i], &info) || info.dli_fname == NULL) continue;
        const char* f = info.dli_fname;
        if (strstr(f, "libc.so") || strstr(f, "libstdc++") || strstr(f, "heap_by_owner")) continue;
        if (strstr(f, "libodbcinst")) return 5;
        if (strstr(f, "libodbc.so")) return 1;
        if (strstr(f, "libtarvex")) {
            *driverOffset = (uintptr_t)frames[i] - (uintptr_t)info.dli_fbase;
            return 2;
        }
        if (strstr(f, "libjvm")) return 3;
        if (strstr(f, "/jvm/")) return 4;
        return 0;
    }
    return 0;
}

static void Track(void* p, size_t size) {
    if (p == NULL || !atomic_load(&counting) || inside) return;
    inside = 1;
    uintptr_t offset = 0;
    int owner = Owner(&offset);
    pthread_mutex_lock(&lock);
    uint32_t h = Slot((uintptr_t)p);
    while (blocks[h].address > 1) h = (h + 1) & (kSlots - 1);
    blocks[h] = (struct Block){(uintptr_t)p, (uint32_t)size, (int8_t)owner, -1};
    ownerBytes[owner] += (long long)size;
    if (owner == 2) {
        blocks[h].site = (int16_t)SiteIndex(offset);
        siteBytes[blocks[h].site] += (long long)size;
    }
    pthread_mutex_unlock(&lock);
    inside = 0;
}

static void Untrack(void* p) {
    if (p == NULL || blocks == NULL) return;
    pthread_mutex_lock(&lock);
    for (uint32_t h = Slot((uintptr_t)p); blocks[h].address != 0; h = (h + 1) & (kSlots - 1)) {
        if (blocks[h].address != (uintptr_t)p) continue;
        ownerBytes[blocks[h].owner] -= blocks[h].size;
        if (blocks[h].site >= 0) siteBytes[blocks[h].site] -= blocks[h].size;
        blocks[h].address = 1;
        break;
    }
    pthread_mutex_unlock(&lock);
}

void heap_by_owner_start(void) {
    if (blocks == NULL)
        blocks = mmap(NULL, sizeof(struct Block) * kSlots, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    atomic_store(&counting, 1);
}

// Bytes in use per owner (kOwners of them, named by `names`) and per driver
// call site (up to kSites; returns how many sites there are).
int heap_by_owner_read(long long* owners, const char* const** names, long long* sites, uintptr_t* offsets) {
    pthread_mutex_lock(&lock);
    memcpy(owners, ownerBytes, sizeof ownerBytes);
    memcpy(sites, siteBytes, sizeof siteBytes);
    memcpy(offsets, siteOffset, sizeof siteOffset);
    int n = siteCount;
    pthread_mutex_unlock(&lock);
    *names = kOwnerNames;
    return n;
}

void* malloc(size_t n) {
    Resolve();
    void* p = realMalloc(n);
    Track(p, n);
    return p;
}

void* calloc(size_t count, size_t size) {
    if (realCalloc == NULL) {
        size_t want = (count * size + 15) & ~(size_t)15;
        if (bootUsed + want <= sizeof bootArena) {
            void* p = bootArena + bootUsed;
            bootUsed += want;
            return p;
        }
        Resolve();
    }
    void* p = realCalloc(count, size);
    Track(p, count * size);
    return p;
}

void* realloc(void* old, size_t n) {
    Resolve();
    if (InBoot(old)) {
        void* p = realMalloc(n);
        size_t room = (size_t)(bootArena + sizeof bootArena - (char*)old);
        if (p != NULL) memcpy(p, old, n < room ? n : room);
        Track(p, n);
        return p;
    }
    Untrack(old);
    void* p = realRealloc(old, n);
    Track(p, n);
    return p;
}

void free(void* p) {
    if (InBoot(p)) return;
    Resolve();
    Untrack(p);
    realFree(p);
}

int posix_memalign(void** out, size_t alignment, size_t n) {
    Resolve();
    int rc = realMemalign(out, alignment, n);
    if (rc == 0) Track(*out, n);
    return rc;
}
