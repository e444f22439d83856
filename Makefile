# The two commands of the README: `make run` and `make test`. Everything else
# here is a helper they use.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD_TEST := build/test
BUILD_REL := build/release
# The Debian package: its own release build of the executable only, with the
# portable whisper-cli. UPDATE_URL is the update manifest the package checks.
BUILD_PKG ?= build/package
UPDATE_URL ?=
# Hex of the Ed25519 key that signs the update manifest (scripts/release-manifest.sh --public-key).
UPDATE_PUBLIC_KEY ?=
VERSION := $(shell sed -n 's/^project.lumaread VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

.PHONY: run test setup build-test build-release frontend frontend-test bench format clean install package package-check deb deb-check deb-exe apt-repo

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
	@$(MAKE) --no-print-directory deb deb-check

# The GUI stress test for longer (STRESS_SECONDS, default 600) on the
# sanitizer build: pickers, player open/close, imports and task events at once.
STRESS_SECONDS ?= 600
.PHONY: stress
stress: build-test
	@tests/app/app_stress.sh $(BUILD_TEST)/src/app/lumaread $(BUILD_TEST)/tests/app/x_close_window $(STRESS_SECONDS)

# The Debian package (see the README). `deb` builds it from the current front
# end without the setup step; `package-check` is lintian and the checks of
# the unpacked package.
package: setup frontend
	@$(MAKE) --no-print-directory deb

package-check: package
	@$(MAKE) --no-print-directory deb-check

deb: deb-exe
	@scripts/package-deb.sh $(BUILD_PKG)

deb-exe:
	@cmake -S . -B $(BUILD_PKG) -DCMAKE_BUILD_TYPE=Release -DLUMAREAD_BUILD_TESTS=OFF -DLUMAREAD_BUILD_BENCH=OFF \
	  -DLUMAREAD_BUNDLE_WHISPER=OFF -DLUMAREAD_UPDATE_URL="$(UPDATE_URL)" -DLUMAREAD_UPDATE_PUBLIC_KEY="$(UPDATE_PUBLIC_KEY)" \
	  -DCMAKE_CXX_FLAGS="-D_FORTIFY_SOURCE=2 -fstack-protector-strong" \
	  -DCMAKE_C_FLAGS="-D_FORTIFY_SOURCE=2 -fstack-protector-strong" \
	  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro,-z,now" >/dev/null
	@cmake --build $(BUILD_PKG) -j $(JOBS) --target lumaread

# A signed apt repository in $(APT_REPO_OUT) (see the README): the package
# built for it carries the repository's keyring and source entry, so apt
# updates the application. APT_SIGNING_KEY is an exported OpenPGP secret key
# kept outside the repository; APT_REPO_URL is where the folder will be served.
APT_REPO_OUT ?= build/apt-repo
APT_REPO_URL ?=
APT_SIGNING_KEY ?=
apt-repo: deb-exe
	@if [[ -z "$(APT_SIGNING_KEY)" || -z "$(APT_REPO_URL)" ]]; then \
	  echo "make apt-repo: set APT_SIGNING_KEY=<secret key file> and APT_REPO_URL=<https://where/it/is/served/>" >&2; exit 1; fi
	@mkdir -p $(BUILD_PKG)/apt
	@scripts/apt-repo.sh --export-keyring "$(APT_SIGNING_KEY)" $(BUILD_PKG)/apt/lumaread-archive-keyring.gpg
	@APT_REPO_URL="$(APT_REPO_URL)" APT_KEYRING=$(BUILD_PKG)/apt/lumaread-archive-keyring.gpg \
	  scripts/package-deb.sh $(BUILD_PKG) $(BUILD_PKG)/apt >/dev/null
	@scripts/apt-repo.sh --out $(APT_REPO_OUT) --url "$(APT_REPO_URL)" --signing-key "$(APT_SIGNING_KEY)" \
	  $(BUILD_PKG)/apt/lumaread_$(VERSION)_amd64.deb

# The speech check uses the test build's random-model writer when it is there.
deb-check:
	@tests/packaging/check_deb.sh $(BUILD_PKG)/lumaread_$(VERSION)_amd64.deb \
	  $$(ls $(BUILD_TEST)/tests/asr/asr_random_model 2>/dev/null)

# Dictionary packages from Debian's open data (see the README): $(DICT_OUT)/service for
# lumaread-cloud --dictionaries, $(DICT_OUT)/store for any static web server.
DICT_OUT ?= build/dictionaries
.PHONY: dictionaries
dictionaries: setup
	@cd frontend && node scripts/build-dicts.mjs --out $(abspath $(DICT_OUT))/.modules >/dev/null
	@cd frontend && node scripts/build-dict-packages.mjs --modules $(abspath $(DICT_OUT))/.modules --out $(abspath $(DICT_OUT))

# The browser extension for Chromium and Firefox, zipped into build/extension/.
.PHONY: extension
extension: setup
	@cd extension && node build.mjs

run: build-release
	@scripts/run.sh $(BUILD_REL)

# Every fuzz target for FUZZ_SECONDS each (default 60); FUZZ_MERGE=1 keeps new
# inputs in fuzz/corpus. See scripts/fuzz.sh.
.PHONY: fuzz
fuzz: setup
	@scripts/fuzz.sh

bench: build-release
	@scripts/bench.sh $(BUILD_REL)

install: build-release
	@scripts/install-user.sh $(BUILD_REL)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
