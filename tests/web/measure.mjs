// Figures of the web build in headless Chromium: the download (wasm, script,
// content), the time from the page's start to its first frame, and frames a
// second over the first SECONDS of the show at each size, for the software
// device with one thread and with eight (served cross-origin isolated) and
// for the OpenGL device on WebGL2, REPEATS times.
// Usage: bash tests/web/run --measure [SECONDS] [REPEATS], which runs
// node measure.mjs BUILD_WEB_DIR SECONDS REPEATS beside the packages it
// installs (CHROMIUM: the browser, else chromium on PATH).
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const webDir = resolve(process.argv[2] || 'build-web');
const seconds = Number(process.argv[3] || 10);
const repeats = Number(process.argv[4] || 3);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const server = createServer((request, response) => {
  let file = join(webDir, new URL(request.url, 'http://x').pathname);
  if (file.endsWith('/')) file = join(file, 'index.html');
  if (!file.startsWith(webDir) || !existsSync(file) || !statSync(file).isFile()) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, {
    'Content-Type': types[extname(file)] || 'application/octet-stream',
    'Cross-Origin-Opener-Policy': 'same-origin',
    'Cross-Origin-Embedder-Policy': 'require-corp',
  });
  response.end(readFileSync(file));
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const base = `http://127.0.0.1:${server.address().port}/`;

const size = (f) => statSync(join(webDir, f)).size;
const content = readdirSync(join(webDir, 'content')).reduce((s, f) => s + size(join('content', f)), 0);
console.log(`download: tozzimar.wasm ${size('tozzimar.wasm')} B, tozzimar.js ${size('tozzimar.js')} B ` +
            `(with threads: tozzimar-mt.wasm ${size('tozzimar-mt.wasm')} B, tozzimar-mt.js ${size('tozzimar-mt.js')} B), ` +
            `page ${size('index.html') + size('page.js')} B, content ${content} B`);

const executablePath = process.env.CHROMIUM ||
  (process.env.PATH || '').split(':').map((d) => join(d, 'chromium')).find((p) => existsSync(p));
const browser = await chromium.launch({
  executablePath,
  args: ['--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
         '--autoplay-policy=no-user-gesture-required', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--disable-quic', '--no-first-run'],
});
for (const [w, h] of [[640, 480], [1440, 1080]]) {
  for (const [device, threads] of [['software', 1], ['software', 8], ['gl', 0]]) for (let run = 0; run < repeats; ++run) {
    const page = await browser.newPage({ viewport: { width: w, height: h } });
    await page.goto(`${base}?autoplay&size=${w}x${h}&threads=${threads}&device=${device}`);
    const figures = await page.evaluate(async (seconds) => {
      while (window.tozzimarState !== 'running' || window.Module._tozzimarFrames() < 1) {
        await new Promise((r) => setTimeout(r, 1));
      }
      const firstFrame = performance.now();
      await new Promise((r) => setTimeout(r, seconds * 1000));
      const frames = window.Module._tozzimarFrames();
      return { firstFrame, fps: (frames - 1) / ((performance.now() - firstFrame) / 1000),
               work: window.Module._tozzimarWorkMilliseconds() / frames };
    }, seconds);
    const what = device === 'gl' ? 'OpenGL device (WebGL2)' : `software device, ${threads} thread(s)`;
    console.log(`${what} ${w}x${h}, run ${run + 1}: first frame ${figures.firstFrame.toFixed(0)} ms ` +
                `after the page's start, ${figures.fps.toFixed(1)} frames a second over ${seconds} s, ` +
                `${figures.work.toFixed(1)} ms of work a frame (director to canvas${device === 'gl' ? ': the WebGL calls' : ''})`);
    await page.close();
  }
}
await browser.close();
server.close();
