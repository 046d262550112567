# The two commands: `make run` and `make test`. Everything else is a step of theirs.
JOBS ?= $(shell nproc)
BUILD ?= build
BUILD_SAN ?= build-sanitize
# ON makes every warning in our own code an error (.ci/run builds so); both builds follow it.
WARNINGS_AS_ERRORS ?= OFF

.PHONY: run test bootstrap frontend build build-sanitize test-cpp test-sanitize test-frontend test-e2e test-window test-package fuzz bench clean package

run: bootstrap frontend build
	@if [ -x $(BUILD)/src/shell/quelvorin ]; then exec $(BUILD)/src/shell/quelvorin; fi; \
	echo "make run: no desktop window in $(BUILD)/src/shell (CMake found no GTK 3 and WebKitGTK 4.1 development" \
	  "files, or QV_BUILD_WINDOW is OFF); running quelvorin-headless instead. It serves the program on loopback" \
	  "HTTP at a free port and prints its address (http://127.0.0.1:PORT/?token=...) when ready: open that in a browser." >&2; \
	exec $(BUILD)/src/headless/quelvorin-headless

test: bootstrap frontend build test-cpp build-sanitize test-sanitize test-frontend test-e2e test-window test-package fuzz

bootstrap:
	@bash scripts/bootstrap

frontend:
	cd frontend && npm run --silent build

build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQV_WARNINGS_AS_ERRORS=$(WARNINGS_AS_ERRORS)
	cmake --build $(BUILD) -j $(JOBS)

# The sanitizer build runs the C++ suites only; the window is not part of it.
build-sanitize:
	cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_BUILD_WINDOW=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQV_BUILD_FUZZ=ON \
	  -DQV_WARNINGS_AS_ERRORS=$(WARNINGS_AS_ERRORS)
	cmake --build $(BUILD_SAN) -j $(JOBS)

test-cpp:
	cd $(BUILD) && ctest --output-on-failure -j 2

test-sanitize:
	cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j 2

# The suites below fail rather than skip when what they run is missing: scripts/bootstrap installs it all,
# and a suite that quietly ran nothing would pass for one that ran.
test-frontend:
	cd frontend && npm run --silent test:unit

test-e2e:
	cd frontend && QV_HEADLESS=$(CURDIR)/$(BUILD)/src/headless/quelvorin-headless npm run --silent test:e2e

test-window:
	scripts/window-smoke $(BUILD)/src/shell/quelvorin

# The Debian package of the window, its programs, menu entry, icons and manual pages, in $(BUILD).
package: bootstrap frontend build
	rm -f $(BUILD)/quelvorin_*.deb
	cmake --build $(BUILD) --target package

# The package as a user's machine takes it: lintian, then unpacked into a scratch root, the installed window's
# smoke test and its page module.
test-package: package
	scripts/package-check $(BUILD)/quelvorin_*.deb $(BUILD)/src/shell/quelvorin-bridge-probe

fuzz:
	scripts/run-fuzzers $(BUILD_SAN)

bench: bootstrap frontend
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_WINDOW=OFF \
	  -DQV_WARNINGS_AS_ERRORS=$(WARNINGS_AS_ERRORS)
	cmake --build build-bench -j $(JOBS)
	bash bench/run

clean:
	rm -rf $(BUILD) $(BUILD_SAN) build-bench
