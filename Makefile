# Two commands: `make demo` shows a bulletin made from the example files, `make test` builds
# and runs every test. SANITIZE=1 builds them with AddressSanitizer and UBSan in build/asan.

MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc)
# WERROR=1 makes every warning an error, as CI builds.
ifeq ($(WERROR),1)
CMAKE_FLAGS += -DQUON_WERROR=ON
endif
ifeq ($(SANITIZE),1)
BUILD := build/asan
CMAKE_FLAGS += -DQUON_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
endif

.PHONY: all build test demo bench fuzz tsan install package screenshots clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@test -f $(BUILD)/CTestTestfile.cmake || { echo "make test needs GoogleTest:" \
	  "apt-get install libgtest-dev (then rm -rf $(BUILD) and make test again)"; exit 1; }
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS); status=$$?; \
	  bash $(CURDIR)/tests/skipped_reasons.sh .; exit $$status

clean:
	rm -rf build

# Only the program and the log generator: the demo needs no test.
demo: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target quon quon_loggen
	bash example/demo.sh $(BUILD)

bench:
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUON_TESTS=OFF
	cmake --build build/release -j $(JOBS)
	python3 bench/bench.py build/release $(if $(BEFORE),--before $(abspath $(BEFORE)))

FUZZ_SECONDS ?= 60
fuzz:
	cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DQUON_FUZZ=ON -DQUON_TESTS=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build/fuzz -j $(JOBS) --target fuzz_settings fuzz_lists fuzz_scan fuzz_template fuzz_screen fuzz_gzip
	bash fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

# What the package installs, built as the package builds it: the release binary, stripped, and
# the man page; no test is built.
PREFIX ?= /usr/local
install:
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUON_TESTS=OFF
	cmake --build build/release -j $(JOBS) --target quon gzipped_docs
	cmake --install build/release --prefix $(PREFIX) --strip

package:
	cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DQUON_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
	  -DQUON_DEBIAN=ON
	cmake --build build/package -j $(JOBS)
	cd build/package && cpack -G DEB
	dpkg-deb --info build/package/quon_*.deb
	dpkg-deb --contents build/package/quon_*.deb

# The README's pictures, rendered from the demo's real bulletins (needs ansilove).
screenshots: demo
	@command -v ansilove >/dev/null || { echo "screenshots need ansilove (apt-get install ansilove)"; exit 1; }
	mkdir -p pictures
	ansilove -o pictures/standard.png build/demo/standard/TOPDL.BBS
	ansilove -o pictures/extended.png build/demo/extended/TOPDL4.BBS
	@command -v chromium >/dev/null || { echo "the page's picture needs chromium (apt-get install chromium)"; exit 1; }
	chromium --headless --disable-gpu --no-first-run --disable-background-networking \
	  --hide-scrollbars --user-data-dir=build/demo/profile $$( [ "$$(id -u)" = 0 ] && echo --no-sandbox ) \
	  --window-size=812,290 --screenshot=pictures/page.png file://$(CURDIR)/build/demo/standard/TOPDL.html

# The tally's threads under ThreadSanitizer.
tsan:
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-fsanitize=thread \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread $(CMAKE_FLAGS)
	cmake --build build/tsan -j $(JOBS) --target quon_tests
	timeout 1800 build/tsan/quon_tests --gtest_filter='Scan.*:SharedTable.*'
