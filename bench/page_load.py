#!/usr/bin/python3
"""forest-fire.html in Chromium, Firefox and WebKit: the page's size, the time from the start
of loading to the program's first (black) picture, and the generations shown per second
while a fire burns. Medians over several loads; run with Debian's /usr/bin/python3.

Usage: page_load.py PAGE [LOADS]
"""
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from browser_end_to_end import READY, Puppeteer, WebKit  # noqa: E402
from end_to_end import Desktop, poll  # noqa: E402

# Milliseconds from the start of navigation to the canvas opened black by set_gfx_mode.
FIRST_PICTURE = "Module.allegroScreen.openedAt"
# Canvas paints, each one generation, over two seconds of a fire.
RATE = """new Promise((done) => {
    const screen = Module.allegroScreen, before = screen.paints, start = performance.now();
    setTimeout(() => done((screen.paints - before) * 1000 / (performance.now() - start)), 2000);
})"""


def measure(name, browser, reload, loads):
    times = []
    for i in range(loads):
        if i:
            reload()
        poll("the program to start", lambda: True if browser.eval(READY) else None, 60, 0.05)
        times.append(browser.eval(FIRST_PICTURE))
    browser.press("Enter")
    time.sleep(0.5)
    rate = browser.eval(RATE)
    print(f"{name:9} first picture {statistics.median(times):6.0f} ms after the start of "
          f"loading (median of {loads}; first load {times[0]:.0f} ms), "
          f"{rate:5.1f} generations a second")


def main():
    page = Path(sys.argv[1]).resolve()
    loads = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    url = page.as_uri()
    print(f"page: {page.stat().st_size:,} bytes ({page.stat().st_size / 1024:.1f} KiB)")
    for engine in ("chromium", "firefox"):
        browser = Puppeteer(engine, url, tempfile.mkdtemp(prefix=f"forest-fire-{engine}-"))
        try:
            measure(engine, browser, lambda: browser.reload(""), loads)
        finally:
            browser.close()
    desktop = Desktop(tempfile.mkdtemp(prefix="forest-fire-webkit-"))
    try:
        browser = WebKit(desktop, url)
        try:
            measure("webkit", browser, browser.driver.refresh, loads)
        finally:
            browser.close()
    finally:
        desktop.close()


if __name__ == "__main__":
    sys.exit(main())
