# One entry point: `make test` sets up, builds and runs every test.
JOBS ?= $(shell nproc)
export JOBS
CTEST = ctest --output-on-failure -j $(JOBS)

.PHONY: all build test test-sanitize test-tsan demo fuzz clean

all: build

build:
	./setup.sh

test: build
	$(CTEST) --test-dir build

test-sanitize:
	./setup.sh --sanitize
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(CTEST) --test-dir build-sanitize

# Tests labelled "threaded" under ThreadSanitizer.
test-tsan:
	./setup.sh --tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(CTEST) --test-dir build-tsan -L threaded

# The main job: the loopback server and three clients, a group call and an
# offline message with an attachment; exits 0 only when every step worked.
demo: build
	./build/bin/pttdemo

# Builds the libFuzzer targets into build-fuzz/bin.
fuzz:
	./setup.sh --fuzz

clean:
	rm -rf build build-sanitize build-tsan build-fuzz
