#!/usr/bin/python3
"""forest-fire.html in a real browser (Debian's Chromium or Firefox, headless, through
puppeteer-core; or WebKitGTK's MiniBrowser in a private Xvfb, through Selenium and
WebKitWebDriver), driven by key events and clicks, and judged from the canvas's own pixels by
the same checks as the desktop programs.

Usage: browser_end_to_end.py chromium|firefox|webkit PAGE ARTIFACT_DIR [--over-http]
                             [--startup-failure]
The page is opened from disk, or with --over-http from a web server on 127.0.0.1.
--startup-failure checks instead that the page says why the program cannot start, with
WebAssembly switched off and with no 2D canvas (Chromium and Firefox).
Run it with Debian's /usr/bin/python3, the interpreter that has python3-selenium.
"""
import argparse
import base64
import functools
import http.server
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from end_to_end import COMMAND_SECONDS, Program, poll, run_on_desktop
from picture_judge import COLS, ROWS, Failure, Picture, check, judge_burnt_out

HERE = Path(__file__).resolve().parent
START_SECONDS = 60  # for a browser to start and the program to open its canvas
# The canvas's pixels as RGB, base64: what the program painted, whatever the page around it.
CANVAS_RGB = """(() => {
    // Read through a copy, so that the program's canvas is never read back itself.
    const canvas = document.getElementById('canvas'), copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    const context = copy.getContext('2d', {willReadFrequently: true});
    context.drawImage(canvas, 0, 0);
    const rgba = context.getImageData(0, 0, copy.width, copy.height).data;
    const rgb = new Uint8Array(rgba.length / 4 * 3);
    for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
        rgb[j] = rgba[i]; rgb[j + 1] = rgba[i + 1]; rgb[j + 2] = rgba[i + 2];
    }
    let text = '';
    for (let i = 0; i < rgb.length; i += 0x8000)
        text += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
    return btoa(text);
})()"""
# Over the next FRAMES animation frames: how many there were, and how many times the program
# painted its canvas meanwhile.
FRAMES = 60
PAINTS_PER_FRAME = f"""new Promise((done) => {{
    const screen = Module.allegroScreen, before = screen.paints;
    let frames = 0;
    const tick = () => ++frames === {FRAMES} ? done([frames, screen.paints - before])
                                            : requestAnimationFrame(tick);
    requestAnimationFrame(tick);
}})"""
READY = "typeof Module === 'object' && !!Module.allegroScreen && !!Module.allegroKeyboard"
STATUS = "document.getElementById('status').textContent"
LAYOUT = """(() => {
    const canvas = document.getElementById('canvas'), box = canvas.getBoundingClientRect();
    return [box.width, box.height, getComputedStyle(canvas).imageRendering, document.title,
            document.getElementById('help').textContent, window.innerWidth];
})()"""
NO_CANVAS = "HTMLCanvasElement.prototype.getContext = function () { return null; };"
# axe-core, from tests/browser/node_modules, checks the page as it stands: its rules of WCAG 2
# A and AA and its best practices (landmarks, headings, names, contrast).
AXE = "axe-core/axe.min.js"
AXE_RUN = """axe.run(document).then((results) => ({
    version: axe.version,
    rules: ['passes', 'violations', 'incomplete', 'inapplicable']
               .reduce((sum, kind) => sum + results[kind].length, 0),
    violations: results.violations.map((rule) => `${rule.id} (${rule.impact}): ${rule.help}, `
        + 'at ' + rule.nodes.map((node) => node.target.join(' ')).join(', ')),
    incomplete: results.incomplete.map((rule) => rule.id),
}))"""
# X's key names, as the desktop tests use them, and the browsers' names for the same keys.
KEYS = {"Return": "Enter", "Escape": "Escape", "a": "a", "space": " ", "Tab": "Tab",
        "Up": "ArrowUp", "F5": "F5", "BackSpace": "Backspace"}


