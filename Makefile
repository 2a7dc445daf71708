# Set-up commands:
#   make test          install what is missing, configure, build (host and UEFI), build the host tree
#                      with clang too (build-clang/), run every test
#   make check         the fast loop: build the main tree, run the tests labelled fast (no firmware
#                      boots, no fuzz replays)
#   make clang         build the host tree with clang-14 in build-clang/ and run its fast tests
#   make demo          run the legacy-video tool on the built-in default card
#   make docs          put the tool's real output into the examples of README.md and docs/, and the kept
#                      benchmark run's figures into docs/performance.md
#   make performance   run the benchmarks (minutes; PERF_CPU: the processor) and write their figures into
#                      docs/performance.md
#   make sign KEY=key.pem CERT=cert.pem
#                      both images signed for Secure Boot with sbsign, into build/efi/signed/
#   make fuzz          run every libFuzzer target for FUZZ_SECONDS seconds (build-fuzz/)
#   make format        format every first-party C/C++ source with clang-format
#   make format-check  name the sources that are not formatted (fails if any)
#   make lint          clang-tidy on the driver's folders (also the test lint.driver)
#
# Packages are Debian 12 names; only the missing ones are installed.

BUILD_DIR ?= build
FUZZ_DIR ?= build-fuzz
CLANG_DIR ?= build-clang
FUZZ_SECONDS ?= 60
# What benchmarks, the tool and users run; Debug and RelWithDebInfo build
# warning-free too (make BUILD_TYPE=Debug test).
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
PACKAGES := cmake make g++ pkg-config clang-14 lld-14 llvm-14 libclang-rt-14-dev clang-format-14 clang-tidy-14 \
            libgtest-dev libgmock-dev libbenchmark-dev \
            nlohmann-json3-dev libcli11-dev libpng-dev zlib1g-dev \
            console-setup-linux \
            python3 python3-pil python3-numpy tesseract-ocr \
            ovmf qemu-system-x86 \
            seabios edid-decode python3-jsonschema grub-common grub-efi-amd64-bin nasm patch \
            sbsigntool efitools openssl

.PHONY: all test check clang clang-configure demo docs performance sign deps configure build sanitize fuzz fuzz-configure \
        fuzz-build clean format format-check lint

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" -ne 0 ] && SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DLEGACY_VIDEO_FUZZ_DIR=$(abspath $(FUZZ_DIR))

# The main tree's fuzz.* tests run the fuzz tree's targets, so both are built.
build: configure fuzz-build
	cmake --build $(BUILD_DIR) -j $(JOBS)

# ctest's labels: fast (everything but the two below), firmware (OVMF under
# QEMU) and fuzz (the fuzz targets' replays); ctest -L <label> runs one.
test: build clang
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The fast loop: the main tree only, and its tests labelled fast.
check: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) -L fast

# The host tree once more with clang-14 (warnings are errors there too), and
# its fast tests, so that the clang build keeps working. The sanitized
# copies of the driver's suites run in the main tree already.
clang-configure: deps
	cmake -S . -B $(CLANG_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_C_COMPILER=clang-14 \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DLEGACY_VIDEO_SANITIZED_TESTS=OFF

clang: clang-configure
	cmake --build $(CLANG_DIR) -j $(JOBS)
	ctest --test-dir $(CLANG_DIR) --output-on-failure -j $(JOBS) -L fast

# The same suites under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(BUILD_DIR)-sanitize -DCMAKE_BUILD_TYPE=Debug -DLEGACY_VIDEO_SANITIZE=ON
	cmake --build $(BUILD_DIR)-sanitize -j $(JOBS)
	ctest --test-dir $(BUILD_DIR)-sanitize --output-on-failure -j $(JOBS)

# Only the tool and what it links are built; the pictures go to build/demo.
demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target legacy-video
	$(BUILD_DIR)/bin/legacy-video run --out $(BUILD_DIR)/demo

# The examples in README.md and docs/*.md are the tool's real output; the
# test docs.examples says when they are not.
docs: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target legacy-video legacy_video_efi
	/usr/bin/python3 docs/refresh_examples.py --tool $(BUILD_DIR)/bin/legacy-video --efi $(BUILD_DIR)/efi --write
	/usr/bin/python3 docs/refresh_performance.py --write

# One run of every benchmark, three times each, on one processor; the JSON
# is kept in docs/benchmarks/ and the tables of docs/performance.md are made
# from it. PERF_LOAD says for the page what else ran on the machine.
PERF_CPU ?= $(shell echo $$(($$(nproc) - 1)))
PERF_LOAD ?= other work on the shared machine
performance: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target linear_blt_bench planar_blt_bench probe_bench emu_bench
	/usr/bin/python3 docs/refresh_performance.py --run --build $(BUILD_DIR) --cpu $(PERF_CPU) --load-note "$(PERF_LOAD)"

# Both images signed with the user's key (PEM private key and certificate):
# what a firmware with that certificate in db, or a shim with it in its
# MOK list, loads under Secure Boot (docs/csm_less.md). The unsigned images
# stay where they are.
SIGNED_DIR = $(BUILD_DIR)/efi/signed
sign: configure
	@if [ -z "$(KEY)" ] || [ -z "$(CERT)" ]; then \
	  echo "make sign: give the signing key and its certificate: make sign KEY=key.pem CERT=cert.pem" >&2; exit 2; \
	fi
	cmake --build $(BUILD_DIR) -j $(JOBS) --target legacy_video_efi legacy_bios_provider_efi
	mkdir -p $(SIGNED_DIR)
	for image in LegacyVideo LegacyBiosProvider; do \
	  sbsign --key "$(KEY)" --cert "$(CERT)" --output $(SIGNED_DIR)/$$image.efi $(BUILD_DIR)/efi/$$image.efi && \
	  sbverify --cert "$(CERT)" $(SIGNED_DIR)/$$image.efi || exit 1; \
	done

# The libFuzzer targets: a tree of their own, built with clang and
# instrumented for coverage, ASan and UBSan; only the targets and what they
# link are built.
fuzz-configure: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEGACY_VIDEO_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14

fuzz-build: fuzz-configure
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets

# Each target for FUZZ_SECONDS on a copy of its corpus (FUZZ_JOBS at a time);
# findings go to $(FUZZ_DIR)/findings/<target>/.
fuzz: fuzz-build
	tests/fuzz/run_fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

format: deps
	/usr/bin/python3 tests/structure/format.py --apply

format-check: deps
	/usr/bin/python3 tests/structure/format.py --check

lint: configure
	/usr/bin/python3 tests/structure/lint_driver.py $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-sanitize $(FUZZ_DIR) $(CLANG_DIR)
