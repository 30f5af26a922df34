#!/usr/bin/env bash
# Makes a certificate authority and a server certificate for 127.0.0.1 and localhost in folder $1
# (ca.pem, server.pem, server.key), once; the benchmarks' nginx serves TLS with them and each client
# is told to trust ca.pem (fenwix-get through SSL_CERT_FILE, which OpenSSL's default store reads).
set -euo pipefail
dir="$1"
mkdir -p "$dir"
[ -f "$dir/server.pem" ] && exit 0
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 -subj "/CN=Fenwix bench CA" \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$dir/ext.cnf"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 3650 \
  -extfile "$dir/ext.cnf" -out "$dir/server.pem" 2>/dev/null
