# Thin front to CMake: the two commands the README starts with, and a few more.
BUILD ?= build
CMAKE ?= cmake
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test bench clean windows test-windows

all: build

build:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# Converts copies of the bundled samples in a scratch folder of the build tree;
# builds the program only, not the tests.
demo:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target grizzen
	rm -rf $(BUILD)/demo
	mkdir -p $(BUILD)/demo
	cp samples/*.bmp $(BUILD)/demo/
	cd $(BUILD)/demo && ../grizzen
	@ls -l $(BUILD)/demo

# Runs ctest in the build folder $(1). ctest's output is shown as it comes,
# but its list of the tests that did not run is replaced by one that gives
# each test's reason (tests/skips.sh); fails when a test fails or when there
# is no test at all. make's shell has no pipefail: ctest's status goes
# through a file.
RUN_CTEST = (cd $(1) && mkdir -p Testing && rm -f Testing/Temporary/LastTest.log Testing/ctest-status && \
	{ ctest --output-on-failure --no-tests=error -j $(JOBS); echo $$? >Testing/ctest-status; } | \
	$(CURDIR)/tests/skips.sh Testing/Temporary/LastTest.log && exit "$$(cat Testing/ctest-status)")

test: build
	$(call RUN_CTEST,$(BUILD))

# Builds the release binary and the floor program in $(BUILD)/bench and
# measures grizzen against plain copies of the same bytes; inputs go to a
# temporary folder, removed after. BENCH_FLAGS=--quick tries it out on
# smaller cases with fewer runs.
BENCH_FLAGS ?=

bench:
	bench/run --build $(BUILD)/bench $(BENCH_FLAGS)

# Cross-builds grizzen.exe for 32-bit Windows (the tool's own target) and for
# 64-bit Windows (the one the tests run under Wine) with mingw-w64.
WIN32_BUILD ?= build-win32
WIN64_BUILD ?= build-win64

windows:
	$(CMAKE) -S . -B $(WIN32_BUILD) -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
	$(CMAKE) --build $(WIN32_BUILD) -j $(JOBS)
	tests/windows/check-exe.sh $(WIN32_BUILD)/grizzen.exe pei-i386 i686-w64-mingw32-objdump
	$(CMAKE) -S . -B $(WIN64_BUILD) -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
	  -DGRIZZEN_WINDOWS_TEST_EXES=ON
	$(CMAKE) --build $(WIN64_BUILD) -j $(JOBS)
	tests/windows/check-exe.sh $(WIN64_BUILD)/grizzen.exe pei-x86-64 x86_64-w64-mingw32-objdump

# The tests that run the binary, run against the 64-bit exe under Wine, and
# the unit tests that need no POSIX system, built for Windows and run there.
WIN64_TEST_BUILD ?= build-win64-tests

test-windows: build windows
	$(CMAKE) -S . -B $(WIN64_TEST_BUILD) -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64-tests.cmake
	$(CMAKE) --build $(WIN64_TEST_BUILD) -j $(JOBS) --target grizzen_windows_unit_tests
	tests/windows/run-e2e.sh $(WIN64_BUILD)/grizzen.exe \
	  $(BUILD)/tests/grizzen_e2e_tests $(BUILD)/tests/grizzen_interop_tests \
	  $(WIN64_TEST_BUILD)/tests/windows/grizzen_windows_unit_tests.exe

clean:
	rm -rf $(BUILD) $(WIN32_BUILD) $(WIN64_BUILD) $(WIN64_TEST_BUILD) $(PACKAGE_BUILD)

# A Debian package of the program for this machine, in $(PACKAGE_BUILD), and
# a zip of the 32-bit Windows exe with its texts, in $(WIN32_BUILD).
# check-package lints the first, installs it, tries it and removes it again
# (as root), and checks the second's list of files.
PACKAGE_BUILD ?= build-package

.PHONY: package check-package

# The Debian package is built with Debian's hardening flags, all of them,
# where dpkg-buildflags is there to give them.
package:
	eval "$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh 2>/dev/null)"; \
	$(CMAKE) -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DGRIZZEN_TESTS=OFF -DGRIZZEN_PACKAGE=ON \
	  "-DCMAKE_CXX_FLAGS=$${CPPFLAGS-} $${CXXFLAGS-}" "-DCMAKE_EXE_LINKER_FLAGS=$${LDFLAGS-}"
	$(CMAKE) --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	$(CMAKE) -S . -B $(WIN32_BUILD) -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DGRIZZEN_PACKAGE=ON
	$(CMAKE) --build $(WIN32_BUILD) -j $(JOBS)
	tests/windows/check-exe.sh $(WIN32_BUILD)/grizzen.exe pei-i386 i686-w64-mingw32-objdump
	cd $(WIN32_BUILD) && cpack -G ZIP

check-package:
	tests/package/check.sh $(PACKAGE_BUILD)/grizzen_*.deb $(WIN32_BUILD)/grizzen-*-win32.zip

# The whole test suite again, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer; the end-to-end tests run the sanitized tool.
SANITIZE_BUILD ?= build-sanitize
CLANGXX ?= clang++

.PHONY: test-sanitize fuzz clean-checks

test-sanitize:
	$(CMAKE) -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=$(CLANGXX) -DGRIZZEN_SANITIZE=ON
	$(CMAKE) --build $(SANITIZE_BUILD) -j $(JOBS)
	$(call RUN_CTEST,$(SANITIZE_BUILD))

# Runs every seed and kept regression input once (each must pass), then
# fuzzes the conversion for FUZZ_SECONDS on one core, starting from them;
# during fuzzing, rows wider than 64 KiB are passed over to keep the pace.
# New corpus entries and any crashing input land in the fuzz build folder;
# a finding makes the target fail.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

fuzz:
	$(CMAKE) -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=$(CLANGXX) -DGRIZZEN_FUZZ=ON -DGRIZZEN_TESTS=OFF
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS) --target grizzen_fuzz
	$(FUZZ_BUILD)/fuzz/grizzen_fuzz $(wildcard fuzz/corpus/* fuzz/regressions/*)
	mkdir -p $(FUZZ_BUILD)/corpus
	GRIZZEN_FUZZ_MAX_ROW_BYTES=65536 $(FUZZ_BUILD)/fuzz/grizzen_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	  -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/ \
	  $(FUZZ_BUILD)/corpus fuzz/corpus $(wildcard fuzz/regressions)

clean: clean-checks
clean-checks:
	rm -rf $(SANITIZE_BUILD) $(FUZZ_BUILD)

# The unit, end-to-end and sample tests, cross-built for 32-bit x86 Linux
# (size_t of 32 bits) and for big-endian s390x Linux, and run here under
# qemu's user-mode emulator; the end-to-end tests run the cross-built tool
# through it too. GoogleTest is built from /usr/src/googletest.
CROSS_TARGETS ?= i686-linux-gnu s390x-linux-gnu
CROSS_BUILD ?= build-cross

.PHONY: test-cross clean-cross

test-cross:
	set -e; for target in $(CROSS_TARGETS); do \
	  $(CMAKE) -S . -B $(CROSS_BUILD)/$$target -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/$$target.cmake; \
	  $(CMAKE) --build $(CROSS_BUILD)/$$target -j $(JOBS); \
	  $(call RUN_CTEST,$(CROSS_BUILD)/$$target); \
	done

clean: clean-cross
clean-cross:
	rm -rf $(CROSS_BUILD)
