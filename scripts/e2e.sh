#!/usr/bin/env bash
# Runs the end-to-end files in two streams at once: the page files (two at a time) and, beside
# them, the files that bind fixed local ports or the LAN server's (one after another). The second
# stream's report is printed once both have ended. Arguments go to both runs (file filters).
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../ui"
ports_log="$(mktemp)"
trap 'rm -f "$ports_log"' EXIT
npx vitest run --config vitest.e2e.config.ts --project ports --passWithNoTests "$@" \
  >"$ports_log" 2>&1 &
ports=$!
npx vitest run --config vitest.e2e.config.ts --project pages --passWithNoTests "$@"
pages_status=$?
wait "$ports"
ports_status=$?
cat "$ports_log"
[[ $pages_status -eq 0 && $ports_status -eq 0 ]]
