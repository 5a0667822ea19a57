#!/usr/bin/env bash
# Checks a built .deb as Debian's own tools do: lintian must report no error and no warning (its pedantic and
# informational notes are shown too), and the installed tree must pass desktop-file-validate and
# `appstreamcli validate-tree` without overrides.
#   tools/check-package.sh build-pkg/tiskel_1.0_amd64.deb
set -euo pipefail

deb=$(realpath "$1")
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

echo "== lintian $(basename "$deb")"
# lintian warns when it runs as root; that note is about lintian, not the package.
lintian --pedantic --display-info --fail-on error,warning "$deb" 2> >(grep -v '^running with root privileges' >&2)
echo "lintian: no error, no warning"

echo "== the installed tree"
dpkg-deb -x "$deb" "$tree"
desktop-file-validate "$tree/usr/share/applications/tiskel.desktop"
appstreamcli validate-tree --no-net --pedantic "$tree"
