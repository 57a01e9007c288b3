# The two set-up commands of the README:
#   make run   installs what is missing, builds, and runs the main job
#   make test  installs what is missing, builds, and runs every test
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: deps configure build run test asan fuzz bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@./$(BUILD)/lumivex-smoke

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

asan:
	@$(MAKE) --no-print-directory test BUILD=build-asan CMAKE_ARGS="-DKORVEL_SANITIZE=ON -DKORVEL_GUI=OFF -DKORVEL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug"

fuzz: deps
	@[ -f build-fuzz/build.ninja ] || CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKORVEL_FUZZ=ON -DKORVEL_GUI=OFF -DKORVEL_BENCH=OFF
	@cmake --build build-fuzz -j $(JOBS)
	@bash fuzz/run-all.sh build-fuzz

bench: build
	@[ ! -x $(BUILD)/lumivex_bench ] || ./$(BUILD)/lumivex_bench

clean:
	rm -rf build build-asan build-fuzz
