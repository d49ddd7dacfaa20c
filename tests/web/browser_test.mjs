// The browser test of the web build: serves build-web/ on 127.0.0.1, opens
// it in headless Chromium with ?autoplay on the fast content (every sync
// passes in under 20 s), and checks that the show starts, draws frames,
// logs no errors, shows the picture tozzimar-render draws for the same scene
// (a still scene, held on the canvas, to >= 30 dB), passes its syncs in order
// and ends by itself; served cross-origin isolated, so with threads; then
// the OpenGL device on WebGL2 (?device=gl): the same scene's picture to
// >= 30 dB, and when WebGL2 is lost, one line and the software device from
// then on; then, without threads, the start screen and Escape, and a line
// for missing content.
// Usage: node browser_test.mjs BUILD_WEB_DIR RENDER_TOOL OUT_DIR
// (CHROMIUM: the browser, else chromium on PATH).
import { spawnSync } from 'node:child_process';
import { createReadStream, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync,
         writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { PNG } from 'pngjs';

const [webDir, renderTool, outDir] = process.argv.slice(2).map((p) => resolve(p));
if (!webDir || !renderTool || !outDir) {
  console.error('usage: node browser_test.mjs BUILD_WEB_DIR RENDER_TOOL OUT_DIR');
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });

