#!/bin/sh
# A scripted host session in the device simulator: what "make demo" plays.
#
#   sim/demo.sh ARDUNCTL STATE_DIR
#
# Each step prints the command, the library calls with their results, and
# what they changed on the simulated phone. The first step prints its whole
# command line (the binary and --sim DIR, as absolute paths), so that every
# later one can be copied with that prefix. The loop devices and swap areas
# the session starts are torn down at the end, also when a step fails.
set -u
ARDUNCTL=${1:?usage: demo.sh ARDUNCTL STATE_DIR}
STATE=${2:?usage: demo.sh ARDUNCTL STATE_DIR}
CPU4=/sys/devices/system/cpu/cpu4/cpufreq

absolute() {
    case $1 in
        /*) printf '%s' "$1" ;;
        */*) printf '%s/%s' "$(pwd)" "$1" ;;
        *) command -v "$1" || printf '%s' "$1" ;;  # found in PATH
    esac
}
ARDUNCTL=$(absolute "$ARDUNCTL")
STATE=$(absolute "$STATE")

trap '"$ARDUNCTL" --sim "$STATE" sim teardown >/dev/null 2>&1' EXIT INT TERM

section() {
    printf '\n==== %s\n' "$1"
}

# One word as a shell reads it back: quoted when it holds anything but
# plain characters.
word() {
    case $1 in
        *[!A-Za-z0-9_./:=@%+,-]* | '') printf " '%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")" ;;
        *) printf ' %s' "$1" ;;
    esac
}

# How the steps show the tool: in full the first time, then short.
PROMPT="\$$(word "$ARDUNCTL")$(word --sim)$(word "$STATE")"

# Runs one host call in the simulator and shows it.
step() {
    printf '\n%s' "$PROMPT"
    for arg in "$@"; do word "$arg"; done
    printf '\n'
    "$ARDUNCTL" --sim "$STATE" "$@" 2>&1
    status=$?
    [ "$status" -eq 0 ] || printf '  (exit status %d)\n' "$status"
    if [ "$PROMPT" != '$ ardunctl' ]; then
        printf '\n(from here on, "ardunctl" stands for "%s")\n' "${PROMPT#\$ }"
        PROMPT='$ ardunctl'
    fi
}

section "What the library finds on a healthy phone: eight CPUs, big cluster 4-7, two zram devices, vendor devices"
step doctor

section "A phone without the GPU clock cap node, then the fresh phone again"
step sim remove /sys/class/kgsl/kgsl-3d0/max_gpuclk
step doctor --failing
step sim reset

section "Start-up: the host finds the vendor devices and loads the power state"
step devices init
step power init

section "The three built-in power modes and the nodes they set"
step power mode high
step power mode middle
step power mode low
step power mode low

section "A custom profile from /data/system/tqd/"
step power param max_cpus
step power profile game

section "CPU-state reports drive the big-core limits through the performance library"
step autosave 0 0 0 0 0 1 0 0 0
step sim set $CPU4/scaling_cur_freq 2208000
step autosave 0 0 0 0 0 2 2 0 0

section "zram sizing and swap on a real block device"
step zram count
step zram config 512 2
step swap on /dev/block/zram0
step swap on /dev/block/zram0
step sim show swap
step swap off /dev/block/zram0

section "VM swap tunables"
step vm swappiness 100
step vm extra 60

section "Control groups"
step cgroup probe
step cgroup probe-freezer
step cgroup mount
step cgroup config
step cgroup config-freezer

section "Refresh-rate modes (the host enables the feature) and CABC content hints"
step --dfps-feature 1 dfps low
step --dfps-feature 1 dfps normal
step --dfps-feature 1 dfps off
step dfps low
step lcd movie
step lcd still
step lcd ui

section "Device information"
step info freqs $CPU4/scaling_available_frequencies
step info governors /sys/devices/system/cpu/cpu0/cpufreq/scaling_available_governors
step info battery
step info gpufreq-max

section "Kernel log and wsevents records"
step log kmsg 6 "host started"
step log wsevent 4 ardun_host "memory watch armed"

section "Memory-pressure thresholds, and an event from the memsw_state driver"
step memsw set 1024 256
step memsw get
step memsw watch 2048 512

section "An unprivileged host: its requests go to the companion service tqd_init"
step --as-user 1000 vm swappiness 80
step --as-user 1000 power mode high
step --as-user 1000 power profile reading

section "Everything the session changed since the fresh phone, and the end: swap off, loop devices detached"
step sim show
step sim reset
