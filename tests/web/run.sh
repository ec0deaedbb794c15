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
start=$(date +%s)
page_build="$build_dir/web-page"
# The page is built by the README's own command, the fenced line that runs emcmake, from its
# emcmake on (what comes before installs the tools), in the source tree, with this test's
# folder for build-web. The build sets what emscripten needs of node itself.
# shellcheck disable=SC2016 # "$1" is for the sh that runs the command
page_command=$(awk '/^```/ { inside = !inside; next } inside && /emcmake cmake/ { print; exit }' "$source_dir/README.md" |
    sed 's/^.*&& *\(emcmake \)/\1/; s/build-web/"$1"/g')
case $page_command in
    "emcmake cmake "*) ;;
    *) echo "README.md has no page command that runs emcmake cmake"; exit 1 ;;
esac
echo "page command: $page_command" > "$build_dir/web-page.log"
(cd "$source_dir" && sh -c "$page_command" sh "$page_build") >> "$build_dir/web-page.log" 2>&1 ||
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