const kTypes = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const server = createServer((request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
  let file = join(webDir, path);
  if (file.endsWith('/')) file = join(file, 'index.html');
  if (!file.startsWith(webDir) || !existsSync(file) || !statSync(file).isFile()) {
    response.writeHead(404).end();
    return;
  }
  // Cross-origin isolated, so that the page may load the build with threads.
  response.writeHead(200, {
    'Content-Type': kTypes[extname(file)] || 'application/octet-stream',
    'Cross-Origin-Opener-Policy': 'same-origin',
    'Cross-Origin-Embedder-Policy': 'require-corp',
  });
  createReadStream(file).pipe(response);
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const base = `http://127.0.0.1:${server.address().port}/`;

let passed = 0, failed = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}`);
  ok ? ++passed : ++failed;
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      if (existsSync(join(dir, name))) return join(dir, name);
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM)');
}

const browser = await chromium.launch({
  executablePath: findChromium(),
  args: ['--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
         '--autoplay-policy=no-user-gesture-required', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--disable-quic', '--no-first-run'],
});
try {
  const page = await browser.newPage({ viewport: { width: 640, height: 480 } });
  const errors = [], lines = [];
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
    if (m.type() === 'log') lines.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));

  await page.goto(base + '?autoplay&size=640x480&content=content-fast&verbose');
  await page.waitForFunction(() => window.tozzimarState !== 'loading' &&
                                    window.tozzimarState !== 'ready', null, { timeout: 60000 });
  const state = await page.evaluate(() => window.tozzimarState);
  check(state === 'running', `?autoplay starts the show (state ${state})`);
  const isolated = await page.evaluate(() => self.crossOriginIsolated);
  check(isolated, 'the page is cross-origin isolated: the build with threads runs');
  await page.waitForFunction(() => window.Module._tozzimarFrames() >= 30, null, { timeout: 30000 });
  const first = await page.evaluate(() => window.Module._tozzimarFrames());
  check(first >= 30, `frames are drawn (${first})`);
  // The live program's start for 640 x 480: a thread per 200,000 pixels, no
  // more than all but one of the cores (up to the pool of eight workers).
  const cores = await page.evaluate(() => navigator.hardwareConcurrency);
  const threads = Math.min(2, Math.max(1, Math.min(cores, 9) - 1));
  const started = lines.find((l) => l.startsWith('tozzimar: software device, '));
  check(started === `tozzimar: software device, 640x480, ${threads} threads`,
        `the frame policy chooses the threads (${started}, ${cores} cores)`);

  // The counter as the frames see it, with the music's position, until the
  // still scene 57.
  const changes = await page.evaluate(async () => {
    const seen = [];
    let last = -1;
    while (window.tozzimarState === 'running') {
      const c = window.Module._tozzimarFrameCounter();
      if (c !== last) {
        seen.push([c, window.Module._tozzimarMusicFrames() / 44100]);
        last = c;
      }
      if (c === 57) break;
      await new Promise((r) => requestAnimationFrame(r));
    }
    return seen;
  });
  const counters = changes.map((c) => c[0]);
  const rising = counters.every((c, i) => i === 0 || c > counters[i - 1]);
  check(rising && counters.at(-1) === 57,
        `the syncs raise the counter in order to scene 57 (${counters.length} values seen)`);

  // Held on a frame of scene 57 (a still picture and caption): equal to the
  // reference frame of that scene.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.evaluate(() => window.Module._tozzimarHold(1));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const held = await page.evaluate(() => [window.Module._tozzimarFrameCounter(),
                                          window.Module._tozzimarFrameTime()]);
  const shot = join(outDir, 'browser-scene-57.png');
  await page.locator('#canvas').screenshot({ path: shot });
  const reference = join(outDir, 'reference');
  mkdirSync(reference, { recursive: true });
  const rendered = spawnSync(renderTool, ['--content', join(webDir, 'content-fast'), '--scene', '57',
                                          '--size', '640x480', '--out', reference],
                             { encoding: 'utf8' });
  check(rendered.status === 0, `tozzimar-render draws scene 57${rendered.status ? ': ' + rendered.stderr : ''}`);
  // The music's position when the page first drew scene 57 against the time
  // of the reference's first frame of it: no further apart than one audio
  // period, one reference frame and one of the page's frames (at the pace
  // headless Chromium keeps here, well under 0.25 s).
  const start = /scene-57-start\.png \(frame \d+, ([\d.]+) s/.exec(rendered.stderr || '');
  const seen57 = changes.find((c) => c[0] === 57);
  if (start && seen57) {
    const apart = seen57[1] - Number(start[1]);
    check(Math.abs(apart) <= 0.25,
          `scene 57 begins at the music's sync (${seen57[1].toFixed(3)} s, reference ${start[1]} s)`);
  } else {
    check(false, 'the time of scene 57 is known on both sides');
  }
  if (held[0] === 57 && rendered.status === 0) {
    const db = psnr(readFileSync(shot), readFileSync(join(reference, 'scene-57-1s.png')));
    check(db >= 30, `the held frame of scene 57 (at ${held[1].toFixed(2)} s) equals the reference: ${db.toFixed(1)} dB`);
  } else {
    check(false, `the frame held is of scene 57 (${held[0]})`);
  }
  await page.evaluate(() => window.Module._tozzimarHold(0));

  await page.waitForFunction(() => window.tozzimarState === 'ended', null, { timeout: 60000 });
  check(true, 'the show ends by itself after the last sync');
  check(errors.length === 0, `no errors in the console${errors.length ? ': ' + errors.join(' | ') : ''}`);
  check(lines.some((l) => /^tozzimar: scene 57 at 640x480, \d+ threads: \d+ frames in /.test(l)),
        'with ?verbose each scene\'s figures are on the console');
  writeFileSync(join(outDir, 'changes.json'), JSON.stringify(changes));
  check(await page.locator('#message').textContent() === 'the end', 'an end screen follows');
  await page.close();

  // The OpenGL device on WebGL2 (SwiftShader here): the same still scene,
  // then WebGL2 taken away.
  const gl = await browser.newPage({ viewport: { width: 640, height: 480 } });
  const glErrors = [];
  gl.on('console', (m) => { if (m.type() === 'error') glErrors.push(m.text()); });
  gl.on('pageerror', (e) => glErrors.push(String(e)));
  await gl.goto(base + '?autoplay&size=640x480&content=content-fast&device=gl&verbose');
  await gl.waitForFunction(() => window.tozzimarState !== 'loading' && window.tozzimarState !== 'ready',
                           null, { timeout: 60000 });
  check(await gl.evaluate(() => window.tozzimarState) === 'running', 'the OpenGL device starts on WebGL2');
  // A moving scene with depth and textures (the tube in the tunnel): the
  // held frame against the reference frame nearest its time, a little into
  // the scene (the frames' clock and the music's position it changes on lie
  // an audio latency apart).
  await gl.waitForFunction(() => window.Module._tozzimarFrameCounter() >= 31 ||
                                 window.tozzimarState !== 'running', null, { timeout: 60000 });
  await gl.waitForTimeout(120);
  await gl.evaluate(() => window.Module._tozzimarHold(1));
  await gl.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const moving = await gl.evaluate(() => [window.Module._tozzimarFrameCounter(),
                                          window.Module._tozzimarFrameTime()]);
  const movingShot = join(outDir, 'browser-gl-moving.png');
  await gl.locator('#canvas').screenshot({ path: movingShot });
  await gl.evaluate(() => window.Module._tozzimarHold(0));
  const near = nearestFrame(moving[1]);
  const movingReference = join(outDir, 'reference-moving');
  rmSync(movingReference, { recursive: true, force: true });
  mkdirSync(movingReference, { recursive: true });
  const movingRendered = spawnSync(renderTool, [
    '--content', join(webDir, 'content-fast'), '--fps', String(near.fps),
    '--from', String((near.frame - 0.5) / near.fps), '--to', String((near.frame + 0.5) / near.fps),
    '--size', '640x480', '--out', movingReference], { encoding: 'utf8' });
  const movingFiles = movingRendered.status === 0 ? readdirSync(movingReference) : [];
  const movingDb = Math.max(0, ...movingFiles.map((f) => psnr(readFileSync(movingShot),
                                                              readFileSync(join(movingReference, f)))));
  check(moving[0] === 31 && movingDb >= 30,
        `the OpenGL device's held frame of the moving scene ${moving[0]} (at ${moving[1].toFixed(3)} s) ` +
        `equals the reference at ${(near.frame / near.fps).toFixed(4)} s: ${movingDb.toFixed(1)} dB`);
  await gl.waitForFunction(() => window.Module._tozzimarFrameCounter() >= 57 ||
                                 window.tozzimarState !== 'running', null, { timeout: 60000 });
  await gl.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await gl.evaluate(() => window.Module._tozzimarHold(1));
  await gl.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const glHeld = await gl.evaluate(() => [window.Module._tozzimarFrameCounter(),
                                          window.Module._tozzimarFrameTime()]);
  const glShot = join(outDir, 'browser-gl-scene-57.png');
  await gl.locator('#canvas').screenshot({ path: glShot });
  if (glHeld[0] === 57 && rendered.status === 0) {
    const db = psnr(readFileSync(glShot), readFileSync(join(reference, 'scene-57-1s.png')));
    check(db >= 30, `the OpenGL device's held frame of scene 57 (at ${glHeld[1].toFixed(2)} s) equals the reference: ${db.toFixed(1)} dB`);
  } else {
    check(false, `the OpenGL device's frame held is of scene 57 (${glHeld[0]})`);
  }
  await gl.evaluate(() => window.Module._tozzimarHold(0));
  const before = await gl.evaluate(() => {
    document.getElementById('canvas').getContext('webgl2').getExtension('WEBGL_lose_context').loseContext();
    return window.Module._tozzimarFrames();
  });
  await gl.waitForFunction((n) => window.Module._tozzimarFrames() >= n + 10 ||
                                  window.tozzimarState !== 'running', before, { timeout: 30000 });
  const notice = await gl.locator('#notice').textContent();
  check(notice === 'WebGL2 was lost: drawing with the software device' &&
        await gl.evaluate((n) => window.Module._tozzimarFrames() >= n + 10, before),
        `WebGL2 lost: one line, and frames go on with the software device (${notice})`);
  const after = join(outDir, 'browser-gl-lost.png');
  await gl.locator('#canvas').screenshot({ path: after });
  check(meanLevel(readFileSync(after)) > 8, 'the software device\'s frames show on the fresh canvas');
  check(glErrors.length === 0, `no errors in the console with the OpenGL device${glErrors.length ? ': ' + glErrors.join(' | ') : ''}`);
  await gl.close();

  // Without ?autoplay: the start screen, a click starts the show; Escape
  // ends it.
  const manual = await browser.newPage({ viewport: { width: 640, height: 480 } });
  await manual.goto(base + '?size=640x480&content=content-fast&threads=1');
  await manual.waitForFunction(() => window.tozzimarState === 'ready', null, { timeout: 60000 });
  check(await manual.locator('#message').textContent() === 'click to start', 'a start screen waits for a click');
  await manual.locator('#screen').click();
  await manual.waitForFunction(() => window.Module._tozzimarFrames() >= 5, null, { timeout: 30000 });
  await manual.keyboard.press('Escape');
  await manual.waitForFunction(() => window.tozzimarState === 'ended', null, { timeout: 10000 });
  check(await manual.evaluate(() => window.Module._tozzimarFrameCounter()) < 61,
        'Escape ends the show early (the build without threads)');
  await manual.close();

  // Content that is not there: one line naming the file.
  const missing = await browser.newPage();
  await missing.goto(base + '?autoplay&content=no-such-folder');
  await missing.waitForFunction(() => window.tozzimarState === 'failed', null, { timeout: 30000 });
  const line = await missing.locator('#failure').textContent();
  check(/^content file \S+ cannot be loaded: 404/.test(line), `missing content is named (${line})`);
  await missing.close();
} catch (e) {
  check(false, String(e.message || e).split('\n')[0]);
} finally {
  await browser.close();
  server.close();
}

