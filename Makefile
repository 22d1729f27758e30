# Everything installs into a library inside the clone; no root is needed. (As
# root on Debian, `make deps` installs r-cran-* packages system-wide with
# apt-get first; VEMBRALE_NO_APT=1 skips that.)
R ?= R
RSCRIPT ?= Rscript
LIB ?= $(CURDIR)/.lib
PKG := vembrale
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := $(PKG)_$(VERSION).tar.gz
CHECKDIR := $(CURDIR)/.check
# R CMD check --as-cran, without the checks that need a network.
CHECK_ENV := _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
  _R_CHECK_SYSTEM_CLOCK_=false _R_CHECK_RD_VALIDATE_RD2HTML_=false _R_CHECK_FORCE_SUGGESTS_=false

export R_LIBS := $(LIB)

# Extra builds whose results must match bit for bit: user Makevars that ask
# for -O3 -march=native, -Ofast and -ffast-math, with g++ and with clang++,
# and one build per layout that forces it for every count (the staged tiles
# with four lanes where the processor has AVX, and with two).
FLAG_BUILDS ?= gcc-native clang-native gcc-ofast clang-fast layout-tiles layout-staged \
  layout-staged-sse2

.PHONY: all demo figures test test-flags safety cross check bench bench-quick install deps r clean

all: test

r:
	@command -v $(R) >/dev/null 2>&1 || { \
	  echo "R is not installed. Install it with: sudo apt-get install r-base-dev"; \
	  exit 1; }

# What the tests need, and what they use where it installs (they skip, and
# say so, where it does not).
DEPS := testthat withr bench spatstat.geom spatstat.data
OPTIONAL_DEPS := sf sp future future.apply progressr bit64 tibble units spatstat.linnet

deps: r
	@mkdir -p $(LIB)
	@$(RSCRIPT) tools/install-deps.R $(DEPS)
	@$(RSCRIPT) tools/install-deps.R --optional $(OPTIONAL_DEPS)

install: r
	@mkdir -p $(LIB)
	$(R) CMD INSTALL --preclean --no-multiarch --library=$(LIB) .
	@rm -f src/*.o src/*.so

# The demo writes its picture outside the tree (DEMO_DIR, by default
# vembrale-demo in the temp folder). Its data falls back to datasets::quakes
# if spatstat.data cannot install.
DEMO_DIR ?=
demo: install
	@$(RSCRIPT) tools/install-deps.R spatstat.data || echo "spatstat.data could not be installed"
	$(RSCRIPT) tools/demo.R $(DEMO_DIR)

# Redraws the committed man/figures/longleaf-lsd.png; needs spatstat.data.
figures: install
	@$(RSCRIPT) tools/install-deps.R spatstat.data
	$(RSCRIPT) tools/demo.R man/figures

test: deps install
	$(RSCRIPT) tools/run-tests.R

test-flags: deps
	@for v in $(FLAG_BUILDS); do \
	  mkdir -p $(CURDIR)/.lib-$$v && \
	  R_MAKEVARS_USER=$(CURDIR)/tools/makevars/$$v.mk \
	    $(R) CMD INSTALL --preclean --no-multiarch --library=$(CURDIR)/.lib-$$v . && \
	  rm -f src/*.o src/*.so && \
	  R_LIBS=$(CURDIR)/.lib-$$v:$(LIB) VEMBRALE_BUILD=$$v VEMBRALE_LIB=$(CURDIR)/.lib-$$v \
	    $(RSCRIPT) tools/run-tests.R || exit 1; \
	done

safety: deps install
	LIB=$(LIB) tools/safety/run.sh

# The kernel under every compiler, flag set and architecture it is checked on.
cross:
	tools/cross/run.sh

check: deps
	rm -rf $(CHECKDIR) && mkdir -p $(CHECKDIR)
	cd $(CHECKDIR) && $(R) CMD build --no-manual $(CURDIR)
	cd $(CHECKDIR) && $(CHECK_ENV) $(R) CMD check --as-cran --no-manual $(TARBALL)
	@$(RSCRIPT) tools/check-log.R $(CHECKDIR)/$(PKG).Rcheck/00check.log

.PHONY: bench-deps bench-cores bench-builds bench-pages bench-render bench-near bench-knn bench-floor \
  bench-back-to-back

# The benchmark's peers; each that cannot install is skipped, and its rows
# are left out of bench/results.md (and of bench/near.R's and bench/knn.R's
# tables).
BENCH_DEPS := bench fields Rfast parallelDist FNN RANN dbscan nabor
# R's vector heap starts this large, so that no garbage collection falls
# inside a timed call. With BENCH_HOLD_REPORTING=1 (as root), the host keeps
# backing the memory the benchmark frees, for the whole machine, while it
# runs (bench/README.md says why and what it changes).
BENCH_R := sh bench/hold-reporting.sh $(RSCRIPT) --min-vsize=12000M

bench-deps: r
	@mkdir -p $(LIB)
	@$(RSCRIPT) tools/install-deps.R bench
	@$(RSCRIPT) tools/install-deps.R --optional $(BENCH_DEPS)

# Everything: bench/data/*.csv, then bench/results.md and bench/scaling.png.
bench: bench-deps install
	$(BENCH_R) bench/run.R
	$(RSCRIPT) bench/render.R

# The short sweep in under two minutes, with its verdicts.
bench-quick: bench-deps install
	$(BENCH_R) bench/run.R --quick

# The short sweep pinned to each core of BENCH_CORES in turn.
bench-cores: bench-deps install
	$(BENCH_R) bench/run.R --cores
	$(RSCRIPT) bench/render.R

# The bare routines of BENCH_BASE's build against this tree's, at n <= 1,000.
BENCH_BASE ?= main
bench-builds: bench-deps install
	$(BENCH_R) bench/compare-builds.R $(BENCH_BASE) $(LIB)/$(PKG)/libs/$(PKG).so \
	  10,100,500,1000 31 bench/data/builds.csv
	$(RSCRIPT) bench/render.R

# The page advice of the results, one build each, in a plain session: R's
# default heap and calls spaced as a user makes them (bench/pages.R).
bench-pages: bench-deps install
	sh bench/hold-reporting.sh $(RSCRIPT) bench/pages.R

# Pairs within a radius and the k nearest against their peers, in a plain
# session (bench/near.R, bench/knn.R; each says how to pin its cores).
bench-near: bench-deps install
	$(RSCRIPT) bench/near.R

bench-knn: bench-deps install
	$(RSCRIPT) bench/knn.R

# How near plain R can come to the peers where lspairnear() is slowest
# (bench/floor.R).
bench-floor: bench-deps install
	$(RSCRIPT) bench/floor.R

# lspairnear() and its peers called back to back, with no collection
# between calls (bench/back-to-back.R).
bench-back-to-back: bench-deps install
	$(RSCRIPT) bench/back-to-back.R

# bench/results.md and bench/scaling.png again, from bench/data/*.csv.
bench-render: r
	$(RSCRIPT) bench/render.R

clean:
	rm -rf $(CHECKDIR) .lib-* src/*.o src/*.so
