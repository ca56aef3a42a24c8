#!/usr/bin/env bash
# A test authority for the loopback server:
#   make-authority.sh DIR [ADDRESS...]
# writes DIR/authority.pem (the file clients trust), DIR/server.pem and
# DIR/server.key (for localhost and 127.0.0.1), and for each user address
# DIR/ADDRESS.pem and DIR/ADDRESS.key, whose common name is the address.
# Keys are written readable by their owner only. Only for tests and trials.
set -euo pipefail
dir=$1
shift
mkdir -p "$dir"
cd "$dir"
umask 077

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

if [[ ! -f authority.key ]]; then
  key authority.key
  openssl req -x509 -new -key authority.key -subj "/CN=PTT test authority" -days 3650 \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -out authority.pem 2>/dev/null
fi

# issue NAME SUBJECT EXTENSIONS
issue() {
  key "$1.key"
  openssl req -new -key "$1.key" -subj "$2" -out "$1.csr" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA authority.pem -CAkey authority.key -CAcreateserial \
    -days 825 -extfile <(printf '%s\n' "$3") -out "$1.pem" 2>/dev/null
  rm -f "$1.csr"
}

if [[ ! -f server.pem ]]; then
  issue server "/CN=localhost" \
    "subjectAltName=DNS:localhost,IP:127.0.0.1
extendedKeyUsage=serverAuth"
fi
for address in "$@"; do
  issue "$address" "/CN=$address" "extendedKeyUsage=clientAuth
subjectAltName=email:$address"
done
chmod 644 authority.pem
