# Thin front to CMake: the two commands the README starts with, and a few more.
# Every target first checks that what it needs is installed and otherwise
# fails before it configures anything, naming the Debian packages to install
# (the NEEDS_ lists below; docs/BUILDING.md says what each target needs).
BUILD ?= build
CMAKE ?= cmake
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# The programs the project builds, installs and packages (as NAME.exe in the
# Windows builds).
PROGRAMS = grizzen grizzen-check

.PHONY: all build demo test bench clean windows test-windows

all: build

# Fails, naming what to install, unless every WHAT=PACKAGE of the target's
# NEEDS_ list is there (cmake/prerequisites.sh). A target that runs others
# first sets CHECK_FOR and NEEDS for them, which they inherit: make test
# checks for GoogleTest before build configures anything.
REQUIRE = $(CURDIR)/cmake/prerequisites.sh "make $(or $(CHECK_FOR),$@)" $(or $(NEEDS),$(NEEDS_$@))

# Configures the build folder $(1) with the CMake options $(2). CMake writes
# its cache even when configuring fails, and a later configure would keep
# that cache's settings (empty release flags, the host's archiver and
# linker), so a folder this configure made is removed again when it fails.
# A folder that was there before keeps its cache: CMakeLists.txt refuses one
# that no finished configure wrote, or that was made for another toolchain.
CONFIGURE = if [ -e $(1) ]; then made=; else made=yes; fi; \
	$(CMAKE) -S . -B $(1) $(2) || { [ -z "$$made" ] || rm -rf $(1); exit 1; }

# The C++ compiler CMake takes for this machine: $CXX when set, else c++,
# which Debian's g++ provides.
HOST_CXX := $(if $(filter environment command line,$(origin CXX)),$(firstword $(CXX)),c++)
NEEDS_build = $(CMAKE)=cmake $(HOST_CXX)=$(if $(findstring clang,$(HOST_CXX)),clang,g++)
NEEDS_demo = $(NEEDS_build)
# Without GoogleTest the build makes the program alone; ctest then fails
# saying what to install, and make test says so before building.
NEEDS_test = $(NEEDS_build) /usr/include/gtest/gtest.h=libgtest-dev
test: CHECK_FOR = test
test: NEEDS = $(NEEDS_test)

build:
	@$(REQUIRE)
	$(call CONFIGURE,$(BUILD),-DCMAKE_BUILD_TYPE=Release)
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# Converts copies of the bundled samples in a scratch folder of the build tree;
# builds the programs only, not the tests.
demo:
	@$(REQUIRE)
	$(call CONFIGURE,$(BUILD),-DCMAKE_BUILD_TYPE=Release)
	$(CMAKE) --build $(BUILD) -j $(JOBS) $(addprefix --target ,$(PROGRAMS))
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
	{ ctest --output-on-failure --no-tests=error -j $(JOBS) 2>&1; echo $$? >Testing/ctest-status; } | \
	$(CURDIR)/tests/skips.sh Testing/Temporary/LastTest.log && exit "$$(cat Testing/ctest-status)")

test: build
	@$(REQUIRE)
	$(call RUN_CTEST,$(BUILD))

# Builds the release programs and the floor program in $(BUILD)/bench and
# measures grizzen against plain copies of the same bytes, and grizzen-check
# against grizzen over the same outputs; inputs go to a temporary folder,
# removed after. BENCH_FLAGS=--quick tries it out on smaller cases with
# fewer runs; BENCH_FLAGS="--base OTHER/grizzen" times another grizzen
# binary in the same loops.
BENCH_FLAGS ?=
NEEDS_bench = $(NEEDS_build) python3=python3 /usr/bin/time=time

bench:
	@$(REQUIRE)
	bench/run --build $(BUILD)/bench $(BENCH_FLAGS)

# Cross-builds the programs for 32-bit Windows (the tool's own target) and
# for 64-bit Windows (the one the tests run under Wine) with mingw-w64, the
# compilers' win32 thread model. The zip is made in a folder of its own
# (package-zip): a $(WIN32_BUILD) that an earlier make package configured
# for packaging is set back.
WIN32_BUILD ?= build-win32
WIN64_BUILD ?= build-win64
NEEDS_WIN32 = $(CMAKE)=cmake i686-w64-mingw32-g++-win32=g++-mingw-w64-i686-win32 \
	i686-w64-mingw32-windres=binutils-mingw-w64-i686 i686-w64-mingw32-objdump=binutils-mingw-w64-i686
