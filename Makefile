# make        installs what is missing, then builds dist/Corvane.wdx and dist/Corvane.w64
# make test   builds, then runs every test for both widths under Wine
# make bench  builds, then runs the benchmark for both widths under Wine

WIDTHS := win32 win64
JOBS := $(shell nproc 2>/dev/null || echo 4)

.PHONY: all deps build test bench clean

all: build
	mkdir -p dist
	cp build/win32/bin/Corvane.wdx dist/Corvane.wdx
	cp build/win64/bin/Corvane.w64 dist/Corvane.w64

deps:
	@scripts/install-deps.sh

build: deps
	@for w in $(WIDTHS); do \
	    cmake --preset $$w >/dev/null && cmake --build --preset $$w -j $(JOBS) || exit 1; \
	done

test: all
	@status=0; for w in $(WIDTHS); do \
	    echo "== tests, $$w"; \
	    ctest --preset $$w -j $(JOBS) || status=1; \
	done; exit $$status

# Prints figures only: no time is a pass or a failure.
bench: all
	@status=0; for w in $(WIDTHS); do \
	    echo "== benchmark, $$w"; \
	    scripts/wine-run build/$$w/bin/corvane_bench.exe || status=1; \
	done; exit $$status

clean:
	rm -rf build dist
