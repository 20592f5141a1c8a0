#!/bin/sh
# The .kiv.type section lists the model's full names, directory first.
set -eu
expected="Inventory::Ucd9012ControllerDir
Inventory::PsocPmbusController
Inventory::PsocPowerController
Inventory::Ucd9032Controller
Inventory::Ucd9012Controller
Inventory::Ucd9012ControllerBase
Inventory::ExternalVoltageRail
Inventory::PageFaultCause
Inventory::PsocCause
Inventory::Cause
Inventory::ReloadCauses
Inventory::VoltageRail
Inventory::CauseType"
actual=$(readelf -p .kiv.type "$1" | sed -n 's/^ *\[ *[0-9a-f]*\] *//p')
[ "$actual" = "$expected" ] || { printf 'got:\n%s\n' "$actual"; exit 1; }
readelf -S -W "$1" | grep -E '\.kiv\.type +PROGBITS' | grep -q ' WA ' || { echo "not allocated and writable"; exit 1; }