NEEDS_WIN64 = $(CMAKE)=cmake x86_64-w64-mingw32-g++-win32=g++-mingw-w64-x86-64-win32 \
	x86_64-w64-mingw32-windres=binutils-mingw-w64-x86-64 x86_64-w64-mingw32-objdump=binutils-mingw-w64-x86-64
NEEDS_windows = $(NEEDS_WIN32) $(NEEDS_WIN64)

# Checks each program's exe in the build folder $(1) (tests/windows/check-exe.sh
# with the arguments $(2)).
CHECK_EXES = for program in $(PROGRAMS); do tests/windows/check-exe.sh $(1)/$$program.exe $(2) || exit 1; done

windows:
	@$(REQUIRE)
	$(call CONFIGURE,$(WIN32_BUILD),-DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  -DGRIZZEN_PACKAGE=OFF)
	$(CMAKE) --build $(WIN32_BUILD) -j $(JOBS)
	$(call CHECK_EXES,$(WIN32_BUILD),pei-i386 i686-w64-mingw32-objdump)
	$(call CONFIGURE,$(WIN64_BUILD),-DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
	  -DGRIZZEN_WINDOWS_TEST_EXES=ON)
	$(CMAKE) --build $(WIN64_BUILD) -j $(JOBS)
	$(call CHECK_EXES,$(WIN64_BUILD),pei-x86-64 x86_64-w64-mingw32-objdump)

# The tests that run the binary, run against the 64-bit exe under Wine, and
# the unit tests that need no POSIX system, built for Windows (the posix
# thread model, for GoogleTest) from GoogleTest's sources and run there.
WIN64_TEST_BUILD ?= build-win64-tests
NEEDS_test-windows = $(NEEDS_test) $(NEEDS_windows) \
	x86_64-w64-mingw32-g++-posix=g++-mingw-w64-x86-64-posix \
	/usr/src/googletest/CMakeLists.txt=googletest /usr/lib/wine/wine64=wine64
test-windows: CHECK_FOR = test-windows
test-windows: NEEDS = $(NEEDS_test-windows)

test-windows: build windows
	@$(REQUIRE)
	$(call CONFIGURE,$(WIN64_TEST_BUILD),-DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64-tests.cmake)
	$(CMAKE) --build $(WIN64_TEST_BUILD) -j $(JOBS) --target grizzen_windows_unit_tests
	tests/windows/run-e2e.sh $(WIN64_BUILD)/grizzen.exe \
	  $(BUILD)/tests/grizzen_e2e_tests $(BUILD)/tests/grizzen_interop_tests \
	  $(WIN64_TEST_BUILD)/tests/windows/grizzen_windows_unit_tests.exe

clean:
	rm -rf $(BUILD) $(WIN32_BUILD) $(WIN64_BUILD) $(WIN64_TEST_BUILD) $(PACKAGE_BUILD) $(PACKAGE_WIN32_BUILD)

# A Debian package of the programs for this machine, in $(PACKAGE_BUILD)
# (make package-deb, which needs no Windows compiler), and a zip of the
# 32-bit Windows exes with their texts, in $(PACKAGE_WIN32_BUILD) (make
# package-zip); make package makes both. Each is built in a folder of its
# own, emptied first, so a package never holds what an earlier configure or
# build left. check-package lints the first, installs it, tries it and
# removes it again (as root), checks the second's list of files, and
# rebuilds the exes from scratch to check that the zip's are the same bytes;
# check-package-deb checks the Debian package alone.
PACKAGE_BUILD ?= build-package
PACKAGE_WIN32_BUILD ?= build-package-win32
# dpkg-buildflags gives Debian's hardening flags; without dpkg-shlibdeps
# CPack would make a package with no Depends.
NEEDS_package-deb = $(NEEDS_build) dpkg-buildflags=dpkg-dev dpkg-shlibdeps=dpkg-dev
NEEDS_package-zip = $(NEEDS_WIN32) i686-w64-mingw32-strip=binutils-mingw-w64-i686 groff=groff-base
package: CHECK_FOR = package
package: NEEDS = $(NEEDS_package-deb) $(NEEDS_package-zip)

.PHONY: package package-deb package-zip check-package check-package-deb

package: package-deb package-zip

