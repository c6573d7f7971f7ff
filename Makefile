# The user's door: run, test, bench, fuzz, soak, sheets, install, clean.
BUILD  := build
ASAN   := build-asan
JOBS   := $(shell nproc)
WERROR := $(if $(CI),-DKORA_WERROR=ON,)
PREFIX ?= /usr/local

.PHONY: all deps build asan run test bench fuzz soak sheets install clean

all: build

deps:
	@sh scripts/deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

asan: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DKORA_SANITIZE=ON $(WERROR) >/dev/null
	cmake --build $(ASAN) -j $(JOBS)

run: build
	@sh scripts/run-game $(BUILD)

test: build asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(ASAN) -L unit -j $(JOBS) --output-on-failure
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

clean:
	rm -rf $(BUILD) $(ASAN)
