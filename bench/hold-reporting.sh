#!/bin/sh
# hold-reporting.sh COMMAND [ARG...]: runs COMMAND with the guest's free page
# reporting held off, where this machine has it and we may change it, and
# puts the settings back when COMMAND ends, however it ends.
#
# On a virtual machine whose balloon device reports free pages, the guest
# hands memory it has freed back to the host, in 2 MiB blocks, a moment after
# it is freed or as soon as 1 GiB is waiting. A first write to such memory
# then faults it in on the host as well: 1.1 to 1.5 s per GiB here, against
# 0.08 s per GiB for memory the host still backs. A report that starts while
# a timed call faults its result in makes that call (floor or routine) up to
# four times as slow. Holding reporting off for the run keeps the memory the
# benchmark frees backed. bench/README.md gives the measurements.
#
# Without the knobs (real hardware, other kernels) or without the right to
# write them, COMMAND runs as it is; bench/data/machine.csv records which.
# BENCH_HOLD_REPORTING=0 runs COMMAND as it is anyway.
knobs=/sys/module/page_reporting/parameters
# Long enough for make bench; the settings come back when it ends.
hold_delay_ms=86400000
hold_waiting_mib=1048576

if [ "${BENCH_HOLD_REPORTING:-1}" = 0 ] || [ ! -w "$knobs/page_reporting_delay_ms" ] ||
   [ ! -w "$knobs/max_waiting_mib" ]; then
  if [ -d "$knobs" ] && [ "${BENCH_HOLD_REPORTING:-1}" != 0 ]; then
    echo "hold-reporting: free page reporting is on and cannot be held (run as root to hold it)" >&2
  fi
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
