#!/usr/bin/env bash
# The Linux programs through a real serial driver: a small Linux guest under
# QEMU whose /dev/ttyUSB0 is QEMU's emulated FTDI adapter (usb-serial on
# qemu-xhci), driven by the kernel's usbserial and ftdi_sio, with the
# adapter's line carried to tarnlink-sim on this machine by line_relay.
#
# Usage: tests/usb/run.sh FLASHER CART SIM RELAY SOURCE_DIR
#
# The guest is Debian's kernel (linux-image-amd64) with an initramfs built
# here: busybox (busybox-static), the programs given and the shared
# libraries they need, copied from this machine, and the kernel's USB
# modules. Without TARNLINK_PORT_DIR, COM1 is /dev/ttyUSB0. In the guest the
# flasher finds the device by its own scan and flashes the sample ROM,
# tarnlink-cart's info names the adapter's driver and its latency timer
# (1 ms after the low-latency request, 16 ms again once the port is given
# back), and its read returns the ROM. The guest prints what each printed
# on its console (ttyS0, into a file here) and powers off. The checks run
# here, on that console text, the file read back and the virtual device's
# saved chip.
#
# KVM is used where it boots the kernel, TCG elsewhere (the guest's run then
# takes about half a minute). Prints one PASS/FAIL line per check and a
# closing "N passed, N failed"; a machine without QEMU, the kernel or
# busybox fails, it does not skip.
set -uo pipefail
export LC_ALL=C

