#!/usr/bin/env bash
# 32-bit Wine (wine32:i386) needs the i386 architecture; install-deps runs
# apt-get update afterwards whenever a package is missing.
set -euo pipefail
command -v dpkg >/dev/null 2>&1 || exit 0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
