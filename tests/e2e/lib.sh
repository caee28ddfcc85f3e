# shellcheck shell=bash
# Helpers for scripts/e2e: checks that collect failures, clipboard access
# through xclip, and the validators of the two clipboard exports.
# Sourced; expects DISPLAY to point at the test server once X is used.

E2E_FAILURES=()

e2e_note() { printf '   %s\n' "$*"; }
e2e_pass() { printf ' ok %s\n' "$*"; }

# A failed check is reported at once and again in the summary; the run goes
# on so that one fault does not hide the next.
e2e_fail() {
  printf ' FAIL %s\n' "$*" >&2
  E2E_FAILURES+=("$*")
}

# Setup faults leave nothing meaningful to check.
e2e_die() {
  printf 'scripts/e2e: %s\n' "$*" >&2
  exit 1
}

# Shows a file's bytes with CR, LF and tabs visible, for failure messages.
e2e_visible() {
  head -c 600 "$1" | od -An -c | tr -s ' ' | head -n 12
}

e2e_now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Polls "$@" every 100 ms for up to TIMEOUT_MS.
e2e_poll() { # timeout_ms cmd...
  local deadline=$(( $(e2e_now_ms) + $1 ))
  shift
  until "$@"; do
    (( $(e2e_now_ms) < deadline )) || return 1
    sleep 0.1
  done
}

# ---- Clipboard ---------------------------------------------------------------

E2E_SENTINEL=""

# Puts a fresh marker on the clipboard, so that a copy that does nothing is
# told apart from one that repeats the last text. xclip keeps serving it in
# the background until another client takes the clipboard over.
e2e_clipboard_mark() {
  E2E_SENTINEL="e2e-marker-$RANDOM$RANDOM"
  printf '%s' "$E2E_SENTINEL" | xclip -selection clipboard -i >/dev/null 2>&1
}

e2e_clipboard_read() { # file
  timeout 3 xclip -o -selection clipboard >"$1" 2>/dev/null
}

e2e_clipboard_changed() { # file
  e2e_clipboard_read "$1" && [[ -s $1 ]] && [[ $(head -c 64 "$1") != "$E2E_SENTINEL" ]]
}

# Presses Ctrl+C in the window and writes the new clipboard text to FILE;
# fails when the clipboard still holds the marker after TIMEOUT_MS.
e2e_copy() { # file [timeout_ms]
  e2e_clipboard_mark
  xdotool key --clearmodifiers ctrl+c
  e2e_poll "${2:-3000}" e2e_clipboard_changed "$1"
}

# ---- Export validators -------------------------------------------------------

# Byte-exact comparison with the expected text, given printf-style.
e2e_expect_text() { # what file printf-format [args...]
  local what=$1 file=$2 expected
  shift 2
  expected=$(mktemp)
  # shellcheck disable=SC2059
  printf "$@" >"$expected"
  if cmp -s "$expected" "$file"; then
    e2e_pass "$what"
  else
    e2e_fail "$what: the clipboard differs from the expected text"
    echo "     expected:" >&2
    e2e_visible "$expected" | sed 's/^/       /' >&2
    echo "     got:" >&2
    e2e_visible "$file" | sed 's/^/       /' >&2
  fi
  rm -f "$expected"
}

