# Sourced by the scripts that run the Windows programs under Wine: finding
# Wine, and a throw-away prefix for a run.

# find_wine: prints the Wine loader. Debian's wine64 package puts it outside
# PATH (the "wine" wrapper that would be on PATH comes from a recommended
# package). TARNLINK_WINE names another.
find_wine() {
  local candidate
  for candidate in "${TARNLINK_WINE:-}" "$(command -v wine64)" /usr/lib/wine/wine64 "$(command -v wine)"; do
    [ -n "$candidate" ] && [ -x "$candidate" ] && { echo "$candidate"; return 0; }
  done
  return 1
}

# find_wineserver LOADER: prints the wineserver beside the loader, or the one on PATH.
find_wineserver() {
  local server
  server="$(dirname "$1")/wineserver"
  [ -x "$server" ] || server=$(command -v wineserver) || return 1
  echo "$server"
}

# wine_environment LOADER DIR: Wine's settings for a prefix in DIR/prefix
# and a home in DIR/home. No Mono or Gecko installer, no menu entries or
# file associations in the real home: the prefix is thrown away after the run.
wine_environment() {
  export WINEPREFIX="$2/prefix"
  export WINEDEBUG=-all
  export WINEARCH=win64
  export WINELOADER="$1"
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export HOME="$2/home"
  mkdir -p "$HOME"
}

# wine_stop SERVER: ends what runs in the prefix and waits for it, 30 s at
# most, so that no Wine process outlives the run.
wine_stop() {
  [ -n "$1" ] && [ -d "${WINEPREFIX:-}" ] || return 0
  "$1" -k >/dev/null 2>&1
  timeout 30 "$1" -w >/dev/null 2>&1
}
