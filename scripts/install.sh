#!/usr/bin/env bash
# Installs the build dependencies, fetches JUCE, builds Tavrel in Release and installs
# Tavrel.vst3 into ~/.vst3 and the local assistant service into ~/.local/bin.
# Run it again at any time: it reuses the JUCE source, the build tree and ccache.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# ccache then finds earlier builds of the same sources in other clones too.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
build="${TAVREL_BUILD_DIR:-$root/build}"
jobs="${TAVREL_JOBS:-$(nproc)}"

bash "$root/scripts/deps.sh"
juce_dir="$(bash "$root/scripts/fetch-juce.sh")"

export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DJUCE_DIR="$juce_dir" -DTAVREL_BUILD_TESTS=OFF
cmake --build "$build" --target Tavrel_VST3 -j "$jobs"

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tavrel.vst3"
cp -R "$build/Tavrel_artefacts/Release/VST3/Tavrel.vst3" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Tavrel.vst3"

cmake --build "$build" --target tavrel-assistant -j "$jobs"
mkdir -p "$HOME/.local/bin" "$HOME/.config/systemd/user"
install -m 755 "$build/assistant/tavrel-assistant" "$HOME/.local/bin/tavrel-assistant"
install -m 644 "$root/assistant/tavrel-assistant.service" "$HOME/.config/systemd/user/tavrel-assistant.service"
echo "Installed $HOME/.local/bin/tavrel-assistant (start it with: tavrel-assistant)"
