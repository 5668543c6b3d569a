#!/bin/sh
# Stands for each program of the small test packages: notes that it ran, with its arguments, in
# $ZEMB_PLACEHOLDER_LOG, and ends with $ZEMB_PLACEHOLDER_EXIT (0 when unset).
if [ -n "$ZEMB_PLACEHOLDER_LOG" ]; then echo "$(basename "$0") $*" >> "$ZEMB_PLACEHOLDER_LOG"; fi
exit "${ZEMB_PLACEHOLDER_EXIT:-0}"
