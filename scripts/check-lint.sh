#!/usr/bin/env bash
# Lints the page, the tests and the benchmarks with ESLint (eslint.config.js); names every
# problem and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x node_modules/.bin/eslint ]; then
  echo "check-lint: node_modules/.bin/eslint not found (npm ci installs it)" >&2
  exit 2
fi
node_modules/.bin/eslint --max-warnings 0 page tests bench
echo "check-lint: page, tests and bench pass ESLint"
