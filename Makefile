# Wrappers around the CMake build. `make test` and `make run` install what is
# missing first (scripts/install-deps.sh), so they work on a fresh Debian 12;
# `make install` installs only the packages that building the driver needs.
BUILD ?= build
ASAN_BUILD ?= build-asan
RELEASE_BUILD ?= build-release
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 5
FUZZ_LONG_SECONDS ?= 600
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
# The limit for a test that sets none: a guard against a hang, scaled by
# TARVEX_TEST_TIME_SCALE (scripts/test-time.sh) for a machine loaded far
# beyond its processors.
TEST_TIMEOUT = $(shell ./scripts/test-time.sh 1800)

.PHONY: deps build build-release check test test-asan test-tsan test-asan-xa test-tsan-xa test-jnicheck fuzz fuzz-long tidy format format-check run bench soak-cursors soak-race soak-xa soak-api soak-conversions soak-getdata install uninstall clean

deps:
	./scripts/install-deps.sh

# One configuration of $(BUILD) for `make build`, `make run`, `make test` and
# `make install`: a command that configured it differently would make the
# next one recompile every file.
# `make install` leaves the tests out (TESTS=OFF), so it needs no GoogleTest;
# the next `make build` brings them back.
TESTS ?= ON
CONFIGURE_BUILD = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_WERROR=ON \
  -DTARVEX_TESTS=$(TESTS) $(CMAKE_FLAGS)

build: deps
	$(CONFIGURE_BUILD)
	cmake --build $(BUILD) -j $(JOBS)

# The Release configuration users build, with warnings as errors (the
# optimiser at -O3 warns where RelWithDebInfo does not); compiled, not run.
build-release: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# The style checks, the Release build, the tests that need no JVM, the tests
# that start a JVM (once, with the JVM checking every JNI call: a misuse fails
# them, so a plain run of them would only repeat it), the tests that need no
# JVM again under ASan and UBSan and under TSan, then a short run of every
# fuzz target.
test: build
	$(MAKE) format-check
	$(MAKE) tidy
	$(MAKE) build-release
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT) -LE '^jvm$$'
	$(MAKE) test-jnicheck
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) fuzz

# A developer's loop of a few minutes: the build, every test that needs no
# JVM, and of those that start one a group per layer through the Unicode
# library: the JNI core's unit tests, connect, parameters and fetch end to
# end, and pyodbc. CHECK_TESTS=REGEX adds the JVM tests whose names match,
# such as the suites of what a change touched (CHECK_TESTS=Cursor); `make
# test` runs them all.
CHECK_JVM_TESTS = ^(Bridge\.\*|JvmLifecycle\..*|BothLibraries/(Connect|Params|Fetch)\.\*/tarvexu( \(.*\))?|pyodbc_fetch_tarvexu)$$
check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT) -LE '^jvm$$'
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT) -L '^jvm$$' \
	  -R '$(CHECK_JVM_TESTS)$(if $(CHECK_TESTS),|$(CHECK_TESTS))'

# The tests that start a JVM, with the JVM checking every JNI call; a JNI
# warning or error it prints fails the run.
test-jnicheck: build
	./scripts/run-jnicheck.sh $(BUILD) $(JOBS)

# clang-tidy over the driver's sources with the checks in .clang-tidy, using
# the build's compile_commands.json; any finding fails.
tidy: build
	run-clang-tidy -quiet -p $(BUILD) -j $(JOBS) '$(CURDIR)/(src|platform)/'

# clang-format over every C and C++ file of the tree (format rewrites them,
# format-check only reports). TARVEX_SKIP_FORMAT_CHECK=1 skips the check.
FORMAT_FILES = $(shell find src platform tests bench -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) | sort)

# Two passes: clang-format 14 settles some declarations (a function-pointer
# member whose declaration wraps) only on the second.
format: deps
	clang-format -i $(FORMAT_FILES)
	clang-format -i $(FORMAT_FILES)

format-check: deps
	@if [ "$${TARVEX_SKIP_FORMAT_CHECK:-0}" = 1 ]; then \
	  echo "format-check: skipped (TARVEX_SKIP_FORMAT_CHECK=1)"; \
	else \
	  clang-format --dry-run -Werror $(FORMAT_FILES); \
	fi

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVEX_SANITIZE=ON -DTARVEX_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L nojvm --timeout $(TEST_TIMEOUT)

# The tests that need no JVM under ThreadSanitizer: any data race or lock
# order it reports fails the run; scripts/tsan.supp lists the known reports
# it leaves out, each with its reason.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_TSAN=ON -DTARVEX_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) -L nojvm --timeout $(TEST_TIMEOUT)

# The libFuzzer targets (clang, ASan, UBSan, coverage on all driver code),
# each run for FUZZ_SECONDS; a crash, a sanitizer report or a slow input fails.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_SANITIZE=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	./scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The same targets for FUZZ_LONG_SECONDS each (10 minutes by default), for a
# nightly or by-hand run; what they find stays in $(FUZZ_BUILD)/fuzz-corpus.
fuzz-long:
	$(MAKE) fuzz FUZZ_SECONDS=$(FUZZ_LONG_SECONDS)

run: build
	./scripts/run-demo.sh $(BUILD)

# Installs the driver under PREFIX (DESTDIR, when set, is put in front of every
# path, for packaging); see README.md for registering it. Builds only what it
# installs (target install_parts), never the tests, in the configuration
# `make build` uses, so either may come first without rebuilding the other's work.
install: TESTS = OFF
install:
	./scripts/install-deps.sh --build-only
	$(CONFIGURE_BUILD)
	cmake --build $(BUILD) -j $(JOBS) --target install_parts
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what `make install` put under PREFIX (the list it wrote there), and
# nothing else: the user's databases under the same directories stay. Needs
# no build tree.
uninstall:
	DESTDIR=$(DESTDIR) ./scripts/uninstall.sh $(PREFIX)

