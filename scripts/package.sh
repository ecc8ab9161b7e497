#!/usr/bin/env bash
# Builds the release preset and writes the release: the velkor executable gzipped, its minisign signature
# (trusted comment "velkor <version>") and the manifest for /updates/latest.json.
# Usage: VELKOR_RELEASE_KEY=/path/outside/the/repo/release.key scripts/package.sh https://host/updates/
# The secret key never enters the repository; minisign asks for its password unless it has none.
set -euo pipefail
cd "$(dirname "$0")/.."
base_url=${1:?usage: scripts/package.sh BASE_URL (where the package will be served, ending in /)}
key=${VELKOR_RELEASE_KEY:?set VELKOR_RELEASE_KEY to the release secret key file}
version=$(sed -n 's/^project(Velkor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out=build/package
scripts/build.sh release
mkdir -p "$out"
package="velkor-$version-linux-x86_64.gz"
gzip -9 -n -c build/release/app/velkor > "$out/$package"
rm -f "$out/$package.minisig"
minisign -S -s "$key" -m "$out/$package" -x "$out/$package.minisig" -t "velkor $version"
python3 - "$version" "$base_url$package" "$out/$package" "$out/$package.minisig" > "$out/latest.json" <<'PY'
import json, os, sys, datetime
version, url, package, sig = sys.argv[1:]
print(json.dumps({"version": version, "notes": os.environ.get("VELKOR_RELEASE_NOTES", ""),
                  "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
                  "platforms": {"linux-x86_64": {"url": url, "size": os.path.getsize(package),
                                                 "signature": open(sig).read()}}}, indent=2))
PY
echo "wrote $out/$package, its .minisig and $out/latest.json"
