# The front door: `make` builds a release, `make check` runs every test under
# AddressSanitizer and UndefinedBehaviorSanitizer, `make demo` shows torv at work.
PREFIX ?= /usr/local
JOBS ?= 2
RELEASE_DIR := build/release
CHECK_DIR := build/check
CMAKE_FLAGS ?=
# clang: GCC 12 destroys some temporaries inside co_await expressions twice.
TORV_CXX ?= clang++
WERROR := $(if $(filter true,$(CI)),ON,OFF)

.PHONY: all release check demo install setup fuzz bench clean

all: release

setup:
	@./scripts/setup.sh

release: setup
	CXX=$(TORV_CXX) cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORV_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

check: setup
	@./tests/interop/setup.sh || echo "js-libp2p peer unavailable: the interop tests will be skipped"
	@./tests/interop/mdns/setup.sh || echo "multicast-dns peer unavailable: the mDNS interop tests will be skipped"
	@./tests/interop/dht/setup.sh || echo "bittorrent-dht peer unavailable: the DHT interop test will be skipped"
	CXX=$(TORV_CXX) cmake -S . -B $(CHECK_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORV_SANITIZE=ON -DTORV_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(CHECK_DIR) -j $(JOBS)
	cd $(CHECK_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

demo: release
	./scripts/demo.sh $(RELEASE_DIR)/src/cmd/torv/torv

install: release
	install -D -m 0755 $(RELEASE_DIR)/src/cmd/torv/torv $(DESTDIR)$(PREFIX)/bin/torv

FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 20
fuzz: setup
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORV_TESTS=OFF -DTORV_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_all
	for t in $(FUZZ_DIR)/fuzz/fuzz_*; do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$(basename $$t); \
	  $$t -max_total_time=$(FUZZ_SECONDS) -max_len=4096 $(FUZZ_DIR)/corpus/$$(basename $$t) || exit 1; \
	done

BENCH_DIR := build/bench
bench: setup
	CXX=$(TORV_CXX) cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORV_TESTS=OFF -DTORV_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS) --target p2p_bench dht_bench node_bench
	$(BENCH_DIR)/bench/p2p_bench
	$(BENCH_DIR)/bench/node_bench
	@./tests/interop/dht/setup.sh >/dev/null 2>&1 || true
	$(BENCH_DIR)/bench/dht_bench
	$(BENCH_DIR)/bench/dht_bench --rss
	@if ./tests/interop/setup.sh >/dev/null 2>&1; then echo "js-libp2p to js-libp2p, same machine:"; node tests/interop/bench.mjs; fi

clean:
	rm -rf build
