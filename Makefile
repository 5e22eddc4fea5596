# Thin wrapper over CMake. BUILD picks the build directory, TYPE the build type,
# SANITIZE=1 adds AddressSanitizer and UndefinedBehaviorSanitizer, WERROR=1
# makes warnings errors, PREFIX is where `make install` puts the programs,
# BENCH_ARGS are passed to the chat bench by `make bench`, PGO=1 optimises a
# release built with g++ from a profile of its own run.
BUILD ?= build
TYPE ?= Release
SANITIZE ?= 0
WERROR ?= 0
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
BENCH_ARGS ?=
PGO ?= 0

.PHONY: all deps build test demo bench install clean format

all: build

# Debian packages the tests and the demo need (installed when missing, as root).
deps:
	@./tools/install-deps.sh

# Building needs a C++ compiler and CMake only; it never installs packages.
# Ninja is used when it is there, CMake's default generator otherwise; a build
# directory keeps the generator it was made with.
GENERATOR := $(if $(shell command -v ninja),Ninja,Unix Makefiles)
# With PGO=1 a release built with GCC is optimised from a profile of the programs' own
# run, which tools/train-profile.sh records first (in BUILD/training and BUILD/profile;
# once for the same programs). After a new training only what was rebuilt is optimised
# from it: `make clean` first for a wholly fresh release. Clang, Debug and sanitizer
# builds go without.
PROFILED := $(and $(filter 1,$(PGO)),$(filter Release,$(TYPE)),$(filter 0,$(SANITIZE)),$(if $(findstring clang,$(CXX)),,yes))
define configure
	$(if $(PROFILED),GENERATOR="$(GENERATOR)" ./tools/train-profile.sh $(BUILD) $(JOBS))
	cmake -S . -B $(BUILD) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-G "$(GENERATOR)") \
	  -DCMAKE_BUILD_TYPE=$(TYPE) \
	  -DQUORVIL_SANITIZE=$(if $(filter 1,$(SANITIZE)),ON,OFF) \
	  -DQUORVIL_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF) \
	  -DQUORVIL_PROFILE=$(if $(PROFILED),use) \
	  -DQUORVIL_PROFILE_DIR=$(if $(PROFILED),$(abspath $(BUILD))/profile) >/dev/null
endef
define configure_and_build
	$(configure)
	cmake --build $(BUILD) -j $(JOBS)
endef

build:
	$(configure_and_build)

test: deps
	$(configure_and_build)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: deps
	$(configure_and_build)
	./tools/demo.sh $(BUILD)

# The chat bench, built as a release unless TYPE says otherwise, on the
# programs it measures; e.g. make bench BENCH_ARGS="--nodes 2,16 --idle-seconds 30"
bench:
	$(configure)
	cmake --build $(BUILD) -j $(JOBS) --target quorvil pcbboard chat_bench
	$(BUILD)/chat_bench --build $(BUILD) $(BENCH_ARGS)

# Builds the installed programs only: no tests, so no GoogleTest either.
install:
	$(configure)
	cmake --build $(BUILD) -j $(JOBS) --target programs
	cmake --install $(BUILD) --prefix $(PREFIX)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
