# Entry points: make run, make test, make test-sanitize, make test-tsan, make fuzz, make bench,
# make windows, make test-windows.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
SOAK_SECONDS ?= 180
PORT ?= 7005
DB ?= lumaro.sqlite
PREFIX ?= /usr/local

.PHONY: bootstrap bootstrap-windows build test test-sanitize test-tsan fuzz bench soak run install clean windows test-windows

bootstrap:
	@scripts/bootstrap

bootstrap-windows:
	@scripts/bootstrap --windows

build/build.ninja: | bootstrap
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: bootstrap build/build.ninja
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

build-asan/build.ninja: | bootstrap
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMARO_SANITIZE=address,undefined -DLUMARO_BENCH=OFF $(CMAKE_FLAGS)

test-sanitize: bootstrap build-asan/build.ninja
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

build-tsan/build.ninja: | bootstrap
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARO_SANITIZE=thread -DLUMARO_BENCH=OFF $(CMAKE_FLAGS)

test-tsan: bootstrap build-tsan/build.ninja
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

build-fuzz/build.ninja: | bootstrap
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DLUMARO_FUZZ=ON -DLUMARO_BENCH=OFF $(CMAKE_FLAGS)

fuzz: bootstrap build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

bench: build
	scripts/run-benchmarks build

# The Windows build, 64- and 32-bit, with mingw-w64; test-windows runs its test programs under Wine.
build-win64/build.ninja: | bootstrap-windows
	cmake -S . -B build-win64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake $(CMAKE_FLAGS)

build-win32/build.ninja: | bootstrap-windows
	cmake -S . -B build-win32 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake $(CMAKE_FLAGS)

windows: bootstrap-windows build-win64/build.ninja build-win32/build.ninja
	cmake --build build-win64 -j $(JOBS)
	cmake --build build-win32 -j $(JOBS)

# The end-to-end part drives the Windows host with the Linux build's lumaro-device and compares it with the
# Linux host.
test-windows: windows build/build.ninja
	cmake --build build -j $(JOBS) --target lumaro-host lumaro-device lumaro_module
	scripts/test-windows build-win64 build-win32

# Minutes, not in CI: 62 reconnecting devices, kill -9 of the host at random moments, every acknowledged
# log looked up in the database at the end.
soak: build
	scripts/soak build $(SOAK_SECONDS)

# Builds, then starts lumaro-host on $(PORT) with its database $(DB); on its first start the host registers
# the module built beside it. Ctrl-C stops it with a summary.
run: build
	build/bin/lumaro-host --port $(PORT) --db $(DB)

# The kit: commands, module, platform library, headers and pkg-config file under $(PREFIX).
install: build
	cmake --install build --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-win64 build-win32
