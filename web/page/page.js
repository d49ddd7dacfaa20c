// The page around the presentation: checks what the browser has, fetches the
// content into the program's file system, shows the start screen (browsers
// start sound only after a gesture; ?autoplay skips it), sizes the canvas to
// the page's 4:3 area at the device's pixel ratio, goes full screen on a
// click or F, ends the show on Escape, and shows one line for each failure.
// Query: ?autoplay, ?device=gl|software|auto (auto, the default: WebGL2
// where the browser has it on a GPU, else the software device), ?msaa=N
// (the OpenGL device's samples per pixel), ?size=WxH (the frame's pixels;
// else the frame policy
// steps it), ?content=FOLDER, ?threads=N (the rasterizer's threads, where
// the page may have threads; else the frame policy chooses them), ?verbose
// (the live program's --verbose lines on the console).
'use strict';

const kContent = [
  'qvx-zolf.xm',
  'lay1.bmp', 'lay2.bmp', 'lay3.bmp', 'lay4.bmp', 'grid32a.bmp', 'grid32b.bmp', 'vorpel.bmp',
  'vorpel2.bmp', 'cubo01.bmp', '01.bmp', '02.bmp', 'scritta01.bmp', 'scritta02.bmp',
  'scritta03.bmp', 'scritta04.bmp', 'scritta05.bmp', 'scritta06.bmp', 'scritta07.bmp',
  'morvik.bmp', 'tusco.bmp', 'pq.bmp', 'lenter.bmp', 'fabrot.bmp', 'sulo.bmp', 'sfondo01.bmp',
  'sfondo02.bmp', 'sfondo03.bmp', 'sfondo04.bmp', 'sfondo05.bmp', 'sfondo06.bmp',
];

const query = new URLSearchParams(location.search);
let canvas = document.getElementById('canvas');
const screen = document.getElementById('screen');
const message = document.getElementById('message');
const failure = document.getElementById('failure');
// What the browser test reads: 'loading', 'ready', 'running', 'ended', 'failed'.
window.tozzimarState = 'loading';
window.tozzimarLoadStart = performance.now();

function failed(line) {
  window.tozzimarState = 'failed';
  console.error('tozzimar: ' + line);
  screen.classList.remove('hidden');
  message.textContent = '';
  failure.textContent = line;
}
window.tozzimarFailed = failed;
// One line over the show (WebGL2 lost, the software device from then on).
window.tozzimarNotice = (line) => {
  console.warn('tozzimar: ' + line);
  document.getElementById('notice').textContent = line;
};
// A canvas that had WebGL gives no 2D context: a fresh one in its place.
window.tozzimarFreshCanvas = () => {
  const fresh = canvas.cloneNode(false);
  canvas.replaceWith(fresh);
  canvas = fresh;
  canvas.addEventListener('click', canvasClicked);
  window.Module.canvas = canvas;
  layout();
};
window.tozzimarEnded = () => {
  window.tozzimarState = 'ended';
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  screen.classList.remove('hidden');
  message.textContent = 'the end';
};

// The largest 4:3 area of the page, centred; the frame's pixels are that area
// at the device's pixel ratio (even numbers), unless ?size says otherwise.
function layout() {
  const w = window.innerWidth, h = window.innerHeight;
  const cssW = Math.min(w, h * 4 / 3), cssH = cssW * 3 / 4;
  Object.assign(canvas.style, {
    width: cssW + 'px', height: cssH + 'px',
    left: (w - cssW) / 2 + 'px', top: (h - cssH) / 2 + 'px',
  });
  return [cssW, cssH];
}
function frameSize() {
  const asked = /^(\d+)x(\d+)$/.exec(query.get('size') || '');
  if (asked) return [Number(asked[1]), Number(asked[2]), 'fixed'];
  const [cssW, cssH] = layout();
  const ratio = window.devicePixelRatio || 1;
  const even = (v) => Math.max(16, 2 * Math.round(v * ratio / 2));
  return [even(cssW), even(cssH), 'page'];
}
window.addEventListener('resize', layout);

// A module that uses one SIMD instruction: validates only where the browser
// has WebAssembly SIMD.
const kSimdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
  10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);

async function fetchContent(folder) {
  return Promise.all(kContent.map(async (name) => {
    let response;
    try {
      response = await fetch(folder + '/' + name);
    } catch (e) {
      throw new Error('content file ' + name + ' cannot be loaded: ' + e.message);
    }
    if (!response.ok) {
      throw new Error('content file ' + name + ' cannot be loaded: ' + response.status + ' ' +
                      response.statusText);
    }
    return [name, new Uint8Array(await response.arrayBuffer())];
  }));
}

// The build with threads where the page is cross-origin isolated (served
// with the COOP and COEP headers) and has more than one core, unless
// ?threads=1; else the one without.
const kCores = navigator.hardwareConcurrency || 1;
const kThreads = Math.max(0, Math.floor(Number(query.get('threads')) || 0));
const kProgram = self.crossOriginIsolated && kCores > 1 && kThreads !== 1 ? 'tozzimar-mt.js' : 'tozzimar.js';

function loadProgram() {
  return new Promise((resolve, reject) => {
    window.Module = {
      canvas,
      print: (text) => console.log(text),
      printErr: (text) => console.warn(text),
      onRuntimeInitialized: () => resolve(window.Module),
      onAbort: (what) => failed('the program stopped: ' + what),
    };
    const script = document.createElement('script');
    script.src = kProgram;
    script.onerror = () => reject(new Error(kProgram + ' cannot be loaded'));
    document.body.appendChild(script);
  });
}

function start(module) {
  screen.classList.add('hidden');
  window.tozzimarState = 'running';
  const [w, h, how] = frameSize();
  canvas.width = w;
  canvas.height = h;
  layout();
  module.callMain([query.get('device') || 'auto', String(w), String(h), how, String(kCores),
                   String(kThreads), query.has('verbose') ? 'verbose' : '', query.get('msaa') || '']);
  if (window.tozzimarState === 'running') {
    window.tozzimarStartTime = performance.now();
    canvas.focus();
  }
}

function fullScreen() {
  if (!document.fullscreenElement) document.documentElement.requestFullscreen().catch(() => {});
}

document.addEventListener('keydown', (event) => {
  if (window.tozzimarState !== 'running') return;
  if (event.key === 'Escape') {
    window.Module._tozzimarEnd();
  } else if (event.key === 'f' || event.key === 'F') {
    fullScreen();
  }
}, true);
function canvasClicked() {
  if (window.tozzimarState === 'running') fullScreen();
}
canvas.addEventListener('click', canvasClicked);

async function main() {
  layout();
  if (typeof WebAssembly !== 'object') return failed('this browser has no WebAssembly');
  if (!WebAssembly.validate(kSimdProbe)) return failed('this browser has no WebAssembly SIMD');
  let module, files;
  try {
    [module, files] = await Promise.all([loadProgram(), fetchContent(query.get('content') || 'content')]);
  } catch (e) {
    return failed(e.message);
  }
  for (const [name, data] of files) module.FS.writeFile('/' + name, data);
  window.tozzimarState = 'ready';
  if (query.has('autoplay')) return start(module);
  message.textContent = 'click to start';
  screen.addEventListener('click', () => {
    if (window.tozzimarState !== 'ready') return;
    start(module);
    fullScreen();
  }, { once: true });
}
main();
