# What stands for hardware on a gateway's HART port, the simulated field device
# (hartsim) and its line (socat), runs under SCHED_RR at this priority wherever it
# is started: the demo, the peer scripts and, through CMake, which reads the value
# from the line below, the tests' C++ fixtures. It is above the gateway's apps (50)
# and above every test's peers (60), as a device on its loop answers however busy
# the gateway's machine is. Where the right to real-time scheduling is not had,
# they run as they come.
#
#   source scripts/field-priority.sh
#   "${field_priority[@]}" <program> [args...]
KV3_FIELD_PRIORITY=70
field_priority=()
if chrt -r "$KV3_FIELD_PRIORITY" true 2>/dev/null; then
    field_priority=(chrt -r "$KV3_FIELD_PRIORITY")
fi
