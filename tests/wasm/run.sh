#!/bin/sh
# SPDX-License-Identifier: MIT
# wavloop as WebAssembly under Node against the native build: builds the wavloop-node target with
# emscripten in BUILD/wasm-node, then runs the tests that render through both and compare the
# bytes. Exits 77 (skipped) when emscripten or node is missing.
#
# tests/wasm/run.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)

# VEMOLOOP_BROWSER_TEST=required (CI) turns a missing tool into a failure, as for the page.
for tool in emcmake emcc node; do
    command -v "$tool" > /dev/null 2>&1 && continue
    echo "skipped: $tool is not installed"
    [ "${VEMOLOOP_BROWSER_TEST:-}" = required ] && exit 1
    exit 77
done
# Debian's emscripten loads its JavaScript tools from Debian's node module folder.
[ -d /usr/share/nodejs ] && export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

wasm_build="$build_dir/wasm-node"
if [ ! -f "$wasm_build/CMakeCache.txt" ]; then
    emcmake cmake -S "$source_dir" -B "$wasm_build" -DBUILD_TESTING=OFF > "$build_dir/wasm-node.log" 2>&1 ||
        { cat "$build_dir/wasm-node.log"; exit 1; }
fi
cmake --build "$wasm_build" --target wavloop-node --parallel 4 >> "$build_dir/wasm-node.log" 2>&1 ||
    { cat "$build_dir/wasm-node.log"; exit 1; }

VEMOLOOP_NODE=$(command -v node) VEMOLOOP_WAVLOOP_JS="$wasm_build/wavloop-node.js" \
    "$build_dir/tests/loop_tests" --gtest_filter='WavloopCosineFade.*:WavloopTags.*:WavloopRf64.*'
