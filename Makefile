# Front door of the build. `make demo` and `make test` work on a fresh machine:
# each first installs the Debian packages it needs (scripts/setup.sh).
JOBS ?= $(shell nproc)
SECONDS ?= 60
RELEASE := build/release
ASAN := build/asan
DIRECT := build/direct
FUZZDIR := build/fuzz
export ASAN_OPTIONS ?= halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS ?= halt_on_error=1:print_stacktrace=1

PREFIX ?= /usr/local
DEBBUILD := build/deb

.PHONY: all setup release asan direct test demo bench fuzz format clean install uninstall deb install-build

all: release

setup:
	@scripts/setup.sh test

# The prefix is named here too: an install for another PREFIX leaves it in
# build/release's cache, and the packer looks for its module there last.
release: setup
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(RELEASE) -j $(JOBS)

asan: setup
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOK_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)

# Extraction overlaps decoding with writing on a second thread by default;
# the direct build (-DVOK_WRITE_BEHIND=OFF) does everything on one thread,
# and runs every test too, so that both keep the same behaviour.
direct: setup
	cmake -S . -B $(DIRECT) -DCMAKE_BUILD_TYPE=Release -DVOK_WRITE_BEHIND=OFF -DVOK_CROSS_BUILD=OFF
	cmake --build $(DIRECT) -j $(JOBS)

# Every test three times: the release build, the sanitizer build, and the
# release build without the writer thread.
test: release asan direct
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)
	cd $(DIRECT) && ctest --output-on-failure -j $(JOBS)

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

# The release build configured for PREFIX (the packer looks for the module
# there last) and the programs and manual pages built; DESTDIR stages.
install-build: setup
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(RELEASE) -j $(JOBS) --target vokpack voksfx vok_man

install: install-build
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE)

uninstall: install-build
	DESTDIR="$(DESTDIR)" scripts/uninstall.sh $(RELEASE) $(PREFIX)

# build/vok_VERSION_ARCH.deb, from a build of its own for the prefix /usr.
deb: setup
	cmake -S . -B $(DEBBUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DVOK_TESTS=OFF
	cmake --build $(DEBBUILD) -j $(JOBS) --target vokpack voksfx vok_man
	scripts/make_deb.sh $(DEBBUILD) build

format:
	find src pack tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
