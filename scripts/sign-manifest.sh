#!/usr/bin/env bash
# Signs an update manifest for publishing. Writes <manifest>.sig beside it: one line per key, each
# the base64 of an ECDSA P-256 signature (SHA-256, DER form, as openssl makes it) over the
# manifest's exact bytes. Publish both files unchanged, side by side: the agent uses a manifest only
# when one of the lines of the .sig at its address plus ".sig" verifies under one of the build's
# keys (TEKURA_UPDATE_PUBLIC_KEYS). Any change to latest.json after signing, even white space, needs
# new signatures. Signing with two keys is how a key is rotated (README, "Rotating the signing key").
# Usage: scripts/sign-manifest.sh <private key, PEM> [<another key> ...] <latest.json>
# A key is made once: openssl ecparam -name prime256v1 -genkey -noout -out release.key
# A key kept under a passphrase is asked for it on a terminal; elsewhere give it in
# TEKURA_SIGN_PASSPHRASE.
set -euo pipefail
if [[ $# -lt 2 ]]; then
  echo "usage: $0 <private key, PEM> [<another key> ...] <latest.json>" >&2
  exit 2
fi
manifest=${!#}
keys=("${@:1:$#-1}")
[[ -r $manifest ]] || { echo "sign-manifest: cannot read the manifest $manifest" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/signatures"
n=0
for key in "${keys[@]}"; do
  n=$((n + 1))
  [[ -r $key ]] || { echo "sign-manifest: cannot read the key $key" >&2; exit 1; }
  passin=()
  if grep -q -- '-----BEGIN ENCRYPTED PRIVATE KEY-----\|Proc-Type: 4,ENCRYPTED' "$key"; then
    if [[ -n ${TEKURA_SIGN_PASSPHRASE:-} ]]; then
      passin=(-passin env:TEKURA_SIGN_PASSPHRASE)
    elif [[ ! -t 0 ]]; then
      echo "sign-manifest: $key is protected by a passphrase: run this from a terminal to type it, or give it in TEKURA_SIGN_PASSPHRASE" >&2
      exit 1
    fi
  fi
  openssl pkey -in "$key" "${passin[@]}" -pubout -out "$work/public-$n.pem" 2>"$work/error" || {
    if [[ ${#passin[@]} -gt 0 ]] || grep -qi 'bad decrypt\|maybe wrong password' "$work/error"; then
      echo "sign-manifest: the passphrase does not open $key" >&2
    else
      echo "sign-manifest: $key is not a private key openssl can read" >&2
    fi
    exit 1
  }
  openssl ec -pubin -in "$work/public-$n.pem" -text -noout 2>/dev/null | grep -q 'prime256v1' ||
    { echo "sign-manifest: $key is not a P-256 (prime256v1) key" >&2; exit 1; }
  openssl dgst -sha256 -sign "$key" "${passin[@]}" -out "$work/signature.der" "$manifest"
  # Each signature is checked before it is published, as the agent will check it.
  openssl dgst -sha256 -verify "$work/public-$n.pem" -signature "$work/signature.der" "$manifest" >/dev/null ||
    { echo "sign-manifest: the new signature with $key does not verify" >&2; exit 1; }
  { openssl base64 -A -in "$work/signature.der"; echo; } >>"$work/signatures"
  echo "sign-manifest: signed with $key; the build trusts it with TEKURA_UPDATE_PUBLIC_KEYS=$(openssl ec -pubin -in "$work/public-$n.pem" -outform DER 2>/dev/null | openssl base64 -A)" >&2
done
mv "$work/signatures" "$manifest.sig"
echo "sign-manifest: wrote $manifest.sig ($n signature(s))" >&2
