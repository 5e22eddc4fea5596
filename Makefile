# Thin wrapper over CMake. BUILD picks the build directory, TYPE the build type,
# SANITIZE=1 adds AddressSanitizer and UndefinedBehaviorSanitizer.
BUILD ?= build
TYPE ?= Release
SANITIZE ?= 0
WERROR ?= 0
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo clean format

all: build

# Debian packages the build, the tests and the demo need (installed when missing).
deps:
	@./tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(TYPE) -DQUORVIL_SANITIZE=$(if $(filter 1,$(SANITIZE)),ON,OFF) \
	  -DQUORVIL_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	./tools/demo.sh $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
