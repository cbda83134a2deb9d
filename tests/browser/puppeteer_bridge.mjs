// Debian's Chromium or Firefox, headless, driven with puppeteer-core for the browser tests:
// opens the page, then answers one JSON request per line of stdin with one JSON line on
// stdout. The test itself, and its judgement, are the Python side's.
//
// Usage: node puppeteer_bridge.mjs chromium|firefox PAGE_URL PROFILE_DIR [no-wasm]
// Requests: {"eval": "JS expression"} (its value, awaited), {"down": key}, {"up": key},
// {"press": key} (down and up at once), {"click": "CSS selector"}, {"viewport": [w, h]},
// {"reload": "JS run before the page's own"}, {"inject": "package/file.js"} (a script of the
// installed npm packages, run in the page), {"accessible": "CSS selector"} (the element's
// role and name in the browser's accessibility tree, Chromium only), {"log": true} (the console errors and warnings,
// uncaught errors and requests seen so far), {"close": true}.
import {readFile} from 'node:fs/promises';
import {createRequire} from 'node:module';
import readline from 'node:readline';

import puppeteer from 'puppeteer-core';

const [engine, url, profile, switched] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const noWasm = switched === 'no-wasm';

const browser = await puppeteer.launch(engine === 'firefox' ? {
    browser: 'firefox',
    executablePath: '/usr/bin/firefox-esr',
    headless: true,
    userDataDir: profile,
    extraPrefsFirefox: noWasm ? {'javascript.options.wasm': false} : {},
} : {
    browser: 'chrome',
    executablePath: '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    // No connection of the browser's own: this machine's network would refuse them anyway.
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--disable-quic',
           // V8 without its compilers has no WebAssembly, as in a locked-down browser.
           ...(noWasm ? ['--js-flags=--jitless'] : [])],
});

const page = (await browser.pages())[0] ?? await browser.newPage();
const log = {messages: [], errors: [], requests: []};
page.on('console', (message) => {
    if (['error', 'warn', 'warning', 'assert'].includes(message.type()))
        log.messages.push(`${message.type()}: ${message.text()}`);
});
page.on('pageerror', (error) => log.errors.push(String(error)));
page.on('request', (request) => log.requests.push(request.url()));
await page.setViewport({width: 1000, height: 800});
await page.goto(url, {waitUntil: 'load'});

// Over WebDriver BiDi, puppeteer's "Enter" is WebDriver's Enter key, the keypad's (its code is
// NumpadEnter); WebDriver's Return key is the main Enter key that a person presses.
const key = (name) => engine === 'firefox' && name === 'Enter' ? '\uE006' : name;

async function answer(request) {
    if ('eval' in request)
        return await page.evaluate(request.eval);
    if ('down' in request)
        return await page.keyboard.down(key(request.down));
    if ('up' in request)
        return await page.keyboard.up(key(request.up));
    if ('press' in request)
        return await page.keyboard.press(key(request.press));
    if ('click' in request)
        return await page.click(request.click);
    if ('viewport' in request)
        return await page.setViewport({width: request.viewport[0], height: request.viewport[1]});
    // From the test's side, straight into the page: the page itself fetches nothing.
    if ('inject' in request)
        return await page.evaluate(
            await readFile(require.resolve(request.inject), 'utf8') + '\n;undefined');
    if ('accessible' in request) {
        const node = await page.accessibility.snapshot(
            {root: await page.$(request.accessible), interestingOnly: false});
        return node && {role: node.role, name: node.name};
    }
    if ('reload' in request) {
        await page.evaluateOnNewDocument(request.reload);
        return await page.reload({waitUntil: 'load'});
    }
    if ('log' in request)
        return log;
    throw new Error(`unknown request ${JSON.stringify(request)}`);
}

for await (const line of readline.createInterface({input: process.stdin})) {
    const request = JSON.parse(line);
    if (request.close)
        break;
    try {
        const value = await answer(request);
        process.stdout.write(JSON.stringify({value: value ?? null}) + '\n');
    } catch (error) {
        process.stdout.write(JSON.stringify({error: String(error)}) + '\n');
    }
}
await browser.close();
