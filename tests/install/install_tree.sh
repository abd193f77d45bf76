#!/bin/sh
# Installs the build into a fresh staging root, as a package build would:
#   install_tree.sh <cmake> <build folder> <root>
set -eu
cmake=$1 build=$2 root=$3
rm -rf "$root"
DESTDIR="$root" "$cmake" --install "$build" --prefix / >/dev/null
