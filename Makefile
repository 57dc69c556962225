# The two set-up commands of the README, and a few for developers.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench clean

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# SERVER=https://... runs the program against that server; without it (and without a "serverURL" in
# the settings) the local server starts for the run. Without a display the program runs on a private Xvfb.
run: build
	@SERVER="$(SERVER)" scripts/run.sh $(BUILD)/app/kestrelon

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/kn_*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD)
