#!/usr/bin/env bash
# Checks that a driver image runs on integer registers alone: no
# instruction of its code names an SSE, AVX or MMX register, an AVX-512
# mask or the x87 stack, and none saves or loads vector or x87 state.
set -euo pipefail
objdump="$1"
image="$2"

fail() { echo "$image: $1" >&2; exit 1; }
# The instruction lines only: address, colon, mnemonic and operands.
code=$("$objdump" -d --no-show-raw-insn "$image" | grep -E '^ *[0-9a-f]+:' || true)
[ -n "$code" ] || fail "no code to check"

vector='%([xyz]mm[0-9]+|mm[0-7]|k[0-7]|st)\b'
state='\s(f[a-z0-9]+|emms|ldmxcsr|stmxcsr|xsave[a-z0-9]*|xrstor[a-z0-9]*)(\s|$)'
if hits=$(grep -E "$vector|$state" <<<"$code"); then
  fail "uses vector or x87 registers:
$(head -n 5 <<<"$hits")"
fi
echo "$image: integer registers only"
