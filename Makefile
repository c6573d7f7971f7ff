# The user's door: run, test, bench, fuzz, soak, sheets, install, deb, clean.
BUILD  := build
ASAN   := build-asan
JOBS   := $(shell nproc)
# Warnings are errors with KORA_WERROR=ON (.ci/run sets it) or under CI.
KORA_WERROR ?= $(if $(CI),ON,)
WERROR := $(if $(KORA_WERROR),-DKORA_WERROR=$(KORA_WERROR),)
PREFIX ?= /usr/local
DEB_DIR ?= $(BUILD)/deb

.PHONY: all deps build asan run test bench fuzz soak sheets install deb clean

all: build

deps:
	@sh scripts/deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

asan: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DKORA_SANITIZE=ON $(WERROR) >/dev/null
	cmake --build $(ASAN) -j $(JOBS)

# Only what playing needs (the game, its data, the launcher; the demo player when there
# is no display), one line per step; a failing step shows its output in full.
run:
	@sh scripts/deps run
	@sh scripts/quietly "configuring $(BUILD)" \
		cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR)
	@sh scripts/quietly "building $$(sh scripts/run-game --targets)" \
		cmake --build $(BUILD) -j $(JOBS) --target $$(sh scripts/run-game --targets)
	@sh scripts/run-game $(BUILD)

test: build asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(ASAN) -L unit -j $(JOBS) --output-on-failure
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

bench: build
	sh bench/run $(BUILD)

fuzz: deps
	cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ $(WERROR) >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	sh fuzz/run build-fuzz $(or $(FUZZ_SECONDS),60)

soak: deps
	cmake -S . -B build-soak -DCMAKE_BUILD_TYPE=Debug -DKORA_SANITIZE=ON $(WERROR) >/dev/null
	cmake --build build-soak -j $(JOBS) --target deziv1 deziv1-demo data
	sh scripts/soak build-soak $(or $(SOAK_SECONDS),600)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

deb:
	@sh scripts/deps deb
	sh scripts/make-deb $(DEB_DIR) $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN) build-fuzz build-soak

# Every tile-set sheet, named in build/sheet-files by the build (from deziv1/datafiles.h).
sheets: build
	convert $$(sed 's|^|$(BUILD)/data/|' $(BUILD)/sheet-files) -scale 200% \
		-bordercolor '#606060' -border 4 -append $(BUILD)/sheets.png
	@echo "contact sheet: $(BUILD)/sheets.png"
