# The two commands of the README: `make run` and `make test`. Everything else
# here is a helper they use.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD_TEST := build/test
BUILD_REL := build/release

.PHONY: run test setup build-test build-release frontend frontend-test bench format clean install

setup:
	@scripts/setup.sh

frontend: setup
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent build; fi

# Tests run on a sanitizer build (ASan + UBSan).
build-test: setup frontend
	@cmake -S . -B $(BUILD_TEST) -DCMAKE_BUILD_TYPE=Debug -DLUMAREAD_SANITIZE=ON -DLUMAREAD_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(BUILD_TEST) -j $(JOBS)

build-release: setup frontend
	@cmake -S . -B $(BUILD_REL) -DCMAKE_BUILD_TYPE=Release -DLUMAREAD_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_REL) -j $(JOBS)

test: build-test
	@cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS)
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent test && npm run --silent e2e; fi
	@cd extension && npm run --silent test

# The browser extension for Chromium and Firefox, zipped into build/extension/.
.PHONY: extension
extension: setup
	@cd extension && node build.mjs

run: build-release
	@scripts/run.sh $(BUILD_REL)

bench: build-release
	@scripts/bench.sh $(BUILD_REL)

install: build-release
	@scripts/install-user.sh $(BUILD_REL)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
