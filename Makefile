# The two set-up commands of the README, and a few for developers.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench bench-e2e bench-session sanitize fuzz clean

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja > /dev/null

# Each prints its own wall time, so that a run's build and test times are read apart
# (scripts/build_cost.py tells where a build's time went).
build: configure
	@start=$$(date +%s); cmake --build $(BUILD) -j $(JOBS); status=$$?; \
	echo "Build wall time: $$(( $$(date +%s) - start )) s"; exit $$status

# SERVER=https://... runs the program against that server; without it (and without a "serverURL" in
# the settings) the local server starts for the run. Without a display the program runs on a private Xvfb.
run: build
	@SERVER="$(SERVER)" scripts/run.sh $(BUILD)/app/kestrelon

test: build
	@start=$$(date +%s); cd $(BUILD) && ctest --output-on-failure -j $(JOBS); status=$$?; \
	echo "Test wall time: $$(( $$(date +%s) - start )) s"; exit $$status

bench: build
	@for b in $(BUILD)/bench/kn_*_bench; do echo "== $$b"; $$b; done

# A whole session against a VNC pair on the same scripted workload (bench/e2e_bench.py; needs root for its
# network namespace): one table of bytes per second, key-to-pixel latency, video frames and host CPU.
bench-e2e: build
	@python3 bench/e2e_bench.py --program $(BUILD)/app/kestrelon --probe $(BUILD)/bench/kn_e2e_probe

# One session of two copies against its bounds (bench/session_bench.py; needs root): time to connected and
# to the first picture, switches of the picture kind, key press to pixels, frames shown, idle bytes.
bench-session: build
	@python3 bench/session_bench.py --program $(BUILD)/app/kestrelon --probe $(BUILD)/bench/kn_e2e_probe \
		--idle-pair $(BUILD)/bench/kn_webrtc_idle_bench

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer in a folder of its own. Any
# report ends its process with an error and so fails its test; leaks are reported when a program ends.
# The suppressions file lists only leaks inside third-party libraries, each with its reason.
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitize.supp:print_suppressions=0

sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DKN_SANITIZE=ON > /dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS)

# Builds the fuzz harnesses with clang-16 and libFuzzer in build-fuzz and runs each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
