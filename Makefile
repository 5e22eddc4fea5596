# Thin wrapper over CMake. BUILD picks the build directory, TYPE the build type,
# SANITIZE=1 adds AddressSanitizer and UndefinedBehaviorSanitizer, WERROR=1
# makes warnings errors, PREFIX is where `make install` puts the programs,
# BENCH_ARGS are passed to the chat bench by `make bench`.
BUILD ?= build
TYPE ?= Release
SANITIZE ?= 0
WERROR ?= 0
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
BENCH_ARGS ?=

.PHONY: all deps build test demo bench install clean format

all: build

# Debian packages the tests and the demo need (installed when missing, as root).
deps:
	@./tools/install-deps.sh

# Building needs a C++ compiler and CMake only; it never installs packages.
# Ninja is used when it is there, CMake's default generator otherwise; a build
# directory keeps the generator it was made with.
GENERATOR := $(if $(shell command -v ninja),Ninja,Unix Makefiles)
define configure
	cmake -S . -B $(BUILD) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-G "$(GENERATOR)") \
	  -DCMAKE_BUILD_TYPE=$(TYPE) \
	  -DQUORVIL_SANITIZE=$(if $(filter 1,$(SANITIZE)),ON,OFF) \
	  -DQUORVIL_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF) >/dev/null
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