class Puppeteer:
    """Chromium or Firefox, headless, behind tests/browser/puppeteer_bridge.mjs."""

    def __init__(self, engine, url, profile, no_wasm=False):
        bridge = HERE / "browser" / "puppeteer_bridge.mjs"
        if not (HERE / "browser" / "node_modules" / "puppeteer-core").is_dir():
            raise Failure("puppeteer-core is not installed: run npm ci in tests/browser "
                          "(./dev.sh test does)")
        self.engine = engine
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["node", str(bridge), engine, url, profile, *(["no-wasm"] if no_wasm else [])],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr, text=True)
        # Answers are read on a thread of their own, so that a hung browser can be waited for
        # with a bound; None once the bridge has ended.
        self.answers = queue.Queue()
        threading.Thread(target=self.read_answers, daemon=True).start()
        self.ask({"eval": "document.readyState"}, START_SECONDS)

    def read_answers(self):
        for line in self.process.stdout:
            self.answers.put(line)
        self.answers.put(None)

    def ask(self, request, timeout=COMMAND_SECONDS):
        try:
            self.process.stdin.write(json.dumps(request) + "\n")
            self.process.stdin.flush()
            line = self.answers.get(timeout=timeout)
        except queue.Empty:
            raise Failure(f"the browser took over {timeout} s to answer {str(request)[:80]}") \
                from None
        except OSError:
            line = None
        if line is None:
            self.stderr.seek(0)
            raise Failure(f"the browser was gone at {str(request)[:80]}; its bridge said: "
                          + self.stderr.read().decode(errors="replace").strip()[-800:])
        answer = json.loads(line)
        if "error" in answer:
            raise Failure(f"the browser refused {str(request)[:80]}: {answer['error']}")
        return answer["value"]

    def eval(self, expression):
        return self.ask({"eval": expression})

    def down(self, key):
        self.ask({"down": key})

    def up(self, key):
        self.ask({"up": key})

    def press(self, key):
        self.ask({"press": key})

    def click(self, selector):
        self.ask({"click": selector})

    def resize(self, width, height):
        self.ask({"viewport": [width, height]})

    def reload(self, script):
        self.ask({"reload": script}, START_SECONDS)

    def inject(self, script):
        self.ask({"inject": script})

    def accessible(self, selector):
        """The element's role and name in the accessibility tree, where puppeteer can read it
        (Chromium); otherwise None."""
        if self.engine != "chromium":
            return None
        node = self.ask({"accessible": selector})
        return node and (node["role"], node["name"])

    def problems(self):
        """The console's errors and warnings, uncaught errors and network requests."""
        log = self.ask({"log": True})
        requests = [url for url in log["requests"]
                    if not url.startswith(("file:", "data:")) and "127.0.0.1" not in url]
        return log["messages"] + log["errors"] + [f"request to {url}" for url in requests]

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(json.dumps({"close": True}) + "\n")
                self.process.stdin.close()
                self.process.wait(20)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


def webkit_driver_path(webdriver, path):
    """How this Selenium's WebKitGTK is told where WebKitWebDriver is: through a Service where
    it takes one (Selenium 4.24, in Debian 13, has no other way), or else as executable_path
    (Selenium 4.8, in Debian 12, has no service argument)."""
    import inspect
    if "service" in inspect.signature(webdriver.WebKitGTK).parameters:
        from selenium.webdriver.webkitgtk.service import Service
        return {"service": Service(executable_path=path)}
    return {"executable_path": path}


