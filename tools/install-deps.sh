#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need, when
# any is missing; with --ci also what CI adds (clang with libFuzzer's runtime,
# clang-format). As root it runs apt-get; otherwise it names what to install.
set -eu
extra=""
[ "${1:-}" = "--ci" ] && extra="clang libclang-rt-14-dev clang-format"
need=""
# libssl-dev gives the board tool's IRC relay its TLS; ngircd and openssl are the relay's
# tests' IRC server and test certificates.
for pkg in cmake ninja-build g++ make libgtest-dev libncurses-dev tmux python3 python3-pexpect \
    python3-pyte faketime socat telnet libssl-dev ngircd openssl $extra; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
[ -z "$need" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages:$need" >&2
    echo "install them with: sudo apt-get install$need" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq $need
