#!/usr/bin/env bash
# The Windows program, run for real: the .exe under Wine against tarnlink-sim.
#
# Usage: tests/wine/run.sh FLASHER_EXE SIM_PROGRAM SOURCE_DIR
#
# The platform layer's file operations are run through tarnlink_file_ops.exe,
# which the Windows build puts beside FLASHER_EXE.
#
# One fresh Wine prefix serves every case. Wine names a serial port by the
# link dosdevices/comN; the suite points each COMn at an empty folder (so
# that opening it fails as for an absent port) and, while a case runs a
# virtual device on COMn, at that device's pseudo-terminal. Prints one
# PASS/FAIL line per case and exits non-zero when any case failed; a missing
# Wine is a failure, not a skip.
#
# The locale is English with UTF-8: Wine then takes Linux names as UTF-8 and
# gives Windows programs the ANSI code page 1252, as a Western Windows does,
# so that names outside that code page show whether the program gets them
# through the wide calls.
set -uo pipefail
export LC_ALL=C.UTF-8

if [ $# -ne 3 ]; then
  echo "usage: $0 FLASHER_EXE SIM_PROGRAM SOURCE_DIR" >&2
  exit 2
fi
# Absolute, because the program runs from the work folder.
exe=$(realpath -- "$1") sim_program=$(realpath -- "$2") source_dir=$(realpath -- "$3")

# Wine missing is a failure like any other: CI installs it.
die() {
  echo "FAIL setup: $*"
  any_failed=1
  exit 1
}
any_failed=0

# --- Wine ------------------------------------------------------------------

. "$(dirname "${BASH_SOURCE[0]}")/wine.sh"
wine=$(find_wine) || die "Wine is not installed (the Debian package wine64; scripts/install-deps installs it)"
wineserver=$(find_wineserver "$wine") || die "no wineserver next to $wine"
[ -f "$exe" ] || die "no Windows program at $exe"
[ -x "$sim_program" ] || die "no tarnlink-sim at $sim_program"
[ -f "$source_dir/rom/colorbars.bin" ] || die "no sample ROM under $source_dir"
locale -a 2>/dev/null | grep -qixE 'c\.utf-?8' || die "no C.UTF-8 locale on this system"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnlink-wine.XXXXXX") || die "no temporary folder"
wine_environment "$wine" "$work"
unset DISPLAY WAYLAND_DISPLAY USERPROFILE TARNLINK_PORT_DIR

declare -A sim_pid=() sim_fd=() sim_ready=()

cleanup() {
  local com
  for com in "${!sim_pid[@]}"; do
    kill -TERM "${sim_pid[$com]}" 2>/dev/null
    wait "${sim_pid[$com]}" 2>/dev/null
  done
  wine_stop "$wineserver"
  if [ "$any_failed" -eq 0 ]; then
    rm -rf "$work"
  else
    echo "work files kept in $work"
  fi
}
trap cleanup EXIT

mkdir -p "$work/ports" "$work/empty" "$work/files"
ports="$work/ports" empty="$work/empty" files="$work/files"
dosdevices="$WINEPREFIX/dosdevices"

echo "Wine: $("$wine" --version 2>/dev/null) ($wine); setting up a prefix ..."
timeout -k 5 180 "$wine" wineboot -i >"$work/wineboot.log" 2>&1 || die "wineboot -i failed: $(tail -3 "$work/wineboot.log")"

# Wine's mount manager recreates com1 -> /dev/ttyS0 (and more) at every start,
# and a COMn without a link falls back to /dev/ttyS<n-1>. An empty value in
# HKLM\Software\Wine\Ports hides COMn from it (COM256 cannot be hidden; the
# program never uses it).
{
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
  for n in $(seq 1 256); do printf '"COM%d"=""\n' "$n"; done
} >"$work/ports.reg"
timeout -k 5 60 "$wine" regedit /S "$work/ports.reg" >>"$work/wineboot.log" 2>&1 || die "regedit failed"
timeout -k 5 60 "$wineserver" -w >>"$work/wineboot.log" 2>&1  # the registry is saved when the server ends

# A persistent server keeps the mount manager's start-up scan, which removes
# the hidden ports' links, from running again in the middle of the suite. The
# link of COM1 shows when that scan is over: it goes away.
# Its output is kept out of the report: it lists its objects when killed.
"$wineserver" -p >"$work/wineserver.log" 2>&1 || die "wineserver -p failed"
ln -sfn "$empty" "$dosdevices/com1"
profile_win=$(timeout -k 5 60 "$wine" cmd /c 'echo %USERPROFILE%' 2>/dev/null | tr -d '\r\n')
for _ in $(seq 200); do
  [ "$(readlink "$dosdevices/com1" 2>/dev/null)" = "$empty" ] || break
  sleep 0.05
done
for n in $(seq 1 255); do ln -sfn "$empty" "$dosdevices/com$n"; done

ansi_code_page=$(timeout -k 5 60 "$wine" reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP 2>/dev/null |
  tr -d '\r' | awk '$1 == "ACP" { print $3 }')
[ "$ansi_code_page" = 1252 ] || die "Wine's ANSI code page is '$ansi_code_page', not 1252"

# unix_path WINDOWS_PATH: where a path on drive C: lies in the prefix.
unix_path() { printf '%s/drive_c/%s' "$WINEPREFIX" "$(printf '%s' "${1:3}" | tr '\\' '/')"; }

case $profile_win in
  [Cc]:\\*) ;;
  *) die "unexpected profile folder under Wine: '$profile_win'" ;;