class WebKit:
    """WebKitGTK's MiniBrowser in the desktop's Xvfb (it has no headless mode), through
    WebKitWebDriver. Its DMA-BUF renderer is off: with it, frames come late and pictures
    partly black under Xvfb."""

    def __init__(self, desktop, url):
        from selenium import webdriver  # Debian's python3-selenium
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        self.ActionChains, self.By = ActionChains, By
        self.keys = {"Enter": Keys.ENTER, "Escape": Keys.ESCAPE, "Tab": Keys.TAB,
                     "ArrowUp": Keys.UP, "F5": Keys.F5, "Backspace": Keys.BACKSPACE}
        os.environ.update(DISPLAY=desktop.env["DISPLAY"], WEBKIT_DISABLE_DMABUF_RENDERER="1")
        options = webdriver.WebKitGTKOptions()
        options.binary_location = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
        options.add_argument("--automation")
        driver_path = webkit_driver_path(webdriver, "/usr/bin/WebKitWebDriver")
        self.driver = webdriver.WebKitGTK(options=options, **driver_path)
        self.driver.set_script_timeout(COMMAND_SECONDS)
        self.driver.set_window_size(1000, 800)
        self.driver.get(url)

    def eval(self, expression):
        value = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            f"Promise.resolve({expression}).then(done, (error) => done({{error: String(error)}}));")
        if isinstance(value, dict) and "error" in value:
            raise Failure(f"the browser refused {expression[:80]!r}: {value['error']}")
        return value

    def key(self, key):
        return self.keys.get(key, key)

    def down(self, key):
        self.ActionChains(self.driver).key_down(self.key(key)).perform()

    def up(self, key):
        self.ActionChains(self.driver).key_up(self.key(key)).perform()

    def press(self, key):
        self.ActionChains(self.driver).key_down(self.key(key)).key_up(self.key(key)).perform()

    def click(self, selector):
        self.driver.find_element(self.By.CSS_SELECTOR, selector).click()

    def resize(self, width, height):
        self.driver.set_window_size(width, height)

    def inject(self, script):
        self.driver.execute_script((HERE / "browser" / "node_modules" / script).read_text())

    def accessible(self, selector):
        element = self.driver.find_element(self.By.CSS_SELECTOR, selector)
        return element.aria_role, element.accessible_name

    def problems(self):
        # WebKitWebDriver gives no console log: the page's own list of what it fetched.
        fetched = self.eval("performance.getEntriesByType('resource').map((e) => e.name)")
        return [f"request to {url}" for url in fetched if not url.startswith(("file:", "data:"))]

    def close(self):
        self.driver.quit()


class BrowserProgram(Program):
    """forest-fire.html in a browser: pictures are the canvas's pixels, keys go to the page."""

    def __init__(self, browser, artifacts):
        self.browser = browser
        self.artifacts = artifacts
        self.shots = 0
        poll("the program to open its canvas and install the keyboard",
             lambda: True if self.browser.eval(READY) else self.check_running(), START_SECONDS,
             0.1)

    def check_running(self):
        status = self.browser.eval(STATUS)
        if status:
            raise Failure(f"the page says: {status!r}")

    def shot(self, label):
        rgb = base64.b64decode(self.browser.eval(CANVAS_RGB))
        self.shots += 1
        name = f"{self.shots:03d}-{label}"
        Path(self.artifacts, name + ".rgb").write_bytes(rgb)
        return Picture(rgb, name)

    def press(self, key, seconds=0.1):
        self.browser.down(KEYS[key])
        time.sleep(seconds)
        self.browser.up(KEYS[key])

    def paints_per_frame(self):
        return tuple(self.browser.eval(PAINTS_PER_FRAME))

    def kill(self):
        pass


def page_layout(browser):
    width, height, rendering, title, help_line, _ = browser.eval(LAYOUT)
    check(title == "forest-fire", f"the page's title is {title!r}")
    check("Enter" in help_line and "Esc" in help_line, f"the key help says {help_line!r}")
    check((width, height) == (800, 600),
          f"in a wide window the picture is {width}x{height} on the page, not 800x600")
    check(rendering in ("pixelated", "crisp-edges"),
          f"the picture is scaled with image-rendering {rendering!r}, which blurs it")
    browser.resize(420, 700)

    def narrow():
        width, height, _, _, _, window_width = browser.eval(LAYOUT)
        return (width, height, window_width) if window_width < 800 else None
    width, height, window_width = poll("the window to narrow", narrow, 10, 0.1)
    check(width <= window_width and abs(height - width * 3 / 4) < 1,
          f"in a window {window_width} pixels wide the picture is {width}x{height}: it should "
          "fit whole, in proportion")
    browser.resize(1000, 800)
    print(f"ok: title, key help, picture 800x600 and {rendering}; in a window {window_width} "
          f"pixels wide, {width:.0f}x{height:.0f}")


