# The two commands: `make run` and `make test`. Everything else is a step of theirs.
JOBS ?= $(shell nproc)
BUILD ?= build
BUILD_SAN ?= build-sanitize

.PHONY: run test bootstrap frontend build build-sanitize test-cpp test-sanitize test-frontend test-e2e test-window fuzz bench clean

run: bootstrap frontend build
	@if [ -x $(BUILD)/src/shell/quelvorin ]; then exec $(BUILD)/src/shell/quelvorin; \
	else exec $(BUILD)/src/headless/quelvorin-headless; fi

test: bootstrap frontend build test-cpp build-sanitize test-sanitize test-frontend test-e2e test-window fuzz

bootstrap:
	@bash scripts/bootstrap

frontend:
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent build; fi

build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The sanitizer build runs the C++ suites only; the window is not part of it.
build-sanitize:
	cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_BUILD_WINDOW=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQV_BUILD_FUZZ=ON
	cmake --build $(BUILD_SAN) -j $(JOBS)

test-cpp:
	cd $(BUILD) && ctest --output-on-failure -j 2

test-sanitize:
	cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j 2

test-frontend:
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent test:unit; fi

test-e2e:
	@if [ -f frontend/package.json ] && [ -d frontend/e2e ]; then cd frontend && QV_HEADLESS=$(CURDIR)/$(BUILD)/src/headless/quelvorin-headless npm run --silent test:e2e; fi

test-window:
	@if [ -x $(BUILD)/src/shell/quelvorin ] && [ -x scripts/window-smoke ]; then scripts/window-smoke $(BUILD)/src/shell/quelvorin; fi

fuzz:
	@if [ -x scripts/run-fuzzers ]; then scripts/run-fuzzers $(BUILD_SAN); fi

bench: bootstrap frontend
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_WINDOW=OFF
	cmake --build build-bench -j $(JOBS)
	bash bench/run

clean:
	rm -rf $(BUILD) $(BUILD_SAN) build-bench
