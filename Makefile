# Set-up and everyday commands. `make run` and `make test` install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps configure build run test bench package windows windows-test clean

all: build

deps:
	@./tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# The program alone: the tests and the rest are built by `make test`.
run: configure
	@cmake --build $(BUILD) -j$(JOBS) --target tiskel
	./$(BUILD)/tiskel

test: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j$(JOBS)

bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTISKEL_BENCH=ON >/dev/null
	@cmake --build build-bench -j$(JOBS)
	./tools/run-bench.sh build-bench

# A Debian package of a Release build: build-pkg/tiskel_<version>_<arch>.deb, checked by lintian and appstreamcli
package: deps
	@cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	@cmake --build build-pkg -j$(JOBS)
	cd build-pkg && cpack -G DEB
	./tools/check-package.sh build-pkg/tiskel_$$(sed -n 's/^project(Tiskel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)_$$(dpkg --print-architecture).deb

# Windows: build-windows/tiskel-<version>-windows-x64/, its .zip and tiskel-<version>-setup.exe, cross-built; its
# tests run under Wine. The Windows Qt and SQLite, and libpq with Qt's PostgreSQL driver, are built once into
# ${XDG_CACHE_HOME:-~/.cache}/tiskel-windows.
windows:
	@JOBS=$(JOBS) LINUX_BUILD=$(BUILD) ./tools/windows/build.sh

# The Windows tests need the build with libpq and the PostgreSQL driver: one without them fails here.
windows-test: build
	@JOBS=$(JOBS) LINUX_BUILD=$(BUILD) TISKEL_WINDOWS_REQUIRE_PSQL=1 ./tools/windows/build.sh
	@JOBS=$(JOBS) ./tools/windows/test.sh

clean:
	rm -rf $(BUILD) build-bench build-asan build-fuzz build-pkg build-windows