def accessibility(browser, when):
    """axe-core's verdict on the page, which must have no violation."""
    if not browser.eval("typeof axe === 'object'"):
        browser.inject(AXE)
    result = browser.eval(AXE_RUN)
    check(not result["violations"], f"{when}, axe-core {result['version']} finds "
          f"{len(result['violations'])} violations: " + "; ".join(result["violations"]))
    print(f"ok: {when}, axe-core {result['version']} finds no violation in {result['rules']} "
          f"rules" + (f" (to check by hand: {', '.join(result['incomplete'])})"
                      if result["incomplete"] else ""))


def canvas_name(browser):
    """The picture's role and name as a screen reader gets them, where the browser tells: an
    image, named as the program's forest fire that Enter or a tap starts."""
    seen = browser.accessible("#canvas")
    if seen is None:
        return
    role, name = seen
    check(role in ("image", "img") and all(word in name for word in ("forest fire", "Enter",
                                                                       "tap")),
          f"the picture is, to a screen reader, {role!r} named {name!r}: an image named as the "
          "program's forest fire, started by Enter or a tap, was expected")
    print(f"ok: the picture is, to a screen reader, {role!r} named {name!r}")


def fire_after(program, act, label):
    """Does act (a key press or a tap) until the picture shows a fire, then checks that the
    fire plays one generation per animation frame; returns the burning picture."""
    for attempt in range(1, 11):
        act()
        burning = poll(f"a fire after {label}",
                       lambda: (lambda p: p if p.count("F") else None)(program.shot(label)),
                       10, 0.05)
        frames, paints = program.paints_per_frame()
        if not program.shot(f"{label}-after-{FRAMES}-frames").count("F"):
            continue  # the fire went out while it was measured: another forest
        # The program paints in its own animation-frame callback and the count ticks in
        # another, each frame in the same order: one paint per frame gives the frames, or one
        # fewer when the program's callback comes after the count's.
        check(frames - 1 <= paints <= frames,
              f"while a fire burnt the canvas was painted {paints} times in {frames} frames: "
              "one generation per displayed frame was expected")
        return burning, paints, attempt
    raise Failure(f"in 10 forests after {label}, no fire lasted {FRAMES} frames")


