# The two commands of the README, the ThreadSanitizer run and the benchmarks.
JOBS ?= $(shell nproc)
LOOPBACK := 127.0.0.0/8,localhost,::1

# ThreadSanitizer cannot map its shadow memory under full address-space
# randomisation on newer kernels; run without it where setarch allows.
NO_ASLR := $(shell setarch $$(uname -m) -R true 2>/dev/null && echo setarch $$(uname -m) -R)

.PHONY: deps test test-asan tsan run bench clean

deps:
	@scripts/install-deps

# The whole suite: every test under AddressSanitizer and UBSan, then the cases
# that start threads under ThreadSanitizer.
test: deps
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory tsan

test-asan: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQO_SANITIZE=ON -DQO_BUILD_BENCH=OFF
	cmake --build build/test -j $(JOBS)
	cd build/test && NO_PROXY=$(LOOPBACK) no_proxy=$(LOOPBACK) ASAN_OPTIONS=detect_leaks=1 \
	  ctest --output-on-failure -j $(JOBS)

# The cases labelled "threads" under ThreadSanitizer, in a folder of its own
# (it cannot share a build with AddressSanitizer). -O1, as -O0 runs far slower
# under it; line tables only, which is all its reports need and compiles faster.
# The build runs without randomisation too: discovery starts each test program.
tsan: deps
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DQO_SANITIZE_THREAD=ON -DQO_BUILD_BENCH=OFF
	$(NO_ASLR) cmake --build build/tsan -j $(JOBS) --target qo_thread_tests
	cd build/tsan && NO_PROXY=$(LOOPBACK) no_proxy=$(LOOPBACK) TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$(CURDIR)/cmake/tsan.supp" \
	  $(NO_ASLR) ctest --output-on-failure --no-tests=error -j $(JOBS) -L threads

build-release: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQO_BUILD_TESTS=OFF -DQO_BUILD_BENCH=OFF
	cmake --build build/release -j $(JOBS)

run: build-release
	@# Without a desktop, a private session bus and a virtual X display stand in.
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  exec dbus-run-session -- xvfb-run -a build/release/apps/kestrum-launcher/qolauncher; \
	else \
	  exec build/release/apps/kestrum-launcher/qolauncher; \
	fi

# The real window over a signed loopback channel of the built-in products,
# one of them installed with an update pending, in build/demo with a home of
# its own there; the user's own files are never read or written.
.PHONY: demo
demo: deps
	@scripts/build-demo
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  exec xvfb-run -a build/demo/testing/demo/qo_demo run; \
	else \
	  exec build/demo/testing/demo/qo_demo run; \
	fi

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQO_BUILD_TESTS=ON -DQO_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target qo_benches
	@# Every benchmark runs, so one over its limit does not hide the others'.
	@found=0; failed=""; for b in build/bench/bench/*_bench; do \
	  [ -x "$$b" ] || continue; found=1; echo "== $$b"; \
	  NO_PROXY=$(LOOPBACK) no_proxy=$(LOOPBACK) "$$b" || failed="$$failed $$(basename $$b)"; \
	done; [ $$found -eq 1 ] || echo "No benchmarks are built yet."; \
	if [ -n "$$failed" ]; then echo "Benchmarks that failed:$$failed"; exit 1; fi

clean:
	rm -rf build
