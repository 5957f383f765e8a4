# KAVORI Morvane Pro — the two everyday commands are `make run` and `make test`.
SHELL := /bin/bash
BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= build-windows
UI_DIST ?= ui/dist
JOBS ?= $(shell nproc)
NPM := npm --prefix ui

.PHONY: all deps ui build run test test-cpp test-windows test-ui test-e2e typecheck lint bench clean fuzz format-cpp

all: build

deps:
	@bash scripts/install-deps.sh

ui: deps
	$(NPM) run build

build: ui
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run.sh

typecheck: deps
	$(NPM) run typecheck

# Conventions as checks: formatting, lint rules and the strict compiler, before any suite.
lint: deps
	$(NPM) run lint
	$(NPM) run typecheck

test-cpp: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The same C++ built for Windows with mingw-w64, and every test executable that needs no window
# run under wine. The carried UI is embedded by the native build's tool, hence `build` first.
test-windows: build
	cmake -S . -B $(WINDOWS_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DKAVORI_UI_DIST=$(abspath $(UI_DIST)) \
	  -DKAVORI_NATIVE_EMBEDDER=$(abspath $(BUILD_DIR))/host/kavori_embed_files >/dev/null
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)
	cd $(WINDOWS_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# C++ formatting as .clang-format says; `clang-format -i` on the listed files repairs it.
format-cpp:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.hpp' ':!ui/')

test-ui: deps
	$(NPM) test

test-e2e: build
	$(NPM) run e2e

test: lint format-cpp build test-cpp test-windows test-ui test-e2e
	@echo "make test : toutes les suites sont passées."

bench: build
	$(NPM) run bench
	BUILD_DIR=$(BUILD_DIR) bash bench/lan/run.sh

fuzz:
	bash lan_server/fuzz/run.sh $${FUZZ_SECONDS:-300}

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_BUILD_DIR) ui/dist
