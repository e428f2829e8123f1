#!/usr/bin/env bash
# A throwaway certificate authority and one certificate per name, for trying
# the deployment over TLS; a real one takes its certificates from the
# organisation's own authority.
#
#   make-certs.sh DIR NAME[,ALT...] ...
#
# Writes into DIR (made if missing, readable by its owner only):
#   ca.pem, ca.key          the authority (made once; a later run reuses it)
#   NAME.pem, NAME.key      a certificate for each NAME, with NAME and every
#                           ALT (a DNS name or an IP address) as its subject
#                           alternative names, for server and client use
#   NAME.bundle.pem         the certificate and its key in one file, as
#                           HAProxy's `crt` takes them
# Keys are P-256; certificates are valid for 30 days.
set -euo pipefail

usage() { echo "usage: $0 DIR NAME[,ALT...] ..." >&2; exit 2; }
[ $# -ge 2 ] || usage
dir=$1
shift
umask 077
mkdir -p "$dir"

new_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

if [ ! -f "$dir/ca.pem" ]; then
  new_key "$dir/ca.key"
  openssl req -x509 -new -key "$dir/ca.key" -out "$dir/ca.pem" -days 30 -subj "/CN=brixa-query throwaway CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
fi

# The subjectAltName list of NAME,ALT...: IP: for addresses, DNS: for names.
alt_names() {
  local item list=()
  IFS=, read -ra items <<<"$1"
  for item in "${items[@]}"; do
    if [[ $item =~ ^[0-9.]+$ || $item == *:* ]]; then list+=("IP:$item"); else list+=("DNS:$item"); fi
  done
  (IFS=,; echo "${list[*]}")
}

for certificate in "$@"; do
  name=${certificate%%,*}
  [[ -n $name && $name != */* ]] || usage
  new_key "$dir/$name.key"
  openssl req -new -key "$dir/$name.key" -subj "/CN=$name" -out "$dir/$name.csr"
  openssl x509 -req -in "$dir/$name.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -out "$dir/$name.pem" -days 30 -extfile <(
      echo "subjectAltName=$(alt_names "$certificate")"
      echo "basicConstraints=critical,CA:FALSE"
      echo "keyUsage=critical,digitalSignature"
      echo "extendedKeyUsage=serverAuth,clientAuth"
    ) 2>/dev/null
  rm -f "$dir/$name.csr"
  cat "$dir/$name.pem" "$dir/$name.key" >"$dir/$name.bundle.pem"
done
