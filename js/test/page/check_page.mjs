// SPDX-License-Identifier: MIT
// The page in a real browser: Debian's chromium, driven by puppeteer-core
// (pointed at it: nothing is downloaded). A container chosen gives the
// right download, a damaged one quib's words, a file packed quib-pack's
// container; a screenshot is kept.
//     node check_page.mjs SITE_DIR EXAMPLES_DIR SCREENSHOT.png
// (puppeteer-core resolved from NODE_PATH or beside this file).
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import assert from "node:assert/strict";

const [site, examples, screenshot] = process.argv.slice(2);
const require = createRequire(path.join(process.env.PUPPETEER_HOME ?? process.cwd(), "package.json"));
const puppeteer = require("puppeteer-core");

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };
const server = createServer((request, response) => {
    const name = path.join(site, decodeURIComponent(new URL(request.url, "http://x").pathname));
    try {
        const body = readFileSync(name.endsWith("/") ? path.join(name, "index.html") : name);
        response.writeHead(200, { "content-type": types[path.extname(name) || ".html"] ?? "application/octet-stream" });
        response.end(body);
    } catch {
        response.writeHead(404).end();
    }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const scratch = mkdtempSync(path.join(tmpdir(), "quib-page-"));
const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu"],
});
try {
    const container = readFileSync(path.join(examples, "sample.kd"));
    const text = readFileSync(path.join(examples, "sample.txt"));
    const files = {
        "sample.kd": container,
        "damaged.kd": container.subarray(0, container.length - 7),
        "notes.txt": text,
    };
    for (const [name, bytes] of Object.entries(files)) writeFileSync(path.join(scratch, name), bytes);

    // The files chosen on a page of the viewport's size; the rows it shows.
    const choose = async (viewport) => {
        const page = await browser.newPage();
        await page.setViewport(viewport);
        const errors = [];
        page.on("pageerror", (e) => errors.push(e.message));
        await page.goto(`http://127.0.0.1:${server.address().port}/`);
        const input = await page.$("#files");
        await input.uploadFile(...Object.keys(files).map((name) => path.join(scratch, name)));
        await page.waitForFunction(() => document.querySelectorAll("#results li[data-state]").length === 3,
                                   { timeout: 30000 });
        const rows = await page.$$eval("#results li", (items) => Promise.all(items.map(async (li) => {
            const link = li.querySelector("a.download");
            const bytes = link ? [...new Uint8Array(await (await fetch(link.href)).arrayBuffer())] : null;
            return {
                name: li.querySelector(".name").textContent,
                download: link?.getAttribute("download") ?? null,
                bytes,
                error: li.querySelector(".error")?.textContent ?? null,
            };
        })));
        assert.deepEqual(errors, []);
        return { page, byName: Object.fromEntries(rows.map((row) => [row.name, row])) };
    };

    const { page, byName } = await choose({ width: 900, height: 620 });
    assert.equal(byName["sample.kd"].download, "sample.kd.bin");
    assert.deepEqual(Buffer.from(byName["sample.kd"].bytes), text);
    assert.equal(byName["damaged.kd"].download, null);
    assert.equal(byName["damaged.kd"].error, "Can't read file: damaged.kd");
    assert.equal(byName["notes.txt"].download, "notes.txt.kd");
    // sample.kd is what quib-pack made of sample.txt.
    assert.deepEqual(Buffer.from(byName["notes.txt"].bytes), container);
    await page.screenshot({ path: screenshot });

    // On a phone: the same, nothing wider than the screen.
    const phone = await choose({ width: 390, height: 780, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
    const overflow = await phone.page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than a phone's screen`);
    const phoneShot = screenshot.replace(/\.png$/, "-phone.png");
    await phone.page.screenshot({ path: phoneShot });
    console.log(`the page works; screenshots: ${screenshot}, ${phoneShot}`);
} finally {
    await browser.close();
    server.close();
    rmSync(scratch, { recursive: true, force: true });
}