def session(browser, artifacts):
    page_layout(browser)
    program = BrowserProgram(browser, artifacts)
    accessibility(browser, "as the program starts")
    canvas_name(browser)
    check(program.shot("start").count(".") == COLS * ROWS, "canvas not all black at start")
    frames, paints = program.paints_per_frame()
    check(paints == 0, f"idle, before any key, the canvas was painted {paints} times")
    print(f"ok: canvas black before any key, and not painted over {frames} idle frames")

    for key in ("a", "space", "Tab", "Up", "BackSpace"):
        browser.press(KEYS[key])
    time.sleep(0.3)
    check(program.shot("after-other-keys").count(".") == COLS * ROWS,
          "other keys drew something")

    # Enter down and up at once: a press shorter than a frame still counts.
    burning, paints, attempt = fire_after(program, lambda: browser.press("Enter"), "enter")
    first = judge_burnt_out(program.settled("after-first-fire"))
    check(first.cells[0] == burning.cells[0],
          f"{first.name}: column 0 differs from the same forest's burning frame {burning.name}")
    print(f"ok: a bare Enter press lit a fire (forest {attempt}), painted {paints} times in "
          f"{FRAMES} frames, which went out as the rule allows ({first.count('#')} ash)")

    browser.press("Enter")
    second = judge_burnt_out(program.settled("after-second-fire", unlike=first))
    print("ok: a second Enter makes a different forest, which also burns as the rule allows")

    _, paints, _ = fire_after(program, lambda: browser.click("#canvas"), "tap")
    tapped = judge_burnt_out(program.settled("after-tap", unlike=second))
    print(f"ok: a click on the picture lit a fire ({paints} paints in {FRAMES} frames), "
          "which burnt out as the rule allows")

    browser.down("Enter")
    held = [program.shot("enter-held") for _ in range(10)]
    browser.up("Enter")
    check(len({pic.rgb for pic in held}) > 1, "holding Enter did not keep making forests")
    judge_burnt_out(program.settled("after-enter-held", unlike=tapped))
    print(f"ok: Enter held: {len({pic.rgb for pic in held})} different pictures in 10, last "
          "forest burnt out as the rule allows")

    last = program.shot("before-escape")
    browser.press("Escape")
    status = poll("the page to say that the program has ended",
                  lambda: browser.eval(STATUS) or None, 10, 0.1)
    check("ended" in status and "Reload" in status, f"after Esc the page says {status!r}")
    browser.press("Enter")
    browser.click("#canvas")
    frames, paints = program.paints_per_frame()
    check(paints == 0 and program.shot("after-escape").rgb == last.rgb,
          "after Esc, Enter or a tap still changed the picture")
    print(f"ok: Esc ends the program, the page says {status!r}, the last picture stays, "
          "and Enter and a tap change nothing")
    accessibility(browser, "once the program has ended")

    problems = browser.problems()
    check(not problems, "the page reported: " + "; ".join(problems[:5]))
    print("ok: no console error or warning and no network request")


def startup_failure(engine, page, profile):
    browser = Puppeteer(engine, page, profile, no_wasm=True)
    try:
        status = poll("the start-up failure line with WebAssembly off",
                      lambda: browser.eval(STATUS) or None, START_SECONDS, 0.1)
        check(status == "forest-fire: cannot start: this browser does not run WebAssembly",
              f"with WebAssembly off the page says {status!r}")
        print(f"ok: with WebAssembly off the page says {status!r}")
        accessibility(browser, "with the start-up failure line")
    finally:
        browser.close()
    shutil.rmtree(profile, ignore_errors=True)
    browser = Puppeteer(engine, page, profile)
    try:
        browser.reload(NO_CANVAS)
        status = poll("the start-up failure line with no 2D canvas",
                      lambda: browser.eval(STATUS) or None, START_SECONDS, 0.1)
        check(status == "forest-fire: cannot open the 800 x 600 window: this browser gives the "
              "page no 2D canvas to draw in", f"with no 2D canvas the page says {status!r}")
        print(f"ok: with no 2D canvas the page says {status!r}")
    finally:
        browser.close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(page):
    """The page's folder served on a free port of 127.0.0.1 until the test ends; its URL."""
    handler = functools.partial(QuietHandler, directory=str(page.parent))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return f"http://127.0.0.1:{server.server_port}/{page.name}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("engine", choices=("chromium", "firefox", "webkit"))
    parser.add_argument("page")
    parser.add_argument("artifacts")
    parser.add_argument("--over-http", action="store_true")
    parser.add_argument("--startup-failure", action="store_true")
    args = parser.parse_args()
    path = Path(args.page).resolve()
    page = serve(path) if args.over_http else path.as_uri()
    print(f"the page: {page}")
    profile = tempfile.mkdtemp(prefix=f"forest-fire-{args.engine}-")

    def checks(desktop):
        browser = None
        try:
            if args.startup_failure:
                startup_failure(args.engine, page, profile)
                return
            browser = (WebKit(desktop, page) if args.engine == "webkit"
                       else Puppeteer(args.engine, page, profile))
            session(browser, args.artifacts)
        finally:
            if browser:
                browser.close()
            shutil.rmtree(profile, ignore_errors=True)

    return run_on_desktop(args.artifacts, checks)


if __name__ == "__main__":
    sys.exit(main())