esac
profile_unix=$(unix_path "$profile_win")
[ -d "$profile_unix" ] || die "the Wine profile folder $profile_win ($profile_unix) does not exist"
settings="$profile_unix/tarnlink-flasher-config.ini"
roms="$WINEPREFIX/drive_c/roms"  # C:\roms
mkdir -p "$roms" "$WINEPREFIX/drive_c/bin"
# C:\bin\flasher.exe, for runs that cmd starts.
cp "$exe" "$WINEPREFIX/drive_c/bin/flasher.exe" || die "cannot copy the program into the prefix"
echo "Wine profile: $profile_win, ANSI code page $ansi_code_page"

# --- the virtual device ------------------------------------------------------

# sim_start COM [OPTION...]: a device on COM<n>, its chip saved to
# $files/c<n>.chip, its stats and trace beside it.
sim_start() {
  local com=$1 line fd
  shift
  rm -f "$files/c$com".*
  mkfifo "$files/c$com.ready"
  "$sim_program" --port-dir "$ports" --com "$com" --alias-baud 38400 \
    --save "$files/c$com.chip" --stats "$files/c$com.stats" --trace "$files/c$com.trace" "$@" \
    >"$files/c$com.ready" 2>"$files/c$com.err" &
  sim_pid[$com]=$!
  # Held open for the device's life: its trace counts time from the ready line.
  exec {fd}<"$files/c$com.ready"
  sim_fd[$com]=$fd
  if ! IFS= read -r -t 10 line <&"$fd" || [ "${line#ready }" = "$line" ]; then
    echo "  tarnlink-sim did not start on COM$com: $(cat "$files/c$com.err")"
    return 1
  fi
  sim_ready[$com]=$EPOCHREALTIME
  ln -sfn "$ports/COM$com" "$dosdevices/com$com"
}

# sim_stop COM: ends the device (it saves its files) and makes COM<n> absent.
sim_stop() {
  local com=$1 fd
  [ -n "${sim_pid[$com]:-}" ] || return 0
  kill -TERM "${sim_pid[$com]}" 2>/dev/null
  wait "${sim_pid[$com]}" 2>/dev/null
  fd=${sim_fd[$com]}
  exec {fd}<&-
  unset "sim_pid[$com]" "sim_fd[$com]"
  ln -sfn "$empty" "$dosdevices/com$com"
}

