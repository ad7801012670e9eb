#!/bin/sh
# Builds the plug-in in release mode and installs "Tessarine VST.vst3" into ~/.vst3, where
# Linux hosts look for VST3 plug-ins.
set -eu

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TESSARINE_BUILD_DIR:-$root/build-release}"

"$root/scripts/install-deps.sh" build

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARINE_BUILD_TESTS=OFF
cmake --build "$build" --target Tessarine_VST3

bundle="$build/Tessarine_artefacts/Release/VST3/Tessarine VST.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tessarine VST.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Tessarine VST.vst3"
