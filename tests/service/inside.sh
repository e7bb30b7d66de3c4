#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs inside the service test's container at boot: installs the package,
# starts the unit beside a fixture device and checks what the journal and
# the device saw. One verdict a line in /root/verdicts, then power off.
set -u
VERDICTS=/root/verdicts
UDN=uuid:5d0c3a4e-service-test
: > "$VERDICTS"

verdict() {  # NAME COMMAND...
    local name=$1; shift
    if "$@"; then echo "ok $name" >> "$VERDICTS"; else echo "not ok $name" >> "$VERDICTS"; fi
}

wait_for() {  # SECONDS COMMAND...
    local until=$((SECONDS + $1)); shift
    until "$@"; do
        [ $SECONDS -ge $until ] && return 1
        sleep 0.2
    done
}

journal() { journalctl -b -u upnp-event-monitor --no-pager -o cat "$@"; }

finish() {
    systemctl --no-block poweroff
    exit 0
}

verdict package-installed dpkg -i /opt/qm/quillmesh.deb
verdict unit-not-enabled test "$(systemctl is-enabled upnp-event-monitor)" = disabled
verdict unit-verifies systemd-analyze verify --man=no upnp-event-monitor.service
exposure=$(systemd-analyze security --offline=yes upnp-event-monitor.service 2>/dev/null |
           sed -n 's/.*Overall exposure level for upnp-event-monitor.service: \([0-9.]*\).*/\1/p')
echo "# exposure $exposure" >> "$VERDICTS"
verdict exposure-at-most-1.5 awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 1.5) }'

# SSDP on loopback, the only network here.
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo
cd /opt/qm
sleep infinity | ./fixture-device --interface lo device-0.xml > /root/fixture.log 2>&1 &
verdict fixture-ready wait_for 30 grep -q '^ready 0 ' /root/fixture.log

printf 'OPTIONS="-e lo"\n' > /etc/default/upnp-event-monitor
verdict unit-started systemctl start upnp-event-monitor
verdict events-in-journal wait_for 60 sh -c \
    "journalctl -b -u upnp-event-monitor -o cat | grep -q '|$UDN|urn:example-org:serviceId:Probe|Text|initial'"
# The fixture's unreadable service: a warning, with priority 4.
verdict warnings-priority-4 wait_for 30 sh -c \
    "journalctl -b -u upnp-event-monitor -o cat -p 4..4 | grep -q 'WARNING.*Failed to introspect'"
# Nothing at start needs what the sandbox withholds (a home, settings).
verdict start-without-glib-warnings sh -c \
    "! journalctl -b -u upnp-event-monitor -o cat -p 0..4 | grep -q 'GLib-WARNING'"
verdict events-priority-6 sh -c \
    "journalctl -b -u upnp-event-monitor -o cat -p 6..6 | grep -q '|Text|initial'"
verdict events-not-warnings sh -c \
    "! journalctl -b -u upnp-event-monitor -o cat -p 0..4 | grep -q '|Text|initial'"
verdict unit-stopped timeout 30 systemctl stop upnp-event-monitor
verdict unsubscribed grep -q '^request lo UNSUBSCRIBE ' /root/fixture.log
verdict stopped-cleanly test "$(systemctl show -P Result upnp-event-monitor)" = success
journal > /root/journal.txt
finish
