#!/usr/bin/python3
"""Drives the settings and system pages in headless Chromium at a phone's
width, against the console server with a runner that logs commands instead of
running them (scripted_console), so the system-page changes never touch this
machine. Screenshots are kept in <build>/browser-test/ as test artefacts."""

import argparse
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

from browser_support import browser, fits_width



def check(condition, message):
    if not condition:
        raise AssertionError(message)


def make_tree(args, tmp):
    root = os.path.join(tmp, "root")
    prog = os.path.join(tmp, "prog")
    for d in ("opt/wexo", "etc/cron.d", "etc/systemd"):
        os.makedirs(os.path.join(root, d))
    with open(os.path.join(root, "opt/wexo/.provisioned"), "w") as f:
        f.write("1700000000")
    with open(os.path.join(root, "etc/systemd/timesyncd.conf"), "w") as f:
        f.write("[Time]\n#NTP=\n")
    os.makedirs(prog)
    shutil.copytree(os.path.join(args.source, "templates"), os.path.join(prog, "templates"))
    shutil.copytree(os.path.join(args.source, "static"), os.path.join(prog, "static"))
    shutil.copy2(os.path.join(args.build, "static", "chart.min.js"), os.path.join(prog, "static"))
    return root, prog


def seed_stats(db_path):
    now = int(time.time())
    con = sqlite3.connect(db_path)
    with con:
        for i in range(30):
            con.execute("INSERT INTO system_stats (ts, cpu_pct, mem_pct, disk_pct, cpu_temp) VALUES (?, ?, ?, ?, ?)",
                        (now - (30 - i) * 300, 10 + i, 40 + i / 2, 55, 48 + (i % 5)))
    con.close()


def start_console(args, tmp, root, prog):
    db = os.path.join(tmp, "results.db")
    port_file = os.path.join(tmp, "port")
    log = os.path.join(tmp, "commands.log")
    script = os.path.join(tmp, "script.json")
    with open(script, "w") as f:
        json.dump([{"prefix": "timedatectl list-timezones", "out": "Europe/Berlin\nUTC\n"},
                   {"prefix": "timedatectl status", "out": "                Time zone: UTC (UTC, +0000)\n"}], f)
    env = dict(os.environ, WMON_DB=db, WEXO_SYSTEM_ROOT=root, WEXO_TEST_SCRIPT=script,
               WEXO_TEST_COMMAND_LOG=log, WEXO_TEST_PORT_FILE=port_file)
    env.pop("WEXO_DEMO_MODE", None)
    proc = subprocess.Popen([args.console, prog], env=env)
    for _ in range(500):
        if os.path.exists(port_file):
            with open(port_file) as f:
                return proc, int(f.read()), db, log
        if proc.poll() is not None:
            break
        time.sleep(0.02)
    raise RuntimeError("console did not start")



def flashes(driver):
    return [e.text for e in driver.find_elements(By.CSS_SELECTOR, ".flash")]



def commands(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [json.loads(line).get("cmd", "sleep") for line in f if line.strip()]


def run(args):
    tmp = tempfile.mkdtemp(prefix="wexo-admin-browser-")
    out_dir = os.path.join(args.build, "browser-test")
    os.makedirs(out_dir, exist_ok=True)
    root, prog = make_tree(args, tmp)
    proc, port, db, log = start_console(args, tmp, root, prog)
    driver = None
    try:
        seed_stats(db)
        base = "http://127.0.0.1:%d" % port
        driver = browser(tmp)
        driver.get(base + "/login")
        driver.find_element(By.NAME, "username").send_keys("admin")
        driver.find_element(By.NAME, "password").send_keys("pluvo")
        driver.find_element(By.CSS_SELECTOR, "form button[type=submit], form input[type=submit]").click()
        WebDriverWait(driver, 10).until(lambda d: "/login" not in d.current_url)

        # One settings save: the interval and the speed test switch.
        driver.get(base + "/settings")
        check(fits_width(driver), "settings page wider than a phone")
        interval = driver.find_element(By.ID, "interval_min")
        interval.clear()
        interval.send_keys("15")
        Select(driver.find_element(By.ID, "speedtest_enabled")).select_by_value("false")
        driver.find_element(By.CSS_SELECTOR, "#settings-form button[type=submit]").click()
        WebDriverWait(driver, 10).until(lambda d: flashes(d))
        check(flashes(driver) == ["Settings saved."], "settings flash: %r" % flashes(driver))
        check(driver.find_element(By.ID, "interval_min").get_attribute("value") == "15", "interval not shown")
        with open(os.path.join(root, "etc/cron.d/wexo")) as f:
            check(f.read().startswith("*/15 * * * * root " + prog + "/monitor"), "cron line not rewritten")
        driver.save_screenshot(os.path.join(out_dir, "settings-phone.png"))

        # One system-page change: the time server.
        driver.get(base + "/system")
        check(fits_width(driver), "system page wider than a phone")
        WebDriverWait(driver, 20).until(lambda d: d.execute_script("return window.wexoChartsReady === true;"))
        drawn = driver.execute_script(
            "return ['chart-usage', 'chart-temperature'].every(function (id) {"
            "  var c = Chart.getChart(document.getElementById(id));"
            "  return !!c && c.data.datasets[0].data.length === 30; });")
        check(drawn, "system charts not drawn")
        driver.save_screenshot(os.path.join(out_dir, "system-phone.png"))
        driver.find_element(By.ID, "ntp_server").send_keys("ntp.example.org")
        driver.find_element(By.CSS_SELECTOR, "form[action='/system/time'] button[type=submit]").click()
        WebDriverWait(driver, 10).until(lambda d: flashes(d))
        check(flashes(driver) == ["Time settings applied successfully."], "time flash: %r" % flashes(driver))
        with open(os.path.join(root, "etc/systemd/timesyncd.conf")) as f:
            check(f.read() == "[Time]\nNTP=ntp.example.org\n", "timesyncd.conf not rewritten")
        check("timedatectl set-ntp true" in commands(log), "NTP not switched on")

        # A power button: confirmed, answered, then acted on.
        driver.execute_script("window.confirm = function () { return true; };")
        driver.find_element(By.CSS_SELECTOR, "button[data-action='/reboot']").click()
        WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, "power-status").text == "Done.")
        WebDriverWait(driver, 10).until(lambda d: "reboot" in commands(log))
        driver.save_screenshot(os.path.join(out_dir, "system-after-phone.png"))
        driver.set_window_size(1280, 1600)
        driver.get(base + "/system")
        WebDriverWait(driver, 20).until(lambda d: d.execute_script("return window.wexoChartsReady === true;"))
        driver.save_screenshot(os.path.join(out_dir, "system-desktop.png"))
        driver.get(base + "/settings")
        driver.save_screenshot(os.path.join(out_dir, "settings-desktop.png"))
        print("admin browser test passed; screenshots in " + out_dir)
    finally:
        if driver:
            driver.quit()
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=10)
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--console", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    run(parser.parse_args())
    return 0


if __name__ == "__main__":
    sys.exit(main())
