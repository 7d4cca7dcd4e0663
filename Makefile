# Thin wrapper: deps -> configure -> build -> run/test/bench/fuzz.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30   # per format; FUZZ_SECONDS=300 for a longer round
JOBS       ?= $(shell nproc)
CMAKE_GEN  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps configure build run test test-asan test-tsan bench fuzz clean install package

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/glassmere ]; then exec $(BUILD)/glassmere $(ARGS); \
	else echo "The desktop program is not built yet; glassmere-cli is in $(BUILD)/."; exit 1; fi

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLASSMERE_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The test programs of the code that works on several threads (bands of
# rows, the GIF and PSD writers' pipelines, strip prefetch, the quantizer),
# under ThreadSanitizer. Not part of CI: it takes long and finds what it finds
# only when the threads happen to meet.
TSAN_TESTS := test_base test_codecs_gif test_codecs_psd test_codecs_png test_codecs_tiff \
              test_codecs_targa test_codecs_quant test_codecs_jpeg2000 test_proc
test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLASSMERE_TSAN=ON \
	  -DGLASSMERE_BUILD_APP=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	@cd $(TSAN_BUILD) && for t in $(TSAN_TESTS); do TSAN_OPTIONS=halt_on_error=1 ./tests/$$t --gtest_brief=1 || exit 1; done

bench: deps
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DGLASSMERE_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@$(BUILD)/bench/glassmere_bench
	@if [ -x $(BUILD)/bench/glassmere_app_bench ]; then $(BUILD)/bench/glassmere_app_bench; fi
	@bash bench/cli_jobs.sh $(BUILD)

fuzz: deps
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DGLASSMERE_FUZZ=ON -DGLASSMERE_BUILD_APP=OFF -DGLASSMERE_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@bash fuzz/run_all.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# PREFIX=/opt/glassmere make install; without PREFIX the configured prefix
# (/usr/local). DESTDIR works as usual.
install: build
	@cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

package: build
	@cd $(BUILD) && cpack -G DEB

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
