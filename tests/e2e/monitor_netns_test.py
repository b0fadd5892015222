#!/usr/bin/python3
"""End-to-end run of the built monitor program on a LAN made of network
namespaces.

A probe namespace holds the test interface, a veth named wlan0; a gateway
namespace holds its peer and answers ping, DNS (dnsmasq) and HTTP
(python3 -m http.server). monitor runs in the probe namespace inside a private
mount namespace where stand-ins for the tools that need a radio or the
internet (and for those that would act on the host: systemctl, dhcpcd,
rfkill) are layered over /usr/sbin, which comes before /usr/bin in the fixed
PATH of the command runner. ip, ping, dig, curl, top, free, pkill and sudo are
the real ones. Nothing leaves the two namespaces: they hold no other link.

The cycle runs twice, once on the NetworkManager path and once on the
supplicant path (a bind-mounted os-release that names neither Debian nor
Ubuntu), and the stored rows and the log lines are checked.

Exit status 77 (skipped) when not root or when ip netns, unshare or dnsmasq
is missing.
"""
import argparse
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

SKIP = 77
GW = "192.168.77.1"
PROBE = "192.168.77.23"
EXTERNAL = "198.51.100.7"  # on the gateway's loopback: reached through the preferred route
PASS_24 = 'pa$$ "word";x'
SSID_24 = "Test Net 2.4"
SSID_5 = "Café-5G"
INDEX = "<html><body>wexo end-to-end page</body></html>\n"

# The probe side, inside the private mount namespace: a tmpfs over /run (so
# /run/wexo and the supplicant socket stay inside), the stand-ins over
# /usr/sbin, the state directory of the stand-ins, resolv.conf and, for the
# supplicant path, os-release.
INNER = r'''
set -e
standins=$1; state=$2; resolv=$3; osrel=$4; shift 4
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/wexo-e2e
mount --bind "$state" /run/wexo-e2e
mount -t overlay overlay -o "lowerdir=$standins:/usr/sbin" /usr/sbin
place() {
  target=$(readlink -f "$2")
  mkdir -p "$(dirname "$target")"
  [ -e "$target" ] || : > "$target"
  mount --bind "$1" "$target"
}
place "$resolv" /etc/resolv.conf
if [ -n "$osrel" ]; then place "$osrel" /etc/os-release; fi
exec "$@"
'''


def run(*args, check=True, **kw):
    return subprocess.run(list(args), check=check, capture_output=True, text=True, **kw)


def skip(why):
    print(f"SKIPPED: {why}")
    sys.exit(SKIP)


