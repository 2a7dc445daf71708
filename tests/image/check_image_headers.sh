#!/usr/bin/env bash
# Checks that a linked driver image is what UEFI firmware loads: a PE32+
# boot-service driver for x64 with base relocations and no imports.
set -euo pipefail
readobj="$1"
image="$2"

headers=$("$readobj" --file-headers --coff-imports --coff-basereloc "$image")
fail() { echo "$image: $1" >&2; exit 1; }
expect() { grep -qE "$1" <<<"$headers" || fail "$2"; }

expect 'Machine: IMAGE_FILE_MACHINE_AMD64' "not an x64 image"
expect 'Magic: 0x20B' "not a PE32+ optional header"
expect 'Subsystem: IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER' "not a boot-service driver"
expect 'ImportTableSize: 0x0$' "the image imports symbols"
expect 'Type: DIR64' "no 64-bit base relocations"
grep -qE 'AddressOfEntryPoint: 0x0$' <<<"$headers" && fail "no entry point"
grep -qE 'BaseRelocationTableSize: 0x0$' <<<"$headers" && fail "empty base relocation directory"
echo "$image: PE32+ EFI boot-service driver, relocatable, no imports"
