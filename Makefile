# Front door of the build. `make demo` and `make test` work on a fresh machine:
# each first installs the Debian packages it needs (scripts/setup.sh).
JOBS ?= $(shell nproc)
SECONDS ?= 60
RELEASE := build/release
ASAN := build/asan
FUZZDIR := build/fuzz
export ASAN_OPTIONS ?= halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS ?= halt_on_error=1:print_stacktrace=1

.PHONY: all setup release asan test demo bench fuzz format clean

all: release

setup:
	@scripts/setup.sh test

release: setup
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j $(JOBS)

asan: setup
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOK_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)

# Every test twice: the release build, then the sanitizer build.
test: release asan
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

demo: release
	scripts/demo.sh $(RELEASE)

bench:
	@scripts/setup.sh bench
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVOK_BENCH=ON -DVOK_TESTS=OFF
	cmake --build build/bench -j $(JOBS)
	scripts/bench.sh build/bench

fuzz:
	@scripts/setup.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZDIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOK_FUZZ=ON -DVOK_TESTS=OFF
	cmake --build $(FUZZDIR) -j $(JOBS)
	scripts/fuzz.sh $(FUZZDIR) $(SECONDS)

format:
	find src pack tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
