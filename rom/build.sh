#!/bin/sh
# Rebuild the Tarnlink RW demo ROM (colorbars.bin) from colorbars.asm.
# Needs dasm (Debian/Ubuntu: apt-get install dasm).
set -eu

cd "$(dirname "$0")"

# -f3: raw image, no load-address header, as the flasher expects.
dasm colorbars.asm -f3 -ocolorbars.bin

# A 4K cartridge image must be exactly 4096 bytes.
size=$(wc -c < colorbars.bin | tr -d ' ')
if [ "$size" -ne 4096 ]; then
    echo "build.sh: colorbars.bin is $size bytes, expected 4096" >&2
    exit 1
fi

# The RESET vector (offset 0xFFC, little-endian) must point into $F000-$FFFF.
reset=$(od -An -tx1 -j4092 -N2 colorbars.bin | awk '{print $2 $1}')
case "$reset" in
    f???) ;;
    *) echo "build.sh: RESET vector \$$reset is outside \$F000-\$FFFF" >&2
       exit 1 ;;
esac

echo "colorbars.bin: 4096 bytes, RESET -> \$$reset"