stat_of() { sed -n "s/^$2=//p" "$files/c$1.stats" 2>/dev/null; }

# --- running the program -----------------------------------------------------

# flash ARG...: one run with Enter for every wait; leaves $status and the
# console text with CR LF turned into LF (and the erase dots, whose number
# depends on timing, folded into one) in $files/out and $files/err.
# With $profile_override set (a Windows folder) the program runs with that
# USERPROFILE: Wine sets its own in every process it starts from Linux, so
# cmd sets it for the program (the arguments must then need no quotes).
flash() {
  local run=("$wine" "$exe" "$@")
  if [ -n "${profile_override:-}" ]; then
    run=("$wine" cmd /c "set USERPROFILE=$profile_override&& C:\\bin\\flasher.exe $*")
  fi
  (cd "$work" && printf '\n\n\n\n\n\n' | timeout -k 5 90 "${run[@]}" >"$files/out.raw" 2>"$files/err.raw")
  status=$?
  normalise
}

normalise() {
  sed -e 's/\r$//' -e 's/^Erasing Flash\.\.*$/Erasing Flash./' "$files/out.raw" >"$files/out"
  sed -e 's/\r$//' "$files/err.raw" >"$files/err"
}

# --- expected console text ---------------------------------------------------

t_banner() {
  printf 'Tarnlink RW - Atari 2600 4KB Flasher Rev A by Quillwright\n'
  printf '#%.0s' $(seq 58)
  printf '\n'
}
t_unable() { for _ in $(seq "$1"); do printf 'unable to open comport\n'; done; }
# t_connected COM BAUD LABEL FIRMWARE
t_connected() { printf 'Connected on COM port: %s at %s Baud\nPCB version: %s, Firmware version: %s\n' "$@"; }
t_selected() { printf '\nROM File selected: %s\n\n' "$1"; }
# t_erase_to_bar NAME [FLASH_ID [AFTER_ID]]
t_erase_to_bar() {
  printf 'Flash ID: %s\n%s\nErasing Flash.\n\nWriting to ROM (Flash cart) from %s\n' "${2:-0xBF,0xB5,0x1,0xFF}" "${3:-}" "$1"
  printf '[             25%%             50%%             75%%            100%%]\n['
}
t_bar() { printf '#%.0s' $(seq "$1"); }
t_flashed() {
  t_selected "$1"
  t_erase_to_bar "$1"
  t_bar 64
  printf ']\n\nCompleted.\n'
}

# --- ROM images ----------------------------------------------------------------

# gen_rom FILE SIZE SEED: reproducible pseudo-random bytes.
gen_rom() {
  local file=$1 size=$2 x=$3 i fmt="" esc
  for ((i = 0; i < size; i++)); do
    x=$(((x * 1103515245 + 12345) & 0x7fffffff))
    printf -v esc '\\%03o' $(((x >> 16) & 255))
    fmt+=$esc
  done
  printf "$fmt" >"$file"
}

# Bytes a text-mode read would change: 0x1A (end of file), CR LF pairs
# (folded to LF), lone CR and LF, and zeros; the 16th byte counts the blocks.
gen_text_hostile_rom() {
  local file=$1 i fmt="" esc
  for ((i = 0; i < 256; i++)); do
    printf -v esc '\\%03o' "$i"
    fmt+='\032\015\012\000\015\012\012\015\032\000\377\061\015\015\012'$esc
  done
  printf "$fmt" >"$file"
}

# A chip window filled with one byte, for comparing untouched chips.
filled() { head -c "$2" /dev/zero | tr '\0' "\\$(printf '%03o' "$1")"; }

# --- case bookkeeping ----------------------------------------------------------

problems=()
problem() { problems+=("$*"); }

begin_case() {
  case_name=$1
  problems=()
  rm -f "$settings"
}

