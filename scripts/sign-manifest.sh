#!/usr/bin/env bash
# Signs an update manifest for publishing. Writes <manifest>.sig beside it: one line, the base64 of
# an ECDSA P-256 signature (SHA-256, DER form, as openssl makes it) over the manifest's exact bytes.
# Publish both files unchanged, side by side: the agent uses a manifest only when the .sig at its
# address plus ".sig" verifies under one of the build's keys (TEKURA_UPDATE_PUBLIC_KEYS). Any change
# to latest.json after signing, even white space, needs a new signature.
# Usage: scripts/sign-manifest.sh <private key, PEM> <latest.json>
# The key is made once: openssl ecparam -name prime256v1 -genkey -noout -out release.key
set -euo pipefail
if [[ $# -ne 2 ]]; then
  echo "usage: $0 <private key, PEM> <latest.json>" >&2
  exit 2
fi
key=$1
manifest=$2
[[ -r $key ]] || { echo "sign-manifest: cannot read the key $key" >&2; exit 1; }
[[ -r $manifest ]] || { echo "sign-manifest: cannot read the manifest $manifest" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl ec -in "$key" -pubout -out "$work/public.pem" 2>/dev/null || { echo "sign-manifest: $key is not an EC private key" >&2; exit 1; }
openssl ec -pubin -in "$work/public.pem" -text -noout 2>/dev/null | grep -q 'prime256v1' ||
  { echo "sign-manifest: $key is not a P-256 (prime256v1) key" >&2; exit 1; }
openssl dgst -sha256 -sign "$key" -out "$work/signature.der" "$manifest"
# The signature is checked before it is published, as the agent will check it.
openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/signature.der" "$manifest" >/dev/null ||
  { echo "sign-manifest: the new signature does not verify" >&2; exit 1; }
{ openssl base64 -A -in "$work/signature.der"; echo; } >"$work/signature.b64"
mv "$work/signature.b64" "$manifest.sig"
echo "sign-manifest: wrote $manifest.sig" >&2
echo "sign-manifest: the build trusts this key with TEKURA_UPDATE_PUBLIC_KEYS=$(openssl ec -pubin -in "$work/public.pem" -outform DER 2>/dev/null | openssl base64 -A)" >&2
