#!/bin/sh
# SPDX-License-Identifier: MIT
# The browser test as CTest runs it: builds the page with emscripten in BUILD/web-page, installs
# puppeteer-core from the lockfile into BUILD/web-test, then drives Debian's chromium through the
# page against the native programs in BUILD. Exits 77 (skipped) when a tool is missing.
#
# tests/web/run.sh SOURCE_DIR BUILD_DIR [SCREENSHOT.png]
set -eu
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
screenshot=${3:-}

# VEMOLOOP_BROWSER_TEST=required (CI) turns a missing tool into a failure.
for tool in emcmake emcc node npm chromium; do
    command -v "$tool" > /dev/null 2>&1 && continue
    echo "skipped: $tool is not installed"
    [ "${VEMOLOOP_BROWSER_TEST:-}" = required ] && exit 1
    exit 77
done
# Debian's emscripten loads its JavaScript tools (acorn) from Debian's node module folder, which
# only Debian's own node searches by itself.
[ -d /usr/share/nodejs ] && export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

start=$(date +%s)
page_build="$build_dir/web-page"
if [ ! -f "$page_build/CMakeCache.txt" ]; then
    emcmake cmake -S "$source_dir" -B "$page_build" -DBUILD_TESTING=OFF > "$build_dir/web-page.log" 2>&1 ||
        { cat "$build_dir/web-page.log"; exit 1; }
fi
cmake --build "$page_build" --target web --parallel 4 >> "$build_dir/web-page.log" 2>&1 ||
    { cat "$build_dir/web-page.log"; exit 1; }
built=$(date +%s)
echo "page built in $((built - start)) s: $page_build/web"

tools="$build_dir/web-test"
mkdir -p "$tools"
if ! cmp -s "$source_dir/tests/web/package-lock.json" "$tools/package-lock.json" || [ ! -d "$tools/node_modules" ]; then
    cp "$source_dir/tests/web/package.json" "$source_dir/tests/web/package-lock.json" "$tools/"
    (cd "$tools" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
cp "$source_dir/tests/web/browser_test.mjs" "$tools/"

node "$tools/browser_test.mjs" --page "$page_build/web" --native "$build_dir" --work "$tools/work" \
    --chromium "$(command -v chromium)" ${screenshot:+--screenshot "$screenshot"}
echo "browser test: $(( $(date +%s) - built )) s after the build"