end_case() {
  local com p
  for com in "${!sim_pid[@]}"; do sim_stop "$com"; done
  if [ ${#problems[@]} -eq 0 ]; then
    echo "PASS $case_name"
  else
    echo "FAIL $case_name"
    for p in "${problems[@]}"; do printf '%s\n' "$p" | sed 's/^/    /'; done
    any_failed=1
  fi
}

expect_status() { [ "$status" = "$1" ] || problem "exit status $status, expected $1"; }

# expect_text WHAT EXPECTED_FILE ACTUAL_FILE
expect_text() {
  cmp -s "$2" "$3" || problem "$1 differs (- expected, + actual):
$(diff -u "$2" "$3" | tail -n +3)"
}
# expect_bytes WHAT EXPECTED_FILE ACTUAL_FILE: line ends matter, so a
# mismatch is shown byte by byte.
expect_bytes() {
  cmp -s "$2" "$3" || problem "$1 differs: expected
$(od -An -c "$2")
  actual
$(od -An -c "$3")"
}
expect_out() { expect_text "standard output" "$files/expected.out" "$files/out"; }
expect_err() { printf '%s' "$1" >"$files/expected.err"; expect_text "standard error" "$files/expected.err" "$files/err"; }

# expect_chip COM EXPECTED_FILE: the 4 KB window the 2600 sees.
expect_chip() {
  if [ ! -f "$files/c$1.chip" ]; then
    problem "the device on COM$1 saved no chip contents"
  elif ! cmp -s "$2" "$files/c$1.chip"; then
    problem "the chip does not hold the expected 4 KB: $(cmp "$2" "$files/c$1.chip" 2>&1 | head -1)"
  fi
}

# The settings file pointing at COM5, as Windows' text mode writes it.
remember_com5() { printf '5\r\n1000000\r\n1\r\n' >"$settings"; }

# --- the cases -------------------------------------------------------------------

case_no_argument() {
  begin_case "no argument: the hint, no settings file read, no port opened"
  sim_start 8 || { end_case; return; }  # COM8: the port tried first by default
  flash
  { t_banner; printf '\n*** Please drag and drop your rom file to this program***\n'; } >"$files/expected.out"
  expect_status 0
  expect_out
  expect_err ""
  sim_stop 8
  ! grep -q 'host open' "$files/c8.trace" || problem "a port was opened"
  [ ! -e "$settings" ] || problem "a settings file was written"
  end_case
}

case_no_device() {
  begin_case "no device on any port: COM8, then COM1..COM30 refused, then the message"
  flash 'C:\roms\any.bin'
  {
    t_banner
    t_unable 31
    printf 'Device not connected and couldn'"'"'t be auto detected. Please make sure the COM port isn'"'"'t open elsewhere. If you are using Linux/Mac, make sure you use "sudo".\n'
  } >"$files/expected.out"
  expect_status 1
  expect_out
  expect_err $'Config file not found\n'
  [ ! -e "$settings" ] || problem "a settings file was written"
  end_case
}

# The profile folders the settings file goes to: Wine's own, and one whose
# name lies outside the ANSI code page.
case_scan_then_remembered() {
  local profile
  for profile in "$profile_win" 'C:\users\Юлия'; do
    scan_then_remembered "$profile"
  done
}

# scan_then_remembered PROFILE: two runs with USERPROFILE=PROFILE.
scan_then_remembered() {
  local profile=$1 profile_override="" ini
  [ "$profile" = "$profile_win" ] || profile_override=$profile
  ini="$(unix_path "$profile")/tarnlink-flasher-config.ini"
  begin_case "scan finds COM5, writes the settings file in $profile; the next run uses it"
  mkdir -p "$(dirname "$ini")"
  rm -f "$ini"
  gen_rom "$roms/first.bin" 4096 11
  gen_rom "$roms/second.bin" 4096 12
  sim_start 5 || { end_case; return; }
  flash 'C:\roms\first.bin'
  { t_banner; t_unable 5; t_connected 5 1.7M "Rev E" 30; t_flashed first.bin; } >"$files/expected.out"
  expect_status 0
  expect_out
  expect_err $'Config file not found\n'
  sim_stop 5
  expect_chip 5 "$roms/first.bin"
  [ "$ini" = "$settings" ] || [ ! -e "$settings" ] || problem "a settings file was written in $profile_win"
  printf '5\r\n1000000\r\n1\r\n' >"$files/expected.ini"
  if [ -f "$ini" ]; then
    expect_bytes "the settings file" "$files/expected.ini" "$ini"
  else
    problem "no settings file at $ini"
    end_case
    return
  fi

  # Second run: the device kept the fast link of the first, so the
  # remembered port answers at 1,700,000 after the try at 1,000,000; no
  # port is refused and the settings file is not written again.
  cp "$files/c5.chip" "$files/first.chip"
  sim_start 5 --start-baud 1700000 --load "$files/first.chip" || { end_case; return; }
  touch -d '@946684800' "$ini"
  flash 'C:\roms\second.bin'
  { t_banner; t_connected 5 1.7M "Rev E" 30; t_flashed second.bin; } >"$files/expected.out"
  expect_status 0
  expect_out
  expect_err ""
  sim_stop 5
  expect_chip 5 "$roms/second.bin"
  expect_bytes "the settings file after the second run" "$files/expected.ini" "$ini"
  [ "$(stat -c %Y "$ini")" = 946684800 ] || problem "the settings file was written again"
  end_case
}

# flash_and_expect ROM_NAME BAUD LABEL EXPECTED_CHIP: a whole flash of
# C:\roms\ROM_NAME on the device at COM5 (found at the remembered port),
# its console text, status and the chip afterwards.
flash_and_expect() {
  local name=$1 baud=$2 label=$3 chip=$4
  flash "C:\\roms\\$name"
  { t_banner; t_connected 5 "$baud" "$label" 30; t_flashed "$name"; } >"$files/expected.out"
  expect_status 0
  expect_out
  expect_err ""
  sim_stop 5
  expect_chip 5 "$chip"
}

# PCB code, the connection line's speed, the label, the line speed at the end.
pcb_cases=(
  "2|1M|Rev B/C|1000000"
  "5|1.7M|Rev E|1700000"
  "90|1M|GLOW|1000000"
  "101|1.7M|Kite B|1700000"
)

case_whole_flashes() {
  local row pcb baud label link
  for row in "${pcb_cases[@]}"; do
    IFS='|' read -r pcb baud label link <<<"$row"
    begin_case "whole flash on PCB $pcb ($label, $baud Baud)"
    remember_com5
    gen_rom "$roms/pcb$pcb.bin" 4096 "$pcb"
    sim_start 5 --pcb "$pcb" || { end_case; continue; }
    flash_and_expect "pcb$pcb.bin" "$baud" "$label" "$roms/pcb$pcb.bin"
    [ "$(stat_of 5 link_baud)" = "$link" ] || problem "the device's link ended at $(stat_of 5 link_baud), expected $link"
    # Wine sets 1,700,000 through a divisor the pty cannot show: 38,400.
    if [ "$link" = 1700000 ]; then
      grep -q 'host speed 38400 (taken as 1700000)' "$files/c5.trace" || problem "the port was never set to 1,700,000"
    fi
    end_case
  done
}

# Images on the default device (PCB 5): the case, the file under C:\roms, the
# 4 KB the chip must hold afterwards.
case_images() {
  local row what name chip
  gen_rom "$roms/half.bin" 2048 7
  cat "$roms/half.bin" "$roms/half.bin" >"$files/half-twice.bin"
  gen_text_hostile_rom "$roms/hostile.bin"
  cp "$source_dir/rom/colorbars.bin" "$roms/demo.bin"
  local image_cases=(
    "2048-byte image written twice|half.bin|$files/half-twice.bin"
    "ROM with 0x1A, CR LF pairs and 0x00 written unchanged (binary read)|hostile.bin|$roms/hostile.bin"
    "base name of C:\\roms\\demo.bin (the sample ROM)|demo.bin|$roms/demo.bin"
  )
  for row in "${image_cases[@]}"; do
    IFS='|' read -r what name chip <<<"$row"
    begin_case "$what"
    remember_com5
    sim_start 5 || { end_case; continue; }
    flash_and_expect "$name" 1.7M "Rev E" "$chip"
    end_case
  done
}

# File names as typed, whether the ANSI code page holds them (Zoë) or not;
# the console text names them in UTF-8.
name_cases=("ゲーム.bin" "café šť.bin" "Zoë's game.bin")

case_names() {
  local name seed=20
  for name in "${name_cases[@]}"; do
    begin_case "file name as typed: $name"
    remember_com5
    gen_rom "$roms/$name" 4096 $((seed++))
    sim_start 5 || { end_case; continue; }
    flash_and_expect "$name" 1.7M "Rev E" "$roms/$name"
    end_case
  done
}

# Refused files: the case, the file name under C:\roms, its size (or
# "absent"), the message after the whole path.
refusal_cases=(
  "4097-byte file|big.bin|4097|File size is larger than the available Flash cart space of 4 KByte"
  "missing file|absent.bin|absent|File not found"
  "missing file with a name outside the ANSI code page|游戏.bin|absent|File not found"
)

case_refusals() {
  local row what name size message
  for row in "${refusal_cases[@]}"; do
    IFS='|' read -r what name size message <<<"$row"
    begin_case "$what: refused after the identification, chip untouched"
    remember_com5
    rm -f "$roms/$name"
    [ "$size" = absent ] || gen_rom "$roms/$name" "$size" 3
    sim_start 5 --fill 0x5a || { end_case; continue; }
    flash "C:\\roms\\$name"
    {
      t_banner
      t_connected 5 1.7M "Rev E" 30
      t_selected "$name"
      printf '\nC:\\roms\\%s \n%s\n' "$name" "$message"
    } >"$files/expected.out"
    expect_status 1
    expect_out
    expect_err ""
    sim_stop 5
    filled 0x5a 4096 >"$files/untouched.bin"
    expect_chip 5 "$files/untouched.bin"
    [ "$(stat_of 5 packets)" = 0 ] || problem "the device received $(stat_of 5 packets) packets"
    end_case
  done
}

# The platform layer's file operations (tests/wine/file_ops.cpp, built
# beside the program) on names outside the ANSI code page, in a folder of
# such a name; what they did is looked at from the Linux side. Each step: the
# operation and its arguments, the exit status, the printed text, then the
# folder's files as "name=content", in code point order.
case_file_operations() {
  local ops dir_win='C:\files\Юлия' dir row op first second args want_status want_out want_files got_files
  ops="$(dirname "$exe")/tarnlink_file_ops.exe"
  begin_case "file operations on UTF-8 names in $dir_win"
  if [ ! -f "$ops" ]; then
    problem "no $ops (built with the program)"
    end_case
    return
  fi
  dir=$(unix_path "$dir_win")
  rm -rf "$dir" && mkdir -p "$dir"
  printf 'new' >"$dir/ゲーム.tmp"
  printf 'old' >"$dir/café šť.bin"
  local steps=(
    "rename|ゲーム.tmp|café šť.bin|0||café šť.bin=new"
    "rename|ゲーム.tmp|other.bin|1||café šť.bin=new"
    "write|Zoë 🎮.bin|written|0||Zoë 🎮.bin=written café šť.bin=new"
    "read|café šť.bin||0|new|Zoë 🎮.bin=written café šť.bin=new"
    "read|ゲーム.tmp||1||Zoë 🎮.bin=written café šť.bin=new"
    "remove|café šť.bin||0||Zoë 🎮.bin=written"
    "remove|café šť.bin||1||Zoë 🎮.bin=written"
  )
  for row in "${steps[@]}"; do
    IFS='|' read -r op first second want_status want_out want_files <<<"$row"
    args=("$dir_win\\$first")
    if [ "$op" = rename ]; then args+=("$dir_win\\$second"); elif [ -n "$second" ]; then args+=("$second"); fi
    (cd "$work" && timeout -k 5 60 "$wine" "$ops" "$op" "${args[@]}" >"$files/out" 2>"$files/err")
    status=$?
    [ "$status" = "$want_status" ] || problem "$op $first $second: exit status $status, expected $want_status"
    [ "$(cat "$files/out")" = "$want_out" ] || problem "$op $first: printed '$(cat "$files/out")', expected '$want_out'"
    got_files=$(cd "$dir" && for f in *; do [ -f "$f" ] && printf '%s=%s\n' "$f" "$(cat "$f")"; done | sort | paste -sd' ')
    [ "$got_files" = "$want_files" ] || problem "after $op $first $second: the folder holds '$got_files', expected '$want_files'"
  done
  # Only files are removed.
  (cd "$work" && timeout -k 5 60 "$wine" "$ops" remove "$dir_win" >/dev/null 2>&1)
  status=$?
  [ "$status" = 1 ] && [ -d "$dir" ] || problem "remove of the folder itself: exit status $status"
  end_case
}

# The device acknowledges the 16 set-up and erase frames and 4 packets, then
# no more: the program gives up after 200,000 empty polls.
case_ack_timeout() {
  local acked=20 packets=4 message last_ack t_msg t_exit
  begin_case "acknowledgement time-out: message, error lamp, status 1"
  remember_com5
  gen_rom "$roms/stuck.bin" 4096 5
  sim_start 5 --fault-stop-acks "$acked" || { end_case; return; }
  message="Writing has timed out. Please unplug Tarnlink RW, re-seat the cartridge and try again."
  rm -f "$files/message.time"
  {
    (cd "$work" && printf '\n\n\n\n' | timeout -k 5 90 "$wine" "$exe" 'C:\roms\stuck.bin' 2>"$files/err.raw")
    echo $? >"$files/status"
  } | while IFS= read -r line || [ -n "$line" ]; do
    case $line in *"$message"*) echo "$EPOCHREALTIME" >"$files/message.time" ;; esac
    printf '%s\n' "$line"
  done >"$files/out.raw"
  t_exit=$EPOCHREALTIME
  status=$(cat "$files/status")
  normalise
  {
    t_banner
    t_connected 5 1.7M "Rev E" 30
    t_selected stuck.bin
    t_erase_to_bar stuck.bin
    t_bar "$packets"
    printf '\n\n%s\n' "$message"
  } >"$files/expected.out"
  expect_status 1
  expect_out
  expect_err ""
  sim_stop 5
  [ "$(stat_of 5 error_lamp)" = 1 ] || problem "the error lamp is not lit"
  [ "$(stat_of 5 power)" = 1 ] || problem "the cartridge power was switched off"
  # The packets acknowledged, and the one that got no acknowledgement, are
  # in the chip; the rest is erased.
  { head -c $(((packets + 1) * 64)) "$roms/stuck.bin"; filled 0xff $((4096 - (packets + 1) * 64)); } >"$files/partial.bin"
  expect_chip 5 "$files/partial.bin"

  last_ack=$(sed -n 's/^+\([0-9.]*\)s -> 1$/\1/p' "$files/c5.trace" | tail -1)
  if [ -n "$last_ack" ] && [ -f "$files/message.time" ]; then
    t_msg=$(cat "$files/message.time")
    awk -v ready="${sim_ready[5]}" -v ack="$last_ack" -v msg="$t_msg" -v done="$t_exit" 'BEGIN {
      span = msg - (ready + ack)
      printf "INFO 200,000 empty polls under Wine: %.2f s from the last acknowledgement to the message (%.1f us per poll), %.2f s to the exit\n",
        span, span * 1e6 / 200000, done - (ready + ack)
    }'
  else
    problem "no time for the last acknowledgement or the message"
  fi
  end_case
}

