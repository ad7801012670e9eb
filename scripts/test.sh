#!/bin/sh
# Installs what the tests need, then builds and runs the whole test suite three times: a
# normal build, an AddressSanitizer + UndefinedBehaviourSanitizer build and a ThreadSanitizer
# build. Pass build kinds to run only some of them: scripts/test.sh normal address thread
set -eu

root="$(cd "$(dirname "$0")/.." && pwd)"
kinds="${*:-normal address thread}"

"$root/scripts/install-deps.sh" test

# The VST3 format's own conformance validator, normal and extensive, on the built bundle:
# found beside the repository (../shared/tools) or named by TESSARINE_VST3_VALIDATOR.
validator="${TESSARINE_VST3_VALIDATOR:-$root/../shared/tools/vst3-validator}"

validate() {
    bundle="$1"

    if [ ! -x "$validator" ]; then
        echo "=== VST3 validator: skipped, none at $validator (set TESSARINE_VST3_VALIDATOR) ==="
        return 0
    fi

    for mode in normal extensive; do
        flag=""
        [ "$mode" = extensive ] && flag="-e"
        echo "=== VST3 validator ($mode) ==="
        log="$(mktemp)"

        # The result line is shown; the whole log when it fails.
        if ! xvfb-run -a -s "-screen 0 1920x1080x24" "$validator" $flag "$bundle" >"$log" 2>&1; then
            cat "$log"
            rm -f "$log"
            echo "=== VST3 validator ($mode): failed ===" >&2
            exit 1
        fi

        grep -E "Result:" "$log" || true
        rm -f "$log"
    done
}

for kind in $kinds; do
    case "$kind" in
        normal)  dir="$root/build";      sanitizer="" ;;
        address) dir="$root/build-asan"; sanitizer="address" ;;
        thread)  dir="$root/build-tsan"; sanitizer="thread" ;;
        *) echo "unknown build kind: $kind (normal, address or thread)" >&2; exit 2 ;;
    esac

    echo "=== $kind build ==="
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARINE_SANITIZER="$sanitizer"
    cmake --build "$dir"

    echo "=== $kind tests ==="
    # Sanitizer reports also go to files, so that every report fails the run, whatever the
    # test's own verdict.
    reports="$dir/sanitizer-reports"
    rm -rf "$reports"
    mkdir -p "$reports"
    export ASAN_OPTIONS="log_path=$reports/asan"
    export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1"
    export TSAN_OPTIONS="log_path=$reports/tsan"

    # Windows the editor tests open need an X server; Xvfb provides one without a screen.
    xvfb-run -a -s "-screen 0 1920x1080x24" \
        ctest --test-dir "$dir" --output-on-failure --timeout 900

    if [ "$kind" = normal ]; then
        validate "$dir/Tessarine_artefacts/RelWithDebInfo/VST3/Tessarine VST.vst3"
    fi

    if [ -n "$(ls -A "$reports")" ]; then
        for report in "$reports"/*; do
            echo "--- $report"
            cat "$report"
        done
        echo "=== $kind tests: sanitizer reports above ===" >&2
        exit 1
    fi
done
