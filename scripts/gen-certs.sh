#!/usr/bin/env bash
# Makes the throwaway TLS material the tests use, all fresh on every call:
#
#   ca.pem, ca-key.pem                   test CA
#   server-cert.pem, server-key.pem      server for localhost / 127.0.0.1, signed by the CA
#   client-cert.pem, client-key.pem      client certificate, signed by the CA
#   client-combined.pem                  client certificate followed by its key
#   other-ca.pem, other-ca-key.pem       a second CA that signed nothing here
#   other-host-cert.pem, other-host-key.pem
#                                        server for "wrong.example", signed by the CA
#   mismatched-key.pem                   a key that does not belong to client-cert.pem
#   <hash>.0                             link to ca.pem, so that DIR works as a CA path
#
# Usage: scripts/gen-certs.sh DIR
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
command -v openssl >/dev/null || { echo "gen-certs.sh: openssl is not installed" >&2; exit 1; }

dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

days=3650
serial=$(( (RANDOM << 16) | RANDOM ))

newkey() { [[ -s $1 ]] || openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }

# make_ca NAME CN
make_ca() {
  openssl req -new -x509 -sha256 -days "$days" -key "$1-key.pem" -out "$1.pem" \
    -subj "/O=Wirecask tests/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash"
}

# make_leaf PREFIX CN EXTENDED_KEY_USAGE [SUBJECT_ALT_NAME]
make_leaf() {
  local prefix=$1 cn=$2 eku=$3 san=${4:-}
  openssl req -new -sha256 -key "$prefix-key.pem" -out "$work/$prefix.csr" \
    -subj "/O=Wirecask tests/CN=$cn"
  {
    echo "basicConstraints=critical,CA:FALSE"
    echo "keyUsage=critical,digitalSignature,keyEncipherment"
    echo "extendedKeyUsage=$eku"
    echo "subjectKeyIdentifier=hash"
    echo "authorityKeyIdentifier=keyid"
    [[ -n $san ]] && echo "subjectAltName=$san"
  } > "$work/$prefix.ext"
  serial=$((serial + 1))
  openssl x509 -req -sha256 -days "$days" -in "$work/$prefix.csr" \
    -CA ca.pem -CAkey ca-key.pem -set_serial "$serial" \
    -extfile "$work/$prefix.ext" -out "$prefix-cert.pem" 2>/dev/null
}

# Key generation is the slow part: make all keys at once.
for k in ca other-ca server client other-host; do newkey "$k-key.pem" & done
newkey mismatched-key.pem &
wait

make_ca ca "Wirecask test CA"
make_ca other-ca "Wirecask unrelated CA"
make_leaf server localhost serverAuth "DNS:localhost,IP:127.0.0.1,IP:::1"
make_leaf client wirecask-client clientAuth
make_leaf other-host wrong.example serverAuth "DNS:wrong.example"
cat client-cert.pem client-key.pem > client-combined.pem
ln -sf ca.pem "$(openssl x509 -hash -noout -in ca.pem).0"

# The server may run as another user than the one who made the files.
chmod 644 ./*.pem

openssl verify -CAfile ca.pem server-cert.pem client-cert.pem other-host-cert.pem >/dev/null