# The Debian package is built with Debian's hardening flags, all of them.
# CPack makes the folders it packs with the builder's umask; under umask 022
# every package has folders open to all users, whatever umask make ran under.
package-deb:
	@$(REQUIRE)
	rm -rf $(PACKAGE_BUILD)
	flags=$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh) || exit 1; \
	eval "$$flags"; \
	$(call CONFIGURE,$(PACKAGE_BUILD),-DCMAKE_BUILD_TYPE=Release -DGRIZZEN_TESTS=OFF -DGRIZZEN_PACKAGE=ON \
	  "-DCMAKE_CXX_FLAGS=$${CPPFLAGS-} $${CXXFLAGS-}" "-DCMAKE_EXE_LINKER_FLAGS=$${LDFLAGS-}")
	$(CMAKE) --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && umask 022 && cpack -G DEB

package-zip:
	@$(REQUIRE)
	rm -rf $(PACKAGE_WIN32_BUILD)
	$(call CONFIGURE,$(PACKAGE_WIN32_BUILD),-DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DGRIZZEN_TESTS=OFF -DGRIZZEN_PACKAGE=ON)
	$(CMAKE) --build $(PACKAGE_WIN32_BUILD) -j $(JOBS)
	$(call CHECK_EXES,$(PACKAGE_WIN32_BUILD),pei-i386 i686-w64-mingw32-objdump)
	cd $(PACKAGE_WIN32_BUILD) && umask 022 && cpack -G ZIP

# tests/package/check.sh checks for what it needs itself, and says what to
# install.
check-package:
	PROGRAMS="$(PROGRAMS)" JOBS=$(JOBS) tests/package/check.sh \
	  $(PACKAGE_BUILD)/grizzen_*.deb $(PACKAGE_WIN32_BUILD)/grizzen-*-win32.zip

check-package-deb:
	PROGRAMS="$(PROGRAMS)" tests/package/check.sh $(PACKAGE_BUILD)/grizzen_*.deb

# The whole test suite again, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer; the end-to-end tests run the sanitized tool.
SANITIZE_BUILD ?= build-sanitize
CLANGXX ?= clang++
# clang's runtime libraries are in a folder of clang's version.
CLANG_RUNTIME = $(shell $(CLANGXX) --print-runtime-dir 2>/dev/null || echo /usr/lib/llvm/lib/clang/lib/linux)
NEEDS_SANITIZERS = $(CMAKE)=cmake $(CLANGXX)=clang $(CLANG_RUNTIME)/libclang_rt.asan-x86_64.a=libclang-rt-14-dev \
	$(CLANG_RUNTIME)/libclang_rt.ubsan_standalone-x86_64.a=libclang-rt-14-dev
NEEDS_test-sanitize = $(NEEDS_SANITIZERS) /usr/include/gtest/gtest.h=libgtest-dev
NEEDS_fuzz = $(NEEDS_SANITIZERS) $(CLANG_RUNTIME)/libclang_rt.fuzzer-x86_64.a=libclang-rt-14-dev

.PHONY: test-sanitize fuzz clean-checks

test-sanitize:
	@$(REQUIRE)
	$(call CONFIGURE,$(SANITIZE_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=$(CLANGXX) -DGRIZZEN_SANITIZE=ON)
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
	@$(REQUIRE)
	$(call CONFIGURE,$(FUZZ_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=$(CLANGXX) -DGRIZZEN_FUZZ=ON -DGRIZZEN_TESTS=OFF)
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
# qemu names 32-bit x86 i386.
NEEDS_test-cross = $(CMAKE)=cmake /usr/src/googletest/CMakeLists.txt=googletest \
	$(foreach target,$(CROSS_TARGETS),$(target)-g++=g++-$(target) \
	  qemu-$(subst i686,i386,$(firstword $(subst -, ,$(target))))-static=qemu-user-static)

.PHONY: test-cross clean-cross

test-cross:
	@$(REQUIRE)
	set -e; for target in $(CROSS_TARGETS); do \
	  $(call CONFIGURE,$(CROSS_BUILD)/$$target,-DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/$$target.cmake); \
	  $(CMAKE) --build $(CROSS_BUILD)/$$target -j $(JOBS); \
	  $(call RUN_CTEST,$(CROSS_BUILD)/$$target); \
	done

clean: clean-cross
clean-cross:
	rm -rf $(CROSS_BUILD)
