#!/bin/sh
# Stands for each program of the small test packages: notes that it ran, with its arguments, in
# $ZEMB_PLACEHOLDER_LOG, stays running for $ZEMB_PLACEHOLDER_HOLD seconds when that is set (its
# shell keeps this file open meanwhile, as a running program holds its file), and ends with
# $ZEMB_PLACEHOLDER_EXIT (0 when unset).
if [ -n "$ZEMB_PLACEHOLDER_LOG" ]; then echo "$(basename "$0") $*" >> "$ZEMB_PLACEHOLDER_LOG"; fi
if [ -n "$ZEMB_PLACEHOLDER_HOLD" ]; then sleep "$ZEMB_PLACEHOLDER_HOLD"; fi
exit "${ZEMB_PLACEHOLDER_EXIT:-0}"
