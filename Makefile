# Every target installs what it needs first (scripts/install-deps.sh installs only what is
# missing), so these commands work on a fresh Debian machine.
BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
PACKAGE_BUILD ?= build-package
FUZZ_BUILD ?= build-fuzz
WINDOWS_BUILD ?= build-windows
# The libraries built for Windows, once per machine (scripts/build-windows-deps.sh).
TOLVINK_WINDOWS_DEPS ?= /var/cache/tolvink-windows-deps
export TOLVINK_WINDOWS_DEPS
FUZZ_SECONDS ?= 600
JOBS       ?= $(shell nproc)
ARGS       ?= --help

.PHONY: deps build run test test-release test-asan test-fuzz fuzz fuzz-build bench package clean \
        windows-deps windows test-windows package-windows

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j$(JOBS)

# The window; FILE, when given, is opened at start: make run FILE=../shared/fcs-corpus/a.fcs
run: build
	$(BUILD)/app/tolvink $(if $(FILE),"$(FILE)")

test: test-release test-asan test-fuzz test-windows

test-release: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j$(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTOLVINK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer/lsan.supp ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

# Every fuzz target for FUZZ_SECONDS (default 10 minutes each) from random seeds; the tests
# replay each target's regression inputs and the committed seeds once, so a commit always
# gives one result.
fuzz: fuzz-build
	bash scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	bash scripts/run-fuzz.sh $(FUZZ_BUILD) fixed

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVINK_FUZZ=ON -DTOLVINK_BUILD_APP=OFF -DTOLVINK_BUILD_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j$(JOBS)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTOLVINK_BUILD_BENCH=ON -DTOLVINK_BUILD_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	cmake --build $(BENCH_BUILD) --target run-benchmarks

# A .deb of the programs, the desktop entry, the icon and the FCS file type:
# apt install ./$(PACKAGE_BUILD)/tolvink_*.deb
# Built with Debian's hardening flags, as lintian expects of a package; lintian then checks it.
package: deps
	DEB_BUILD_MAINT_OPTIONS=hardening=+all; export DEB_BUILD_MAINT_OPTIONS; \
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DTOLVINK_BUILD_TESTS=OFF \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build $(PACKAGE_BUILD) -j$(JOBS)
	cd $(PACKAGE_BUILD) && cpack
	lintian --fail-on error $(PACKAGE_BUILD)/tolvink_*.deb

# Windows: the library, tolvink-cli.exe and their tests cross-built with MinGW-w64 into
# $(WINDOWS_BUILD), the tests run under Wine. No window: Qt is not built for MinGW here.
windows-deps:
	@bash scripts/install-windows-deps.sh
	@bash scripts/build-windows-deps.sh $(JOBS)

windows: windows-deps
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DTOLVINK_BUILD_APP=OFF -DTOLVINK_LINUX_CLI=$(abspath $(BUILD))/cli/tolvink-cli
	cmake --build $(WINDOWS_BUILD) -j$(JOBS)

# Under Wine, with one wineserver for the whole run, so Wine starts once, not once per test;
# the Linux tolvink-cli is built too, for the test that compares the two programs' output.
test-windows: deps windows
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j$(JOBS) --target tolvink-cli
	bash scripts/test-windows.sh $(WINDOWS_BUILD) $(JOBS)

package-windows: windows
	cmake --build $(WINDOWS_BUILD) --target package-windows

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD) $(WINDOWS_BUILD)
