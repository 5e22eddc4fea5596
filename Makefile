# Thin wrapper over CMake. BUILD picks the build directory, TYPE the build type,
# SANITIZE=1 adds AddressSanitizer and UndefinedBehaviorSanitizer, WERROR=1
# makes warnings errors, PREFIX is where `make install` puts the programs.
BUILD ?= build
TYPE ?= Release
SANITIZE ?= 0
WERROR ?= 0
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo install clean format

all: build

# Debian packages the tests and the demo need (installed when missing, as root).
deps:
	@./tools/install-deps.sh

# Building needs a C++ compiler, CMake and Ninja only; it never installs packages.
define configure_and_build
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(TYPE) \
	  -DQUORVIL_SANITIZE=$(if $(filter 1,$(SANITIZE)),ON,OFF) \
	  -DQUORVIL_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF) >/dev/null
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

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