if [ $# -ne 5 ]; then
  echo "usage: $0 FLASHER CART SIM RELAY SOURCE_DIR" >&2
  exit 2
fi
flasher=$(realpath -- "$1") cart=$(realpath -- "$2") sim_program=$(realpath -- "$3")
relay=$(realpath -- "$4") source_dir=$(realpath -- "$5")
rom="$source_dir/rom/colorbars.bin"

passed=0 failed=0
pids=()
work=
# stop_all: ends every process this script started (the virtual device
# saves its chip when it stops).
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  pids=()
}
cleanup() {
  stop_all
  [ -n "$work" ] || return 0
  if [ "$failed" -eq 0 ]; then
    rm -rf "$work"
  else
    echo "work files kept in $work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

die() {
  echo "FAIL setup: $*"
  failed=$((failed + 1))
  echo "$passed passed, $failed failed"
  exit 1
}
check() {  # check NAME COMMAND...: one PASS/FAIL line
  local name=$1
  shift
  if "$@"; then
    echo "PASS $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    failed=$((failed + 1))
  fi
}

# --- what the guest is made of -----------------------------------------------

# TARNLINK_QEMU and TARNLINK_BUSYBOX name others.
qemu=${TARNLINK_QEMU:-$(command -v qemu-system-x86_64)}
[ -n "$qemu" ] && [ -x "$qemu" ] ||
  die "no qemu-system-x86_64 (the Debian package qemu-system-x86; scripts/install-deps installs it)"
busybox=${TARNLINK_BUSYBOX:-$(command -v busybox)}
[ -n "$busybox" ] && [ -x "$busybox" ] || die "no busybox (the Debian package busybox-static)"
for program in "$flasher" "$cart" "$sim_program" "$relay"; do
  [ -x "$program" ] || die "no program at $program"
done
[ -f "$rom" ] || die "no sample ROM at $rom"

# The newest installed kernel that has the adapter's driver as a module or
# built in.
kernel= modules=
for candidate in $(ls /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
  version=${candidate#/boot/vmlinuz-}
  dir=/lib/modules/$version
  [ -r "$candidate" ] && [ -f "$dir/modules.dep" ] || continue
  grep -q '/ftdi_sio\.ko' "$dir/modules.dep" "$dir/modules.builtin" 2>/dev/null || continue
  kernel=$candidate modules=$dir
  break
done
[ -n "$kernel" ] || die "no readable /boot/vmlinuz-* with ftdi_sio among its modules (the Debian package linux-image-amd64)"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnlink-usb.XXXXXX") || die "no temporary folder"
root="$work/root"
mkdir -p "$root"/{bin,dev,proc,sys,root,modules,programs}

# copy_program FILE: FILE into the guest's /programs, and the shared
# libraries it needs where this machine has them.
library_dirs=()
copy_program() {
  local file=$1 line library
  cp -- "$file" "$root/programs/" || return 1
  # "name => /path (address)", or "/path (address)" for the loader.
  while read -r line; do
    library=
    case $line in
      *'=> /'*) library=${line#*=> } library=${library%% (*} ;;
      /*) library=${line%% (*} ;;
    esac
    [ -n "$library" ] || continue
    [ -e "$root$library" ] && continue
    mkdir -p "$root$(dirname "$library")" && cp -L -- "$library" "$root$library" || return 1
    library_dirs+=("$(dirname "$library")")
  done < <(ldd "$file" 2>/dev/null)
}
cp -- "$busybox" "$root/bin/busybox" || die "cannot copy $busybox"
if ldd "$busybox" >/dev/null 2>&1; then copy_program "$busybox" || die "cannot copy the libraries of $busybox"; fi
for program in "$flasher" "$cart"; do
  copy_program "$program" || die "cannot copy $program and its libraries"
done
cp -- "$rom" "$root/root/colorbars.bin"

# The modules of the host controller and of the adapter, each after the
# ones it needs (modules.dep lists those last-loaded first), decompressed
# where the kernel keeps them compressed.
module_order=()
add_module() {  # add_module PATH-IN-modules.dep
  local entry=$1 line deps dep i
  line=$(grep -m1 "^$entry:" "$modules/modules.dep") || return 1
  read -ra deps <<<"${line#*:}"
  for ((i = ${#deps[@]} - 1; i >= 0; i--)); do
    dep=${deps[i]}
    [[ " ${module_order[*]} " == *" $dep "* ]] || module_order+=("$dep")
  done
  [[ " ${module_order[*]} " == *" $entry "* ]] || module_order+=("$entry")
}
for name in xhci-pci ftdi_sio; do
  entry=$(grep -o -m1 "^[^:]*/$name\.ko[^:]*" "$modules/modules.dep")
  if [ -z "$entry" ]; then
    grep -q "/$name\.ko" "$modules/modules.builtin" || die "the kernel $kernel has no module $name"
    continue
  fi
  add_module "$entry" || die "cannot read the dependencies of $entry"
done
: >"$root/modules/order"
for entry in "${module_order[@]}"; do
  base=$(basename "$entry")
  case $base in
    *.ko) cp -- "$modules/$entry" "$root/modules/$base" ;;
    *.ko.xz) xz -dc -- "$modules/$entry" >"$root/modules/${base%.xz}" ;;
    *.ko.zst) zstd -dcq -- "$modules/$entry" >"$root/modules/${base%.zst}" ;;
    *.ko.gz) gzip -dc -- "$modules/$entry" >"$root/modules/${base%.gz}" ;;
    *) false ;;
  esac || die "cannot unpack the module $entry"
  echo "${base%.ko*}.ko" >>"$root/modules/order"
done

# The guest's whole run. Its console is ttyS0; each step's output sits
# between "== NAME" and "== NAME status N" lines for the checks below.
cat >"$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/programs LD_LIBRARY_PATH=$(printf '%s\n' "${library_dirs[@]}" | sort -u | paste -sd:)
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
EOF
cat >>"$root/init" <<'EOF'
case " $(cat /proc/cmdline) " in
  *" tarnlink.probe "*) echo "== guest booted"; poweroff -f ;;
esac
echo "== guest $(uname -r)"
while read -r module; do
  # The driver's debug lines of these two name the speeds and divisors it
  # sets and the latency timer it writes.
  case $module in
    ftdi_sio.ko) insmod /modules/$module 'dyndbg="func get_ftdi_divisor +p; func write_latency_timer +p"' ;;
    *) insmod /modules/$module ;;
  esac || echo "== insmod $module failed"
