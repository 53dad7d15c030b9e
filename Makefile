# The two commands of the README, and the benchmarks.
JOBS ?= $(shell nproc)
LOOPBACK := 127.0.0.0/8,localhost,::1

.PHONY: deps test run bench clean

deps:
	@scripts/install-deps

test: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQO_SANITIZE=ON -DQO_BUILD_BENCH=OFF
	cmake --build build/test -j $(JOBS)
	cd build/test && NO_PROXY=$(LOOPBACK) no_proxy=$(LOOPBACK) ASAN_OPTIONS=detect_leaks=1 \
	  ctest --output-on-failure -j $(JOBS)

build-release: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQO_BUILD_TESTS=OFF -DQO_BUILD_BENCH=OFF
	cmake --build build/release -j $(JOBS)

run: build-release
	@if [ -x build/release/apps/kestrum-launcher/qolauncher ]; then \
	  exec build/release/apps/kestrum-launcher/qolauncher; \
	else \
	  echo "Built libraries:"; \
	  find build/release -name 'libqo_*.a' -printf '  %f\n' | sort; \
	  echo "The programs qolauncher and qolauncher-cli are not built yet; they come with later work."; \
	fi

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQO_BUILD_TESTS=ON -DQO_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target qo_benches
	@found=0; for b in build/bench/bench/*_bench; do \
	  [ -x "$$b" ] || continue; found=1; echo "== $$b"; NO_PROXY=$(LOOPBACK) no_proxy=$(LOOPBACK) "$$b" || exit 1; \
	done; [ $$found -eq 1 ] || echo "No benchmarks are built yet."

clean:
	rm -rf build
