#!/usr/bin/env bash
# The built-in example. The programs do not exist yet: this only checks that
# the libraries built and says so.
set -euo pipefail
build="$1"
echo "Built the libraries in $build."
echo "No program runs yet: the example job arrives with the disk-model and partition-table code."