# Checks a time-page export: the header, then one line per sample of nine
# tab-separated "%g" numbers, lines separated by CR LF with none after the
# last, times starting at 0 (or 0.001 when the clock ticked between its two
# readings) and strictly increasing, and the eight readings given. Prints
# the number of samples on success, a reason on failure.
e2e_check_time_export() { # file "r1 r2 ... r8" min_samples
  local file=$1 readings=$2 min=$3
  local last
  last=$(tail -c 1 "$file" | od -An -tx1 | tr -d ' ')
  if [[ $last == 0a || $last == 0d ]]; then
    echo "the text ends with a line end; the last line must have none"
    return 1
  fi
  # Every LF is preceded by CR and no CR stands anywhere else.
  local lf cr crlf
  lf=$(tr -cd '\n' <"$file" | wc -c)
  cr=$(tr -cd '\r' <"$file" | wc -c)
  crlf=$(grep -c $'\r$' "$file" || true)
  if (( lf != cr || crlf != lf )); then
    echo "line ends are not all CR LF ($lf LF, $cr CR, $crlf CR LF)"
    return 1
  fi
  awk -v want="$readings" -v min="$min" '
    BEGIN { FS = "\t"; n = split(want, r, " "); bad = "" }
    function fail(msg) { if (bad == "") bad = "line " NR ": " msg }
    { sub(/\r$/, "") }
    NR == 1 {
      if ($0 != "t/s\tCh1/V\tCh2/V\tCh3/V\tCh4/V\tCh5/V\tCh6/V\tCh7/V\tCh8/V")
        fail("header is \"" $0 "\"")
      next
    }
    {
      if (NF != 9) { fail(NF " fields instead of 9"); next }
      # "%g" of whole milliseconds: no exponent, no trailing zeros.
      if ($1 !~ /^(0|[1-9][0-9]*)(\.[0-9]*[1-9])?$/) fail("time \"" $1 "\" is not a %g number of seconds")
      t = $1 + 0
      if (NR == 2 && t > 0.001) fail("first time " $1 " is not 0")
      # The time is read where the link runs, after the conversions: a link
      # thread held up by a busy machine may take two samples within one
      # millisecond. Never earlier, though.
      if (NR > 2 && t < prev) fail("time " $1 " goes back from " prev)
      prev = t
      # Compared as text: numerically 4.080 would pass for 4.08.
      for (i = 1; i <= n; i++)
        if ($(i + 1) "" != r[i] "") fail("Ch" i " is \"" $(i + 1) "\" instead of \"" r[i] "\"")
    }
    END {
      if (bad == "" && NR - 1 < min) bad = (NR - 1) " samples, fewer than " min
      if (bad != "") { print bad; exit 1 }
      print NR - 1
    }' "$file"
}

# Number of pixels of COLOUR (#RRGGBB) in a rectangle of a PNG.
e2e_count_colour() { # png geometry(WxH+X+Y) colour
  convert "$1" -crop "$2" +repage txt:- 2>/dev/null | grep -ci -- "$3" || true
}

# ---- The machine's ports -------------------------------------------------------

# A sysfs tree for TERVU_SYSFS_ROOT with one FTDI adapter, laid out as the
# kernel lays it out. No driver names a device ttyFAKE0, so the path the
# program lists for it cannot reach a real device.
e2e_fake_sysfs() { # root
  local root=$1
  local usb=$root/devices/pci0000:00/0000:00:14.0/usb1/1-1
  local port=$usb/1-1:1.0/ttyFAKE0
  mkdir -p "$port/tty/ttyFAKE0" "$root/class/tty"
  printf '0403\n' >"$usb/idVendor"
  printf '6001\n' >"$usb/idProduct"
  printf 'FT232R USB UART\n' >"$usb/product"
  printf 'FTDI\n' >"$usb/manufacturer"
  printf 'A50285BI\n' >"$usb/serial"
  mkdir -p "$root/bus/usb-serial/drivers/ftdi_sio"
  ln -s "$root/bus/usb-serial/drivers/ftdi_sio" "$port/driver"
  ln -s "$port" "$port/tty/ttyFAKE0/device"
  ln -s "$port/tty/ttyFAKE0" "$root/class/tty/ttyFAKE0"
}

# Number of pixels that differ between two PNGs within a rectangle.
e2e_differing_pixels() { # png png geometry(WxH+X+Y)
  local a b n
  a=$(mktemp --suffix=.png)
  b=$(mktemp --suffix=.png)
  convert "$1" -crop "$3" +repage "$a"
  convert "$2" -crop "$3" +repage "$b"
  n=$(compare -metric AE "$a" "$b" null: 2>&1 >/dev/null || true)
  rm -f "$a" "$b"
  printf '%.0f\n' "${n%% *}" 2>/dev/null || echo 999999999
}
