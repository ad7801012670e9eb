#!/bin/sh
# Builds the plug-in in release mode and installs "Tessarine VST.vst3" into ~/.vst3, where
# Linux hosts look for VST3 plug-ins. With --demo, also builds the demo host and installs it as
# ~/.local/bin/tessarine-demo-host.
set -eu

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TESSARINE_BUILD_DIR:-$root/build-release}"

case "${1:-}" in
    "")     demo=OFF; targets="Tessarine_VST3" ;;
    --demo) demo=ON;  targets="Tessarine_VST3 tessarine_demo_host" ;;
    *) echo "usage: $0 [--demo]" >&2; exit 2 ;;
esac

"$root/scripts/install-deps.sh" build

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARINE_BUILD_TESTS=OFF \
    -DTESSARINE_BUILD_DEMO="$demo"
# shellcheck disable=SC2086
cmake --build "$build" --target $targets

bundle="$build/Tessarine_artefacts/Release/VST3/Tessarine VST.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tessarine VST.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Tessarine VST.vst3"

if [ "$demo" = ON ]; then
    mkdir -p "$HOME/.local/bin"
    cp "$build/apps/demo-host/tessarine_demo_host_artefacts/Release/tessarine-demo-host" "$HOME/.local/bin/"
    echo "Installed $HOME/.local/bin/tessarine-demo-host"
fi
