#!/usr/bin/python3
"""Drives the real console in headless Chromium at a phone's width: the setup
wizard, login, the dashboard, graphs, spectrum and log pages with seeded rows.
Screenshots are kept in <build>/browser-test/ as test artefacts."""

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
from urllib.parse import urlparse

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from browser_support import browser, fits_width

DESKTOP = (1280, 900)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def make_install(args, tmp):
    install = os.path.join(tmp, "install")
    os.makedirs(install)
    os.makedirs(os.path.join(tmp, "root", "etc", "cron.d"))
    shutil.copy2(args.app, os.path.join(install, "app"))
    shutil.copytree(os.path.join(args.source, "templates"), os.path.join(install, "templates"))
    shutil.copytree(os.path.join(args.source, "static"), os.path.join(install, "static"))
    shutil.copy2(os.path.join(args.build, "static", "chart.min.js"), os.path.join(install, "static"))
    return install


def start_app(install, tmp):
    log_path = os.path.join(tmp, "app.log")
    env = dict(os.environ, WMON_DB=os.path.join(install, "results.db"), WEXO_SYSTEM_ROOT=os.path.join(tmp, "root"))
    env.pop("WEXO_DEMO_MODE", None)
    log = open(log_path, "w")
    proc = subprocess.Popen([os.path.join(install, "app"), "--port", "0"], stdout=log, stderr=log, env=env)
    for _ in range(500):
        with open(log_path) as f:
            m = re.search(r"listening on 0\.0\.0\.0:(\d+)", f.read())
        if m:
            return proc, int(m.group(1))
        if proc.poll() is not None:
            break
        time.sleep(0.02)
    raise RuntimeError("app did not start: " + open(log_path).read())


