# The set-up commands of the README:
#   make run   installs what is missing, builds, and runs the main job
#   make test  installs what is missing, builds, and runs every test
#   make gui   installs what is missing, builds the desktop program and starts it
BUILD ?= build
JOBS  ?= $(shell nproc)
# Our own builds treat warnings as errors; a plain cmake build does not.
WERROR = -DKORVEL_WERROR=ON

.PHONY: deps configure build run gui test asan tsan fuzz bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja $(WERROR) $(CMAKE_ARGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The main job: a few sample JPEG photos made with ImageMagick, converted by
# the command line to JPEG at 640 pixels wide (keeping the aspect ratio) with
# the log printed.
SAMPLES = $(BUILD)/samples
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target korvel
	@rm -rf $(SAMPLES) $(BUILD)/out && mkdir -p $(SAMPLES)
	@convert -size 1600x1200 plasma:fractal -blur 0x1 -quality 92 $(SAMPLES)/plasma.jpg
	@convert -size 1200x1600 gradient:navy-orange -swirl 120 -quality 92 $(SAMPLES)/swirl.jpg
	@convert -size 1024x768 radial-gradient:white-darkgreen -quality 92 $(SAMPLES)/radial.jpg
	@convert rose: -resize 800x520 -quality 92 $(SAMPLES)/rose.jpg
	@./$(BUILD)/korvel convert --type jpg --jpeg-quality 90 --resize 640x0 --keep-aspect --filter lanczos3 \
	  -o $(BUILD)/out $(SAMPLES)
	@echo "Converted photos: $(BUILD)/out (sources: $(SAMPLES))"

# The desktop program: built, then started when there is a display (else its
# path and how to start it without one).
gui: configure
	@cmake --build $(BUILD) -j $(JOBS) --target korvel-gui
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then ./$(BUILD)/korvel-gui; \
	 else echo "Built $(BUILD)/korvel-gui; no display: xvfb-run -s '-screen 0 1280x1024x24' ./$(BUILD)/korvel-gui"; fi

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

asan:
	@$(MAKE) --no-print-directory test BUILD=build-asan CMAKE_ARGS="-DKORVEL_SANITIZE=ON -DKORVEL_GUI=OFF -DKORVEL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug"

# The batch, command-line, I/O and codec tests under ThreadSanitizer (the batch
# converts files on several threads). The suites are read from those test
# folders, so new tests there are picked up; CTest names them Suite.Test
# (Prefix/Suite.Test/N when parameterized).
TSAN_DIRS   = tests/app/batch tests/app/cli tests/imaging/io tests/imaging/codecs
TSAN_SUITES = ${shell grep -rhoE '^ *(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[(] *[A-Za-z0-9_]+' $(TSAN_DIRS) \
                | sed -E 's/.*[(] *//' | sort -u | paste -sd'|'}
tsan:
	@$(MAKE) --no-print-directory configure BUILD=build-tsan CMAKE_ARGS="-DKORVEL_TSAN=ON -DKORVEL_GUI=OFF -DKORVEL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug"
	@cmake --build build-tsan -j $(JOBS) --target lumivex_tests
	@cd build-tsan && TSAN_OPTIONS="second_deadlock_stack=1 $(TSAN_OPTIONS)" \
	  ctest --output-on-failure -j $(JOBS) -R '^([A-Za-z0-9_]+/)?($(TSAN_SUITES))[.]'

fuzz: deps
	@[ -f build-fuzz/build.ninja ] || CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja $(WERROR) -DKORVEL_FUZZ=ON -DKORVEL_GUI=OFF -DKORVEL_BENCH=OFF
	@cmake --build build-fuzz -j $(JOBS)
	@bash fuzz/run-all.sh build-fuzz

bench: build
	@[ ! -x $(BUILD)/lumivex_bench ] || ./$(BUILD)/lumivex_bench

clean:
	rm -rf build build-asan build-tsan build-fuzz
