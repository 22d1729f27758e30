#!/bin/sh
# hold-reporting.sh COMMAND [ARG...]: runs COMMAND. With BENCH_HOLD_REPORTING=1
# it first holds the guest's free page reporting off, where this machine has
# it and we may change it (as root), and puts the settings back when COMMAND
# ends, however it ends. The setting is the whole machine's: every other
# process on it, a benchmark of someone else's included, then meets memory
# the host still backs too. So it is off unless asked for.
#
# On a virtual machine whose balloon device reports free pages, the guest
# hands memory it has freed back to the host, in 2 MiB blocks, a moment after
# it is freed or as soon as 1 GiB is waiting. A first write to such memory
# then faults it in on the host as well: 1.1 to 1.5 s per GiB here, against
# 0.08 s per GiB for memory the host still backs. A report that starts while
# a timed call faults its result in makes that call (floor or routine) up to
# four times as slow. Holding reporting off for the run keeps the memory the
# benchmark frees backed: it stands for a host that does not take memory
# back. bench/README.md gives the measurements.
#
# Without BENCH_HOLD_REPORTING=1, without the knobs (real hardware, other
# kernels) or without the right to write them, COMMAND runs as it is;
# bench/data/machine.csv records the settings it ran under.
knobs=/sys/module/page_reporting/parameters
# Long enough for make bench; the settings come back when it ends.
hold_delay_ms=86400000
hold_waiting_mib=1048576

if [ "${BENCH_HOLD_REPORTING:-0}" != 1 ]; then
  if [ -d "$knobs" ]; then
    echo "hold-reporting: free page reporting left as the machine has it (BENCH_HOLD_REPORTING=1 holds it)" >&2
  fi
  exec "$@"
fi
if [ ! -w "$knobs/page_reporting_delay_ms" ] || [ ! -w "$knobs/max_waiting_mib" ]; then
  echo "hold-reporting: free page reporting cannot be held here (no knobs, or not root)" >&2
  exec "$@"
fi

old_delay=$(cat "$knobs/page_reporting_delay_ms")
old_waiting=$(cat "$knobs/max_waiting_mib")
restore() {
  echo "$old_delay" > "$knobs/page_reporting_delay_ms"
  echo "$old_waiting" > "$knobs/max_waiting_mib"
}
trap restore EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
echo "$hold_delay_ms" > "$knobs/page_reporting_delay_ms"
echo "$hold_waiting_mib" > "$knobs/max_waiting_mib"
echo "hold-reporting: free page reporting held off (was: ${old_delay} ms, ${old_waiting} MiB)" >&2
"$@"