def seed_rows(db_path):
    now = int(time.time())
    con = sqlite3.connect(db_path)
    for i in range(48):
        ts = now - (48 - i) * 1800
        for band, base in (("2.4GHz", 1.0), ("5GHz", 0.0)):
            con.execute(
                "INSERT INTO results (ts, band, ssid, ping_gw_ms, ping_gw_loss, ping_ext_ms, ping_ext_loss, dl_mbps,"
                " ul_mbps, curl_ms, dns_ms, dns_ok, signal_dbm, link_quality, tx_bitrate)"
                " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                (ts, band, "Home", 2 + base + (i % 5) * 0.3, 0.0, 14 + (i % 7), (i % 9 == 0) * 20.0,
                 80 + 60 * (1 - base) + (i % 6) * 4, 20 + (i % 4), 120 + (i % 5) * 10, 18 + (i % 3),
                 1, -48 - int(base * 10) - (i % 4), 70, 300.0))
        con.execute("INSERT INTO system_stats (ts, cpu_pct, mem_pct, mem_used_mb, mem_total_mb, disk_pct,"
                    " disk_used_gb, disk_total_gb, cpu_temp) VALUES (?,?,?,?,?,?,?,?,?)",
                    (ts, 10 + i % 30, 40 + i % 5, 400, 1000, 31.0, 9.0, 29.0, 48 + i % 6))
    for k in range(3):
        ts = now - (3 - k) * 600
        for ssid, ch, sig, band, own in (("Home", 6, -45 - k, "2.4GHz", 1), ("Home_5G", 36, -55 - k, "5GHz", 1),
                                         ("<b>Neighbour</b>", 1, -70, "2.4GHz", 0), ("Cafe", 11, -80, "2.4GHz", 0),
                                         ("Office", 44, -75, "5GHz", 0)):
            con.execute("INSERT INTO spectrum_scan (ts, ssid, bssid, channel, frequency, signal_dbm, quality,"
                        " channel_width, band, security, our_ssid) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                        (ts, ssid, "aa:bb:cc:dd:ee:%02x" % ch, ch, 2437.0, sig, 70, 20, band, "WPA2", own))
    con.commit()
    con.close()




CHARTS_DRAWN = """
const out = {};
document.querySelectorAll('canvas').forEach(function (c) {
  const chart = Chart.getChart(c);
  const hasData = !!chart && chart.data.datasets.some(function (d) {
    return d.data.some(function (p) { return p !== null && (typeof p === 'number' ? p > 0 : p.y !== null); });
  });
  const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let inked = 0;
  for (let i = 3; i < px.length; i += 4) if (px[i] !== 0) inked++;
  out[c.id] = hasData && inked > 200 && c.width > 100;
});
return out;
"""


def wait_charts(driver):
    WebDriverWait(driver, 20).until(lambda d: d.execute_script("return window.wexoChartsReady === true;"))
    drawn = driver.execute_script(CHARTS_DRAWN)
    check(drawn and all(drawn.values()), "charts not drawn: %r" % drawn)
    return drawn


def run(args):
    out_dir = os.path.join(args.build, "browser-test")
    os.makedirs(out_dir, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="wexo-browser-")
    proc = None
    driver = None
    try:
        install = make_install(args, tmp)
        proc, port = start_app(install, tmp)
        base = "http://127.0.0.1:%d" % port
        driver = browser(tmp)
        wait = WebDriverWait(driver, 20)

        # A new device sends everything to the wizard.
        driver.get(base + "/")
        check(driver.current_url.endswith("/setup"), "not sent to setup: " + driver.current_url)
        check(fits_width(driver), "setup page wider than a phone")
        driver.save_screenshot(os.path.join(out_dir, "setup-phone.png"))
        driver.find_element(By.ID, "ssid_24").send_keys("Home")
        driver.find_element(By.ID, "pass_24").send_keys("wifi-secret")
        driver.find_element(By.ID, "ssid_5").send_keys("Home_5G")
        username = driver.find_element(By.ID, "username")
        username.clear()
        username.send_keys("owner")
        driver.find_element(By.CSS_SELECTOR, "#wifi-form button[type=submit]").click()
        # The built-in password cannot stay.
        wait.until(lambda d: "Please choose a console password." in d.page_source)
        check(driver.find_element(By.ID, "username").get_attribute("value") == "owner", "entries lost")
        check(driver.find_element(By.ID, "ssid_5").get_attribute("value") == "Home_5G", "entries lost")
        driver.find_element(By.ID, "password").send_keys("correct horse")
        driver.find_element(By.CSS_SELECTOR, "#wifi-form button[type=submit]").click()
        wait.until(lambda d: "step=3" in d.current_url)
        check(driver.find_element(By.ID, "update-button").is_displayed(), "no update step")
        driver.save_screenshot(os.path.join(out_dir, "setup-step3-phone.png"))
        driver.find_element(By.ID, "skip-link").click()
        wait.until(lambda d: d.current_url.endswith("/setup/complete"))
        check("Setup complete" in driver.page_source, "no completion page")
        check(os.path.exists(os.path.join(install, ".provisioned")), "no flag file")

        seed_rows(os.path.join(install, "results.db"))
        driver.find_element(By.LINK_TEXT, "Open the dashboard").click()
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".band-card")) == 2)
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, "[data-key=cpu_pct]").text != "—")
        check(fits_width(driver), "dashboard wider than a phone")
        driver.save_screenshot(os.path.join(out_dir, "dashboard-phone.png"))

        # Log out and back in through the form, landing on the graphs.
        driver.get(base + "/logout")
        driver.get(base + "/graphs")
        check("/login?next=/graphs" in driver.current_url, "graphs not behind login: " + driver.current_url)
        driver.find_element(By.ID, "username").send_keys("owner")
        driver.find_element(By.ID, "password").send_keys("correct horse")
        driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        wait.until(lambda d: urlparse(d.current_url).path == "/graphs")
        drawn = wait_charts(driver)
        check(len(drawn) == 8, "expected 8 charts, got %r" % drawn)
        check(fits_width(driver), "graphs wider than a phone")
        driver.save_screenshot(os.path.join(out_dir, "graphs-phone.png"))

        # One band only.
        driver.find_element(By.LINK_TEXT, "5GHz").click()
        wait.until(lambda d: "band=5GHz" in d.current_url)
        wait_charts(driver)
        labels = driver.execute_script(
            "return Chart.getChart(document.getElementById('chart-latency')).data.datasets.map(d => d.label);")
        check(labels and all(l.startswith("5GHz") for l in labels), "band choice ignored: %r" % labels)

        driver.get(base + "/spectrum")
        wait_charts(driver)
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#spectrum-table tr.own")) == 2)
        check(driver.find_elements(By.CSS_SELECTOR, "#spectrum-table b") == [], "markup in an SSID was rendered")
        check("<b>Neighbour</b>" in driver.find_element(By.ID, "spectrum-table").text, "SSID not shown as text")
        check(fits_width(driver), "spectrum wider than a phone")
        driver.save_screenshot(os.path.join(out_dir, "spectrum-phone.png"))

        with open(os.path.join(install, "monitor.log"), "w") as f:
            f.write("2025-03-01 14:05:09,123 INFO === Cycle start ===\n")
            f.write("2025-03-01 14:05:10,001 INFO   <script>window.pwned=1</script>\n")
        driver.get(base + "/logs")
        wait.until(lambda d: "Cycle start" in d.find_element(By.ID, "log-text").text)
        check("<script>window.pwned=1</script>" in driver.find_element(By.ID, "log-text").text, "log line lost")
        check(driver.execute_script("return window.pwned === undefined;"), "a log line ran as script")
        driver.save_screenshot(os.path.join(out_dir, "logs-phone.png"))

        driver.set_window_size(*DESKTOP)
        driver.get(base + "/")
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".band-card")) == 2)
        driver.save_screenshot(os.path.join(out_dir, "dashboard-desktop.png"))
        driver.get(base + "/graphs?hours=168")
        wait_charts(driver)
        driver.save_screenshot(os.path.join(out_dir, "graphs-desktop.png"))
        print("browser test passed; screenshots in " + out_dir)
        return 0
    except Exception:
        if driver is not None:
            driver.save_screenshot(os.path.join(out_dir, "failure.png"))
            print("page: " + driver.current_url, file=sys.stderr)
            for entry in driver.get_log("browser"):
                print("browser console: %s" % entry.get("message"), file=sys.stderr)
        raise
    finally:
        if driver is not None:
            driver.quit()
        if proc is not None:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=10)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    sys.exit(run(parser.parse_args()))