# Cartridges that take every packet without holding the image: the case,
# the device's options, what the read-back sees ("blank": all 0xFF; "stuck":
# the image with bit 3 set at 0x1800; "image": the image itself), the flash
# ID line and whether the chip-not-responding warning follows it.
verify_cases=(
  "dead chip on a blank cartridge|--fill 0xff --fault-dead-chip|blank|0xFF,0xFF,0xFF,0xFF|not-responding"
  "chip that ignores writes on a blank cartridge|--fill 0xff --fault-ignore-writes|blank|0xBF,0xB5,0x1,0xFF|"
  "data bit 3 stuck high at 0x1800|--fault-stuck-bit 0x1800:3|stuck|0xBF,0xB5,0x1,0xFF|"
  "a read-back block short once is read again|--fault-short-read 0x1840|image|0xBF,0xB5,0x1,0xFF|"
)

case_verify() {
  local row what options seen id after count first written read
  for row in "${verify_cases[@]}"; do
    IFS='|' read -r what options seen id after <<<"$row"
    begin_case "read-back: $what"
    remember_com5
    gen_rom "$roms/verify.bin" 4096 11
    printf '\041' | dd of="$roms/verify.bin" bs=1 seek=2048 conv=notrunc status=none  # bit 3 clear at 0x1800
    case $seen in
      blank) filled 0xff 4096 >"$files/seen.bin" ;;
      stuck) cp "$roms/verify.bin" "$files/seen.bin"
             printf '\051' | dd of="$files/seen.bin" bs=1 seek=2048 conv=notrunc status=none ;;
      image) cp "$roms/verify.bin" "$files/seen.bin" ;;
    esac
    # shellcheck disable=SC2086
    sim_start 5 $options || { end_case; continue; }
    flash 'C:\roms\verify.bin'
    {
      t_banner
      t_connected 5 1.7M "Rev E" 30
      t_selected verify.bin
      [ -n "$after" ] && after=$'\n*** Flash chip doesn\'t appear to be responding. Please re-seat the cart and power cycle Tarnlink ***\n'
      t_erase_to_bar verify.bin "$id" "$after"
      t_bar 64
      printf ']'
      if [ "$seen" = image ]; then
        printf '\n\nCompleted.\n'
      else
        # cmp -l: 1-based offset, then the two bytes in octal.
        count=$(cmp -l "$roms/verify.bin" "$files/seen.bin" | wc -l)
        read -r first written read < <(cmp -l "$roms/verify.bin" "$files/seen.bin" | head -1)
        printf '\n\n*** Verify failed: %u of 4096 bytes differ, the first at 0x%04X (written 0x%02X, read 0x%02X). Please re-seat the cartridge and try again. ***\n' \
          "$count" $((0x1000 + first - 1)) $((8#$written)) $((8#$read))
      fi
    } >"$files/expected.out"
    expect_status "$([ "$seen" = image ] && echo 0 || echo 1)"
    expect_out
    expect_err ""
    sim_stop 5
    [ "$(stat_of 5 power)" = 0 ] || problem "the cartridge was left powered"
    if [ "$seen" = image ]; then
      [ "$(stat_of 5 done_lamp)" = 1 ] || problem "the done lamp is not lit"
      expect_chip 5 "$roms/verify.bin"
    else
      [ "$(stat_of 5 error_lamp)" = 1 ] || problem "the error lamp is not lit"
      [ "$(stat_of 5 done_lamp)" = 0 ] || problem "the done lamp is lit"
    fi
    end_case
  done
}

case_no_argument
case_no_device
case_scan_then_remembered
case_whole_flashes
case_images
case_names
case_refusals
case_file_operations
case_ack_timeout
case_verify

if [ "$any_failed" -ne 0 ]; then
  echo "Windows program under Wine: FAILED"
  exit 1
fi
echo "Windows program under Wine: all cases passed"
