#!/bin/sh
# npm_ci.sh SOURCE DEST: installs the Node peer's locked packages into DEST (a build folder), once per
# lock file.
set -eu
src=$1 dest=$2
command -v npm >/dev/null || { echo "npm is not installed: skipping"; exit 77; }
mkdir -p "$dest"
if [ -d "$dest/node_modules/@roamhq/wrtc" ] && cmp -s "$src/package-lock.json" "$dest/package-lock.json"; then
  echo "Node packages are up to date in $dest"
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dest/"
cd "$dest"
npm ci --no-audit --no-fund
