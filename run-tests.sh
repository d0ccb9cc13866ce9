#!/usr/bin/env bash
# Installs what the tests need (when missing and running as root), builds, and runs every test;
# then runs the checked builds: AddressSanitizer with UndefinedBehaviorSanitizer, ThreadSanitizer,
# and a short libFuzzer run of each fuzz target. Every stage runs; the script fails when any did.
#   OVRA_FUZZ_SECONDS  seconds per fuzz target (default 60)
#   OVRA_CHECKED=0     the plain build and tests only
set -euo pipefail
cd "$(dirname "$0")"

fuzzSeconds=${OVRA_FUZZ_SECONDS:-60}
checked=${OVRA_CHECKED:-1}
jobs=$(nproc)

fuzzerRuntime() { ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; }

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v libde265-dec265 >/dev/null || need+=(libde265-examples)
command -v pkg-config >/dev/null || command -v pkgconf >/dev/null || need+=(pkgconf)
command -v parallel >/dev/null || need+=(parallel)
command -v rsync >/dev/null || need+=(rsync)
if [ "$checked" = 1 ]; then
    command -v clang++ >/dev/null || need+=(clang)
    fuzzerRuntime || need+=(libclang-rt-14-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
    else
        echo "missing packages (install as root): ${need[*]}" >&2
        exit 1
    fi
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVRA_BUILD_TESTS=ON
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"
[ "$checked" = 1 ] || exit 0

failed=()
stage() { # name command...
    local name=$1
    shift
    echo "=== $name"
    local start=$SECONDS
    if "$@"; then
        echo "=== $name passed in $((SECONDS - start)) s"
    else
        echo "=== $name FAILED after $((SECONDS - start)) s"
        failed+=("$name")
    fi
}

# The quick tests under ASan and UBSan: every unit test and the small conformance cases, not the
# long matrix, nor the install check (a program linked outside this tree has no sanitizer runtime).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
asanTests() {
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVRA_BUILD_TESTS=ON \
        -DOVRA_SANITIZE=address,undefined &&
        cmake --build build-asan --target ovra ovra_tests ovra_tests10 ovra_conformance &&
        ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE long -E '^(InstallAndLink|BenchScripts)$'
}

# Threads under TSan: the thread, pool and wavefront primitives, the frame filters, closing with
# pictures in flight, interrupted encodes, and end-to-end cases with several pool threads or frame
# encoders (also with parameter sets and delimiters repeated at key pictures).
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
tsanSet='^(Thread|ConditionWait|Event|ThreadPoolTest|WaveFrontTest|WaveFrontStress|WaveFrontWakeUp|FrameFilterTest)\.'
tsanSet+='|^Encoder\.WavefrontNeedsTwoPoolThreads$|^EncoderTop\.ClosingWithPicturesInFlightFinishesCleanly$'
tsanSet+='|^E2E\.Interrupt|^E2E\.RepeatedHeadersDoNotDependOnFrameThreads$|^Library\.|^EncoderTop\.CodingDataComesWithEncodingNotWithTheLookahead$'
tsanSet+='|/(threads2|threads4|deblock_wpp_threads4_ctu16|sao_wpp_threads4_bounds|p_frame_threads2|b_frame_threads3|wpp_threads2_and_8)$'
tsanSet+='|/(p_ref_wait_lines_frame_threads3_ctu16|b_ref_wait_lines_frame_threads3|ref_wait_lines_sao_bounds_frame_threads3)$'
tsanSet+='|/(p_early_ref_rows_frame_threads3_ctu16|b_early_ref_rows_frame_threads3)$'
tsanSet+='|^E2EStructure/Conformance\..*/frame_threads4$|^E2EStructureThreads\.'
tsanSet+='|^E2ETenBitInvariance\.'
tsanTests() {
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVRA_BUILD_TESTS=ON -DOVRA_SANITIZE=thread &&
        cmake --build build-tsan --target ovra ovra_tests ovra_tests10 ovra_conformance &&
        ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R "$tsanSet"
}

# Each fuzz target from its seed corpus for a while; a crash, leak, hang or UB report fails it
# and leaves the input in build-fuzz/artifacts.
fuzzRuns() {
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DOVRA_FUZZ=ON -DOVRA_BUILD_TESTS=OFF &&
        cmake --build build-fuzz --target fuzz_y4m_input fuzz_yuv_input fuzz_cli_options || return 1
    # Absolute paths: the parser's target works inside a scratch folder of its own.
    local ok=0 target out=$PWD/build-fuzz
    mkdir -p "$out/artifacts"
    for target in fuzz_y4m_input fuzz_yuv_input fuzz_cli_options; do
        local corpus=$out/corpus/$target dict=()
        mkdir -p "$corpus"
        [ "$target" = fuzz_cli_options ] && dict=(-dict="$PWD/fuzz/options.dict")
        echo "--- $target for $fuzzSeconds s"
        if ! "$out/fuzz/$target" -max_total_time="$fuzzSeconds" -timeout=10 -rss_limit_mb=2560 \
            -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$out/artifacts/" "${dict[@]}" \
            "$corpus" "$PWD/fuzz/corpus/$target" 2>"$out/$target.log"; then
            tail -n 60 "$out/$target.log"
            ok=1
        fi
        grep -E '^#[0-9]+.*DONE|stat::number_of_executed_units' "$out/$target.log" || true
    done
    return $ok
}

stage "ASan+UBSan tests" asanTests
stage "TSan tests" tsanTests
stage "fuzz runs" fuzzRuns

if [ ${#failed[@]} -gt 0 ]; then
    echo "failed: ${failed[*]}" >&2
    exit 1
fi
echo "checked builds: all passed"