class Lan:
    def __init__(self, tmp):
        self.tmp = tmp
        tag = os.getpid()
        self.probe = f"wxp-{tag}"
        self.gw = f"wxg-{tag}"
        self.daemons = []

    def up(self):
        run("ip", "netns", "add", self.probe)
        run("ip", "netns", "add", self.gw)
        # Created inside the probe namespace: the host never sees a wlan0.
        run("ip", "-n", self.probe, "link", "add", "wlan0", "type", "veth", "peer", "name", "gw0", "netns", self.gw)
        for ns in (self.probe, self.gw):
            run("ip", "-n", ns, "link", "set", "lo", "up")
        run("ip", "-n", self.probe, "link", "set", "wlan0", "up")
        run("ip", "-n", self.gw, "addr", "add", f"{GW}/24", "dev", "gw0")
        run("ip", "-n", self.gw, "addr", "add", f"{EXTERNAL}/32", "dev", "lo")
        run("ip", "-n", self.gw, "link", "set", "gw0", "up")

        www = os.path.join(self.tmp, "www")
        os.makedirs(www)
        with open(os.path.join(www, "index.html"), "w") as f:
            f.write(INDEX)
        self.daemons.append(subprocess.Popen(
            ["ip", "netns", "exec", self.gw, "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
             "--no-resolv", "--no-hosts", "--bind-interfaces", f"--listen-address={GW}", "--except-interface=lo",
             f"--pid-file={self.tmp}/dnsmasq.pid", "--address=/probe.test/" + GW],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.tmp, "dnsmasq.log"), "w")))
        self.daemons.append(subprocess.Popen(
            ["ip", "netns", "exec", self.gw, "/usr/bin/python3", "-m", "http.server", "8080", "--bind", GW,
             "--directory", www],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.tmp, "http.log"), "w")))
        deadline = time.time() + 20
        while True:
            http = run("ip", "netns", "exec", self.gw, "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                       f"http://{GW}:8080/index.html", check=False)
            dns = run("ip", "netns", "exec", self.gw, "dig", "+time=1", "+tries=1", f"@{GW}", "probe.test", "A",
                      "+short", check=False)
            if http.stdout == "200" and dns.stdout.strip() == GW:
                return
            if time.time() > deadline:
                raise RuntimeError(f"LAN services did not come up: http={http.stdout!r} dns={dns.stdout!r}")
            time.sleep(0.2)

    def down(self):
        for d in self.daemons:
            d.terminate()
        for d in self.daemons:
            try:
                d.wait(timeout=5)
            except subprocess.TimeoutExpired:
                d.kill()
        for ns in (self.probe, self.gw):
            run("ip", "netns", "del", ns, check=False)


def make_store(db):
    """Writes the configuration with the sqlite3 command-line tool, as an
    installer or an owner at the shell would."""
    config = {
        "ssid_24": SSID_24, "pass_24": PASS_24, "ssid_5": SSID_5, "pass_5": "",
        "iface": "wlan0", "external_ip": EXTERNAL, "dns_host": "probe.test",
        "curl_url": f"http://{GW}:8080/index.html", "ping_count": "3", "speedtest_enabled": "true",
        "ota_checked_ts": str(int(time.time()) + 86400),  # no update check in this cycle
    }

    def quoted(text):
        return "'" + text.replace("'", "''") + "'"

    sql = "CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT);\n" + "".join(
        f"INSERT INTO config (key, value) VALUES ({quoted(k)}, {quoted(v)});\n" for k, v in config.items())
    subprocess.run(["sqlite3", db], input=sql, text=True, check=True, capture_output=True)


def run_cycle(lan, monitor, standins, name, osrel):
    work = os.path.join(lan.tmp, name)
    install = os.path.join(work, "install")
    state = os.path.join(work, "state")
    os.makedirs(install)
    os.makedirs(state)
    shutil.copy2(monitor, os.path.join(install, "monitor"))
    open(os.path.join(install, ".provisioned"), "w").close()
    db = os.path.join(install, "results.db")
    make_store(db)
    resolv = os.path.join(work, "resolv.conf")
    with open(resolv, "w") as f:
        f.write(f"# written by the test\nnameserver {GW}\n")
    env = {k: v for k, v in os.environ.items() if k != "WEXO_SYSTEM_ROOT"}
    env["WMON_DB"] = db
    proc = subprocess.run(
        ["ip", "netns", "exec", lan.probe, "unshare", "-m", "--propagation", "private", "/bin/sh", "-c", INNER, "inner",
         standins, state, resolv, osrel, os.path.join(install, "monitor")],
        env=env, capture_output=True, text=True, timeout=300)
    calls = open(os.path.join(state, "calls.log")).read() if os.path.exists(os.path.join(state, "calls.log")) else ""
    log = open(os.path.join(install, "monitor.log"), encoding="utf-8").read()
    return proc, db, state, calls, log


class Checks:
    def __init__(self):
        self.failures = []

    def that(self, ok, what):
        if not ok:
            self.failures.append(what)

    def equal(self, got, want, what):
        self.that(got == want, f"{what}: got {got!r}, want {want!r}")


LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (INFO|WARNING|ERROR) (.*)$")


def expected_band(label, ssid):
    return [
        f"INFO === Starting {label} ({ssid}) ===",
        f"INFO Connecting wlan0 to SSID: {ssid}",
        f"INFO   Associated to {ssid}",
        f"INFO   IP={PROBE} GW={GW} DNS={GW}",
        "INFO   Signal: -52 dBm (96% quality), TX rate: 144.4 Mbit/s",
        f"INFO Set preferred route: default via {GW} dev wlan0 metric 50",
        "INFO   Ping gateway (3 packets)...",
        f"INFO   Ping {EXTERNAL} (3 packets)...",
        "INFO   Speedtest...",
        f"INFO   Curl http://{GW}:8080/index.html...",
        f"INFO   DNS probe.test via {GW}...",
        re.compile(r"INFO   Done\. dl=93\.21 ul=11\.87 ping_gw=\d+\.\d+(e-\d+)?"),
    ]


def check_cycle(c, name, proc, db, state, calls, log, nmcli_path):
    c.equal(proc.returncode, 0, f"{name}: exit status (stderr: {proc.stderr[-2000:]})")
    lines = log.splitlines()
    messages = []
    for line in lines:
        m = LINE.match(line)
        c.that(m is not None, f"{name}: log line format: {line!r}")
        if m:
            messages.append(f"{m.group(1)} {m.group(2)}")
    want = [
        "INFO === Collecting system stats ===",
        re.compile(r"INFO   System: CPU=\d+(\.\d+)?% MEM=\d+\.\d% DISK=\d+\.\d% TEMP=.*°C"),
        "INFO === Spectrum scan ===",
        "INFO   Spectrum: found 3 networks",
        *expected_band("2.4GHz", SSID_24),
        *expected_band("5GHz", SSID_5),
        "INFO === All bands complete ===",
        "INFO System wpa_supplicant restored",
    ]
    c.equal(len(messages), len(want), f"{name}: number of log lines {messages}")
    for got, w in zip(messages, want):
        ok = w.fullmatch(got) is not None if isinstance(w, re.Pattern) else got == w
        c.that(ok, f"{name}: log line {got!r} does not match {w if isinstance(w, str) else w.pattern!r}")
    c.that(proc.stderr.strip().splitlines()[-1:] == lines[-1:], f"{name}: the log also goes to standard error")

    con = sqlite3.connect(db)
    con.row_factory = sqlite3.Row
    rows = [dict(r) for r in con.execute("SELECT * FROM results ORDER BY id")]
    c.equal([(r["band"], r["ssid"], r["error"]) for r in rows], [("2.4GHz", SSID_24, None), ("5GHz", SSID_5, None)],
            f"{name}: result rows")
    for r in rows:
        band = f"{name} {r['band']}"
        c.equal((r["gateway_ip"], r["dns_server"]), (GW, GW), f"{band}: address facts")
        c.equal((r["signal_dbm"], r["link_quality"], r["tx_bitrate"]), (-52, 96, 144.4), f"{band}: link")
        c.that(r["ping_gw_ms"] is not None and r["ping_gw_ms"] > 0, f"{band}: ping_gw_ms {r['ping_gw_ms']}")
        c.that(r["ping_ext_ms"] is not None and r["ping_ext_ms"] > 0, f"{band}: ping_ext_ms {r['ping_ext_ms']}")
        c.equal((r["ping_gw_loss"], r["ping_ext_loss"]), (0.0, 0.0), f"{band}: loss")
        c.equal((r["dl_mbps"], r["ul_mbps"], r["ping_st_ms"]), (93.21, 11.87, 7.125), f"{band}: speed test")
        c.equal((r["curl_status"], r["curl_bytes"]), (200, len(INDEX)), f"{band}: HTTP fetch")
        c.that(r["curl_ms"] is not None and r["curl_ms"] > 0, f"{band}: curl_ms {r['curl_ms']}")
        c.equal(r["dns_ok"], 1, f"{band}: dns_ok")
        c.that(r["dns_ms"] is not None and r["dns_ms"] > 0, f"{band}: dns_ms {r['dns_ms']}")
    stats = [dict(r) for r in con.execute("SELECT * FROM system_stats")]
    c.equal(len(stats), 1, f"{name}: system stat rows")
    if stats:
        s = stats[0]
        c.that(s["cpu_pct"] is not None and s["mem_total_mb"] > 0 and s["disk_total_gb"] > 0,
               f"{name}: system stat row {s}")
    spectrum = [dict(r) for r in con.execute("SELECT bssid, ssid, channel, band, security, channel_width, our_ssid "
                                             "FROM spectrum_scan ORDER BY id")]
    c.equal(spectrum, [
        {"bssid": "02:00:00:77:00:01", "ssid": SSID_24, "channel": 6, "band": "2.4GHz", "security": "WPA2",
         "channel_width": 20, "our_ssid": 1},
        {"bssid": "02:00:00:77:00:02", "ssid": SSID_5, "channel": 100, "band": "5GHz", "security": "Open",
         "channel_width": 80, "our_ssid": 1},
        {"bssid": "02:00:00:99:00:03", "ssid": "neighbour", "channel": 11, "band": "2.4GHz", "security": "WEP",
         "channel_width": 20, "our_ssid": 0},
    ], f"{name}: spectrum rows")
    con.close()

    # The passphrase never reached a command line.
    c.that(PASS_24 not in calls and "pa$$" not in calls, f"{name}: passphrase on a command line:\n{calls}")
    c.that(not os.path.exists(os.path.join(state, "violations")), f"{name}: stand-in saw a violation")
    if nmcli_path:
        c.that(f"nmcli [connection] [add] [type] [wifi] [ifname] [wlan0] [con-name] [wexo-{SSID_24}] [ssid] "
               f"[{SSID_24}] [wifi-sec.key-mgmt] [wpa-psk]" in calls, f"{name}: profile of the 2.4GHz band\n{calls}")
        c.that(f"nmcli [connection] [up] [wexo-{SSID_24}] [ifname] [wlan0] [passwd-file] [/run/wexo/nmcli-passwd]"
               in calls, f"{name}: activation with passwd-file\n{calls}")
        c.that(f"nmcli [connection] [add] [type] [wifi] [ifname] [wlan0] [con-name] [wexo-{SSID_5}] [ssid] "
               f"[{SSID_5}]\n" in calls, f"{name}: open profile of the 5GHz band\n{calls}")
        c.that("passwd-file mode=600 dir=700" in calls, f"{name}: passwd-file modes\n{calls}")
        seen = open(os.path.join(state, "seen-passwd-file"), encoding="utf-8").read()
        c.equal(seen, f"802-11-wireless-security.psk:{PASS_24}\n", f"{name}: passwd-file content")
        c.equal(os.listdir(os.path.join(state, "profiles")), [], f"{name}: profiles left after restore")
        c.that("dhcpcd [-n] [eth0]" in calls, f"{name}: eth0 rebind requested")
    else:
        c.that("supplicant-file mode=600 dir=700" in calls, f"{name}: supplicant file modes\n{calls}")
        seen = open(os.path.join(state, "seen-supplicant-files"), encoding="utf-8").read()
        block_24 = f'network={{\n  ssid={SSID_24.encode().hex()}\n  psk="{PASS_24}"\n}}\n'
        block_5 = f"network={{\n  ssid={SSID_5.encode().hex()}\n  key_mgmt=NONE\n}}\n"
        c.that(block_24 in seen and block_5 in seen, f"{name}: supplicant files:\n{seen}")
        c.that(seen.startswith("ctrl_interface=DIR=/run/wpa_supplicant GROUP=netdev\nupdate_config=1\ncountry=AU\n\n"),
               f"{name}: supplicant file header:\n{seen}")
        c.that("wpa_supplicant [-B] [-i] [wlan0] [-c] [/run/wexo/wexo-wpa.conf] [-D] [nl80211] [-P] "
               "[/run/wexo/wexo-wpa.pid]" in calls, f"{name}: supplicant start\n{calls}")
        c.that("systemctl [start] [wpa_supplicant]" in calls, f"{name}: system supplicant restarted\n{calls}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--monitor", required=True)
    ap.add_argument("--standins", required=True)
    args = ap.parse_args()

    if os.geteuid() != 0:
        skip("needs root to build network namespaces")
    for tool in ("ip", "unshare", "dnsmasq", "dig", "curl", "ping", "sudo", "sqlite3"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed (scripts/install-deps installs it)")
    if run("ip", "netns", "list", check=False).returncode != 0:
        skip("ip netns is not available")

    # A time-out of the test runner ends the script through the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    tmp = tempfile.mkdtemp(prefix="wexo-e2e-")
    os.chmod(tmp, 0o755)
    standins = os.path.join(tmp, "standins")
    shutil.copytree(args.standins, standins)
    for f in os.listdir(standins):
        os.chmod(os.path.join(standins, f), 0o755)
    lan = Lan(tmp)
    c = Checks()
    try:
        try:
            lan.up()
        except subprocess.CalledProcessError as e:
            if "netns" in " ".join(e.cmd) and e.returncode != 0 and "Operation not permitted" in (e.stderr or ""):
                skip(f"network namespaces are not permitted here: {e.stderr.strip()}")
            raise
        osrel = os.path.join(tmp, "os-release")
        with open(osrel, "w") as f:
            f.write('NAME="Alpine Linux"\nID=alpine\n')
        for name, path_osrel, nmcli_path in (("nmcli", "", True), ("supplicant", osrel, False)):
            proc, db, state, calls, log = run_cycle(lan, args.monitor, standins, name, path_osrel)
            check_cycle(c, name, proc, db, state, calls, log, nmcli_path)
            addr = run("ip", "-n", lan.probe, "-4", "addr", "show", "wlan0").stdout
            c.that("inet " not in addr, f"{name}: wlan0 still has an address after restore:\n{addr}")
    finally:
        lan.down()
        if not c.failures:
            shutil.rmtree(tmp, ignore_errors=True)
    if c.failures:
        print(f"FAILED ({len(c.failures)}); files kept in {tmp}")
        for f in c.failures:
            print(" -", f)
        sys.exit(1)
    print("end-to-end cycles on the namespace LAN: OK")


if __name__ == "__main__":
    main()