done </modules/order
latency=/sys/bus/usb-serial/devices/ttyUSB0/latency_timer
wait_for_port() {
  waited=0
  while { [ ! -c /dev/ttyUSB0 ] || [ ! -f $latency ]; } && [ $waited -lt 300 ]; do
    sleep 0.2
    waited=$((waited + 1))
  done
}
# A real FT232's latency timer starts at 16 ms; QEMU's reports 0. With 16
# set here, only a program's own low-latency request makes it read 1 while
# the program has the port open.
fresh_port() {
  interface=$(basename "$(readlink -f /sys/bus/usb-serial/devices/ttyUSB0/..)")
  echo "$interface" >/sys/bus/usb/drivers/ftdi_sio/unbind
  echo "$interface" >/sys/bus/usb/drivers/ftdi_sio/bind
  wait_for_port
  echo 16 >$latency
}
wait_for_port
ls -l /dev/ttyUSB* 2>&1
# step NAME COMMAND...: the command's output between "== NAME" and
# "== NAME status N". Through a pipe, as in a script: no progress bar.
set -o pipefail
step() {
  name=$1
  shift
  echo "== $name"
  "$@" </dev/null 2>&1 | cat
  echo "== $name status $?"
}
export HOME=/root
cd /root
echo 16 >$latency
step flash tarnlink_rw_atari_2600_4kb_flasher colorbars.bin
step settings cat tarnlink-flasher-config.ini
# Both programs end with their port open; at their exit they give the
# adapter its own latency back (16 ms). The driver bound afresh starts
# without the flag all the same, so that info shows tarnlink-cart's own
# request.
step latency-after-flash cat $latency
fresh_port
step info tarnlink-cart info
step read tarnlink-cart read read.bin
step latency-after-cart cat $latency
step read.bin base64 read.bin
# A port held by a running flash: tarnlink-cart says it is in use, and the
# flash goes on.
tarnlink_rw_atari_2600_4kb_flasher colorbars.bin </dev/null >busy-flash.out 2>&1 &
flash_pid=$!
waited=0
while ! grep -q '^Writing to ROM' busy-flash.out && [ $waited -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
step busy tarnlink-cart --port COM1 info
wait $flash_pid
step busy-flash sh -c "cat busy-flash.out; exit $?"
# No adapter at all: the scan opens every other port, the console among
# them (COM21, ttyS0), and must leave its settings as they were.
interface=$(basename "$(readlink -f /sys/bus/usb-serial/devices/ttyUSB0/..)")
echo "$interface" >/sys/bus/usb/drivers/ftdi_sio/unbind
step console-before stty -g -F /dev/ttyS0
step no-adapter tarnlink-cart info
step console-after stty -g -F /dev/ttyS0
step driver sh -c 'dmesg | grep -E "ftdi_sio|FTDI" | grep -v "tty_get_baud_rate reports"'
echo "== guest done"
poweroff -f
EOF
chmod +x "$root/init"
(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null) >"$work/initramfs.cpio" ||
  die "cannot build the initramfs"

# --- the virtual device and the line to it -----------------------------------

# start_ready NAME COMMAND...: runs COMMAND in the background, its output in
# $work/NAME.out and .err, and waits for its "ready" line.
start_ready() {
  local name=$1 line fd
  shift
  mkfifo "$work/$name.ready"
  "$@" >"$work/$name.ready" 2>"$work/$name.err" &
  pids+=($!)
  exec {fd}<"$work/$name.ready"
  if ! IFS= read -r -t 10 line <&"$fd" || [ "${line#ready }" = "$line" ]; then
    die "$name did not start: $(cat "$work/$name.err")"
  fi
  # Drained for the rest of its life, so that it never blocks on a write.
  cat <&"$fd" >"$work/$name.out" &
  pids+=($!)
  exec {fd}<&-
}

start_ready sim "$sim_program" --port-dir "$work/ports" --com 5 \
  --save "$work/window.bin" --stats "$work/sim.stats" --trace "$work/sim.trace"
# QEMU sets a host terminal to a B-constant speed, the first one at or
# above the guest's speed less 10 %: 1,000,000 arrives as 921,600 and
# 1,700,000 as 2,000,000. The relay sets the device's port to what the
# guest asked for.
start_ready relay "$relay" "$work/line" "$work/ports/COM5" 921600=1000000 2000000=1700000

# --- the guest ---------------------------------------------------------------

# run_guest ACCEL SECONDS CONSOLE [APPEND]: boots the guest, killed after
# SECONDS at the latest; its console goes to the file CONSOLE.
run_guest() {
  local accel=$1 seconds=$2 console=$3 append=${4:-} cpu=max
  [ "$accel" = kvm ] && cpu=host
  : >"$console"
  timeout -k 10 "$seconds" "$qemu" -accel "$accel" -cpu "$cpu" -m 512 -smp 1 \
    -nodefaults -no-reboot -display none -monitor none -serial "file:$console" \
    -kernel "$kernel" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0 quiet panic=-1 $append" \
    -device qemu-xhci,id=xhci -device usb-serial,bus=xhci.0,chardev=line \
    -chardev "serial,id=line,path=$work/line" >>"$work/qemu.log" 2>&1 </dev/null &
  local pid=$! status
  pids+=("$pid")
  wait "$pid"
  status=$?
  local kept=() p
  for p in "${pids[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  pids=("${kept[@]}")
  return "$status"
}

# KVM where it boots the kernel within seconds; on some machines it has
# /dev/kvm but hangs in the kernel's start.
accel=tcg
if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
  run_guest kvm 10 "$work/probe.log" tarnlink.probe
  grep -q '^== guest booted' "$work/probe.log" && accel=kvm
fi
echo "guest: $(basename "$kernel"), $accel, QEMU $("$qemu" --version | head -1 | awk '{print $4}')"

started=$SECONDS
run_guest "$accel" 300 "$work/console.raw"
guest_status=$?
echo "guest run: $((SECONDS - started)) s, QEMU status $guest_status"
tr -d '\r' <"$work/console.raw" >"$work/console"
stop_all

# The console as printed, but for the file read back (checked below).
echo "---- the guest's console"
sed -n '/^== guest /,$p' "$work/console" | sed '/^== read\.bin$/,/^== read\.bin status/{/^== /!d}'
echo "---- the relay"
cat "$work/relay.err"
echo "----"

# --- the checks --------------------------------------------------------------

# section NAME: what the guest's step NAME printed.
section() { sed -n "/^== $1\$/,/^== $1 status /p" "$work/console" | sed '1d;$d'; }
status_of() { sed -n "s/^== $1 status //p" "$work/console"; }
has() { section "$1" | grep -qxF -- "$2"; }

check "the guest ran to its end" grep -qx '== guest done' "$work/console"
check "the flasher found the device as COM1 by its scan" has flash "Connected on COM port: 1 at 1.7M Baud"
check "the flasher completed" has flash "Completed."
check "the flasher ended with status 0" test "$(status_of flash)" = 0
check "the scan wrote COM1 into the settings file" test "$(section settings | paste -sd' ')" = "1 1000000 1"
check "tarnlink-cart info found the device on COM1" has info "port: COM1"
check "tarnlink-cart info named the driver" has info "adapter: ftdi_sio"
check "tarnlink-cart info showed the latency timer after the low-latency request" has info "latency timer: 1 ms"
check "tarnlink-cart info ended with status 0" test "$(status_of info)" = 0
check "tarnlink-cart read ended with status 0" test "$(status_of read)" = 0
check "the flasher gave the adapter its 16 ms latency back at its exit" test "$(section latency-after-flash)" = 16
check "tarnlink-cart gave the adapter its 16 ms latency back at its exit" test "$(section latency-after-cart)" = 16
section read.bin | base64 -d >"$work/read.bin" 2>/dev/null
check "tarnlink-cart read returned the ROM byte for byte" cmp -s "$rom" "$work/read.bin"
check "the virtual device holds the ROM" cmp -s "$rom" "$work/window.bin"
check "tarnlink-cart said that the port held by a flash is in use" \
  has busy "tarnlink-cart: COM1 is in use by another program"
check "the flash that held the port completed" has busy-flash "Completed."
check "tarnlink-cart found no device without the adapter" \
  has no-adapter "tarnlink-cart: no Tarnlink RW found on COM1 to COM30"
unchanged_console() { [ -n "$(section console-before)" ] && [ "$(section console-before)" = "$(section console-after)" ]; }
check "the scan left the console's settings as they were" unchanged_console
relayed() { grep -qxF "line_relay: guest at $1, device port set to $2" "$work/relay.err"; }
check "the guest's 1000000 reached the device as asked" relayed 921600 1000000
check "the guest's 1700000 reached the device as asked" relayed 2000000 1700000

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
