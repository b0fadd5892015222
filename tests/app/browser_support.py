"""Headless Chromium for the console's browser tests (Debian's chromium and
chromedriver, no network of its own)."""

import os

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

PHONE = (390, 844)


def browser(tmp, size=PHONE):
    """A headless Chromium with a fresh profile under tmp, sized like a phone."""
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
                 "--user-data-dir=" + os.path.join(tmp, "chromium-profile")):
        opts.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    driver.set_window_size(*size)
    driver.set_page_load_timeout(30)
    return driver


def fits_width(driver):
    """True when the page needs no horizontal scrolling."""
    return driver.execute_script("return document.documentElement.scrollWidth <= window.innerWidth + 1;")
