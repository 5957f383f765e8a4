# KAVORI Morvane Pro — the two everyday commands are `make run` and `make test`.
SHELL := /bin/bash
BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= build-windows
UI_DIST ?= ui/dist
JOBS ?= $(shell nproc)
NPM := npm --prefix ui

.PHONY: all deps ui build run test test-cpp test-windows windows windows-test test-ui test-e2e typecheck lint bench clean fuzz format-cpp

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
WINDOWS_CONFIGURE = cmake -S . -B $(WINDOWS_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DKAVORI_UI_DIST=$(abspath $(UI_DIST)) \
	  -DKAVORI_NATIVE_EMBEDDER=$(abspath $(BUILD_DIR))/host/kavori_embed_files >/dev/null
WINDOWS_INSTALLER = $(WINDOWS_BUILD_DIR)/KAVORI-Morvane-Pro-installation.exe

test-windows: build
	$(WINDOWS_CONFIGURE)
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)
	cd $(WINDOWS_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The Windows artefacts: kavori.exe (the browser-app shell), kavori-host-cli.exe and the per-user
# installer (NSIS) with the product icon.
windows: build
	$(WINDOWS_CONFIGURE)
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS) --target kavori kavori-host-cli
	node scripts/png-to-ico.mjs $(WINDOWS_BUILD_DIR)/kavori.ico host/icons/icon-256.png
	makensis -V2 -DBUILD_DIR=$(abspath $(WINDOWS_BUILD_DIR)) \
	  -DICON=$(abspath $(WINDOWS_BUILD_DIR))/kavori.ico -DOUT=$(abspath $(WINDOWS_INSTALLER)) \
	  -DVERSION=$$(sed -n 's/^project(kavori_morvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt) \
	  windows/installer.nsi
	@echo "make windows : $(WINDOWS_INSTALLER)"

# The installer under wine: a silent installation into a fresh prefix, the installed
# kavori-host-cli.exe serving real phone pages over 127.0.0.1, a document saved into the prefix's
# Documents, and the uninstaller keeping the user's data. Minutes long: not part of `make test`.
WINE_INSTALLATION = KAVORI_WINDOWS_INSTALLER=$(abspath $(WINDOWS_INSTALLER)) \
	  KAVORI_WINDOWS_PREFIX=$(abspath $(WINDOWS_BUILD_DIR))/wine-installation
windows-test: windows
	$(NPM) run build:pages
	$(WINE_INSTALLATION) $(NPM) run wine -- windows/installer
	cd ui && WINEPREFIX=$(abspath $(WINDOWS_BUILD_DIR))/wine-installation \
	  KAVORI_WINDOWS_HOST_CLI="$(abspath $(WINDOWS_BUILD_DIR))/wine-installation/drive_c/users/$$(id -un)/AppData/Local/Programs/KAVORI Morvane Pro/kavori-host-cli.exe" \
	  npx vitest run --config vitest.e2e.config.ts lan-phone \
	  -t 'joins with an invitation code|sends an edited ticket'
	$(WINE_INSTALLATION) $(NPM) run wine -- windows/uninstaller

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
