#!/usr/bin/env bash
# make-cert.sh DIR: when DIR/server.cer or DIR/server.pvk is missing,
# creates the pair the daemon reads from its working directory: a
# self-signed certificate for localhost and 127.0.0.1 (X.509, DER) and its
# RSA key (PKCS#8, DER), with the openssl command line.
set -euo pipefail
dir=$1
if [ -f "$dir/server.cer" ] && [ -f "$dir/server.pvk" ]; then exit 0; fi
echo "creating a self-signed localhost certificate: $dir/server.cer, $dir/server.pvk"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(
  umask 077
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -addext "extendedKeyUsage=serverAuth" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  openssl pkcs8 -topk8 -nocrypt -in "$work/key.pem" -outform DER -out "$dir/server.pvk"
)
openssl x509 -in "$work/cert.pem" -outform DER -out "$dir/server.cer"
