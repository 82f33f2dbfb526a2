#!/usr/bin/env bash
# The farm tests: torvi-farm submitting the demo rig to a real Slurm cluster. Installs Slurm and
# munge when missing (as root), builds the native preset, brings up a one-node cluster on this
# machine (scripts/slurm-local.sh), runs the tests labelled `cluster` against it and stops the
# cluster again, also when they fail.
#   bash scripts/test-farm.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/setup.sh

torvi_require_packages
torvi_require_farm_packages
torvi_build native

torvi_log "a local Slurm cluster"
conf=$(bash scripts/slurm-local.sh start)
eval "$conf"
trap 'bash scripts/slurm-local.sh stop' EXIT

torvi_log "test: the farm, through Slurm"
ctest --test-dir build/native -L cluster --output-on-failure