// The frame rate of tozzimar-render (120 to 240 a second) one of whose
// frames lies nearest `seconds`, and that frame.
function nearestFrame(seconds) {
  let best = { fps: 240, frame: Math.round(seconds * 240), error: Infinity };
  for (let fps = 120; fps <= 240; ++fps) {
    const frame = Math.round(seconds * fps);
    const error = Math.abs(frame / fps - seconds);
    if (error < best.error) best = { fps, frame, error };
  }
  return best;
}

// The mean of a PNG's colour channels, 0 to 255: a black frame is near 0.
function meanLevel(bytes) {
  const a = PNG.sync.read(bytes);
  let sum = 0;
  for (let i = 0; i < a.data.length; i += 4) sum += a.data[i] + a.data[i + 1] + a.data[i + 2];
  return sum / (a.data.length / 4 * 3);
}

function psnr(aBytes, bBytes) {
  const a = PNG.sync.read(aBytes), b = PNG.sync.read(bBytes);
  if (a.width !== b.width || a.height !== b.height) return 0;
  let sum = 0, n = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    for (let k = 0; k < 3; ++k) { const d = a.data[i + k] - b.data[i + k]; sum += d * d; ++n; }
  }
  return sum === 0 ? Infinity : 10 * Math.log10(255 * 255 / (sum / n));
}

console.log(`web: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