# The cursor checker over many seeds (SEEDS from FIRST), at most SECONDS in
# each place (both libraries, embedded and network server); a failing seed's
# report names the seed, which TARVEX_CURSOR_SEED=N replays. Seeds from
# 100000 on draw every cursor type (dynamic, mixed and forward-only too);
# those below, static and keyset cursors only. From 200000 another
# connection also holds rows while the cursor opens; from 300000 scrollable
# cursors also go over queries that say FOR UPDATE and rowsets of 100 fill
# over tables of up to 240 rows; from 400000 static and keyset cursors also
# order by a column that is not the key. From 9000000 keyless tables also
# hold duplicate rows, and another connection writes a shown row between the
# fetch and the cursor's write of it (FIRST=9000000 runs those).
SEEDS ?= 2000
FIRST ?= 100000
SECONDS ?= 1200
soak-cursors: build
	cd $(BUILD)/tests/e2e && TARVEX_CURSOR_SEEDS=$(SEEDS) TARVEX_CURSOR_FIRST=$(FIRST) TARVEX_CURSOR_SECONDS=$(SECONDS) \
	  ./e2e_tests --gtest_filter='Places/CursorChecker.Seeds/*'

# The concurrent cursor checker (real threads racing a cursor's writes) with
# RACE_ROUNDS rounds of at most RACE_MS milliseconds per combination, in the
# four places.
RACE_ROUNDS ?= 5000
RACE_MS ?= 60000
soak-race: build
	cd $(BUILD)/tests/e2e && TARVEX_RACE_ROUNDS=$(RACE_ROUNDS) TARVEX_RACE_MS=$(RACE_MS) \
	  ./e2e_tests --gtest_filter='Places/CursorRace.*'

# The XA checker over SEEDS seeds from XA_FIRST (default: the seeds that
# draw every step; from 200000 also the threaded ones; from 400000 also a
# second monitor process and branches left past their time-out), in the
# four places (PLACES=tarvexu_network, say, for one).
soak-xa: build
	cd $(BUILD)/tests/e2e && TARVEX_XA_SEEDS=$(SEEDS) TARVEX_XA_FIRST=$(or $(XA_FIRST),100000) TARVEX_XA_SECONDS=$(SECONDS) \
	  ./e2e_tests --gtest_filter='Places/XaChecker.Seeds/$(or $(PLACES),*)'

# The API state checker over SEEDS seeds from API_FIRST (default 100000), in
# the four places (each library, through the Driver Manager and loaded
# directly; PLACES=tarvex_direct, say, for one).
soak-api: build
	cd $(BUILD)/tests/e2e && TARVEX_API_SEEDS=$(SEEDS) TARVEX_API_FIRST=$(or $(API_FIRST),100000) TARVEX_API_SECONDS=$(SECONDS) \
	  ./e2e_tests --gtest_filter='Places/ApiChecker.Seeds/$(or $(PLACES),*)'

# The conversion matrix whole (every integer boundary of every integer C
# type besides what CI draws), in the four places.
soak-conversions: build
	cd $(BUILD)/tests/e2e && TARVEX_MATRIX=full ./e2e_tests --gtest_filter='Everywhere/ConversionMatrix.*'

# The SQLGetData checker over SEEDS seeds from GETDATA_FIRST (default
# 1000), in the four places (PLACES=tarvex_network, say, for one); a failing
# seed is run alone with SEEDS=1 GETDATA_FIRST=<seed>.
soak-getdata: build
	cd $(BUILD)/tests/e2e && TARVEX_GETDATA_SEEDS=$(SEEDS) TARVEX_GETDATA_FIRST=$(or $(GETDATA_FIRST),1000) \
	  ./e2e_tests --gtest_filter='Places/GetDataChecker.Seeds/$(or $(PLACES),*)'

# The XA checker's threaded seeds (XA_SAN_SEEDS) with the JVM and Derby in
# the process under AddressSanitizer: the JVM's own SIGSEGV handling must
# see its signals (handle_segv=0), and what the JVM keeps until the process
# ends is no leak (detect_leaks=0).
XA_SAN_SEEDS ?= 200000,200001,200002,200003
test-asan-xa: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVEX_SANITIZE=ON -DTARVEX_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target xa_checker_tests
	cd $(ASAN_BUILD)/tests/e2e && TARVEX_XA_SEED=$(XA_SAN_SEEDS) \
	  ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:detect_stack_use_after_return=0 \
	  ./xa_checker_tests --gtest_filter='Places/XaChecker.Seeds/*'

# The same seeds under ThreadSanitizer: scripts/tsan-jvm.supp leaves out
# reports that pass through the JVM and the JDK's libraries (not built with
# TSan), beside the known reports of tsan.supp; a race between the driver's
# own accesses fails the run.
test-tsan-xa: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_TSAN=ON -DTARVEX_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target xa_checker_tests
	cat scripts/tsan.supp scripts/tsan-jvm.supp > $(TSAN_BUILD)/tsan-xa.supp
	cd $(TSAN_BUILD)/tests/e2e && TARVEX_XA_SEED=$(XA_SAN_SEEDS) \
	  TSAN_OPTIONS="halt_on_error=1 report_signal_unsafe=0 suppressions=$(abspath $(TSAN_BUILD))/tsan-xa.supp" \
	  ./xa_checker_tests --gtest_filter='Places/XaChecker.Seeds/*'

bench: build
	BENCH_CASES="$(or $(CASES),$(BENCH_CASES))" ./bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
