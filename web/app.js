// The preview page: controls, view, histograms, status. All pixel work is
// the worker's (worker.js); this thread only shows what it sends.
import { InkNames, Inks, commandLine, defaults, fromFragment, outputName, toFragment } from './settings.js';

const $ = (id) => document.getElementById(id);
const status = $('status');
const canvas = $('canvas');

let settings = fromFragment(location.hash);
let image = null; // {name, width, height, bits, format, beforeHistograms}
let afterHistograms = null;

// The worker, one request at a time; each promise settles with its answer.
// It draws the view itself, on the canvas handed over below.
const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
let nextId = 1;
const waiting = new Map();
worker.onmessage = ({ data }) => {
  const settle = waiting.get(data.id);
  waiting.delete(data.id);
  settle?.(data);
};
worker.onerror = (event) => {
  showStatus(`Error: the page's worker failed (${event.message ?? 'no reason given'})`);
};
function ask(request, transfer = []) {
  const id = nextId++;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    worker.postMessage({ id, ...request }, transfer);
  });
}

const offscreen = canvas.transferControlToOffscreen();
ask({ type: 'canvas', canvas: offscreen }, [offscreen]);

function showStatus(text) {
  status.textContent = text;
}

// Sliders, built from the inks.
const sliders = [];
for (const [i, ink] of Inks.entries()) {
  for (const [j, end] of ['black', 'white'].entries()) {
    const index = 2 * i + j;
    const id = `${ink}-${end}`;
    const row = document.createElement('div');
    row.className = 'slider';
    const label = document.createElement('label');
    label.htmlFor = id;
    label.textContent = `${InkNames[ink]} ${end}`;
    const input = document.createElement('input');
    Object.assign(input, { type: 'range', id, min: 0, max: 255, step: 1 });
    // The number beside the slider; the slider itself tells assistive
    // technology its value.
    const output = document.createElement('span');
    output.className = 'value';
    output.setAttribute('aria-hidden', 'true');
    input.addEventListener('input', () => {
      settings.levels[index] = Number(input.value);
      output.textContent = input.value;
      changed();
    });
    row.append(label, input, output);
    $('sliders').append(row);
    sliders.push({ input, output, index });
  }
}

function showSettings() {
  $('mode').value = settings.mode;
  for (const { input, output, index } of sliders) {
    input.value = settings.levels[index];
    output.textContent = String(settings.levels[index]);
  }
  updateCommand();
}

function updateCommand() {
  $('command').value = commandLine(image?.name ?? 'input.png', settings);
  history.replaceState(null, '', toFragment(settings));
}

$('mode').addEventListener('change', () => {
  settings.mode = $('mode').value;
  changed();
});
$('reset').addEventListener('click', () => {
  settings = defaults();
  showSettings();
  changed();
});

// Rendering: at most one render in the worker; the latest image and
// settings win. Each change of settings and each opened image counts a
// version; the view, the histograms and the download reflect the versions
// of the last render shown. While a file is being opened, no render ends a
// change: the open does, with a render of the new image or an error.
let rendering = false;
let opening = 0; // opens the worker has not answered yet
let changedAt = 0;
const current = { settings: 0, image: 0 };
let shown = { settings: -1, image: -1 };
const isCurrent = (v) => v.settings === current.settings && v.image === current.image;

function changed() {
  updateCommand();
  ++current.settings;
  if (!image) return;
  changedAt = performance.now();
  $('download').disabled = true;
  if (opening) return; // the open renders with these settings when it ends
  showStatus('Rendering…');
  if (!rendering) renderLatest();
}

async function renderLatest() {
  rendering = true;
  $('download').disabled = true;
  try {
    for (;;) {
      const asked = { ...current };
      const answer = await ask({ type: 'render', settings: structuredClone(settings) });
      if (answer.type === 'error') {
        showStatus(`Error: ${answer.message}`);
        return;
      }
      if (opening) return; // the open ends this change
      if (!isCurrent(asked)) continue; // moved on while it rendered
      afterHistograms = answer.histograms;
      shown = asked;
      drawHistograms();
      const ms = Math.round(performance.now() - changedAt);
      $('download').disabled = false;
      showStatus(`Done: ${image.width}×${image.height}, ${image.bits}-bit ${image.format}, ${ms} ms`);
      return;
    }
  } finally {
    rendering = false;
  }
}

// Histograms: bins of 4 x 256 counts, cyan, magenta, yellow, key.
const inkColours = { cyan: '#00a0d0', magenta: '#d0008a', yellow: '#d8b800', key: '#444' };
const histogramCanvases = Inks.map((ink) => {
  const figure = document.createElement('figure');
  const c = document.createElement('canvas');
  c.width = 256;
  c.height = 80;
  c.setAttribute('role', 'img');
  c.setAttribute('aria-label', `${InkNames[ink]} histogram`);
  const caption = document.createElement('figcaption');
  caption.textContent = InkNames[ink];
  figure.append(c, caption);
  $('histograms').append(figure);
  return c;
});

function drawHistograms() {
  Inks.forEach((ink, i) => {
    const c = histogramCanvases[i];
    const context = c.getContext('2d');
    context.clearRect(0, 0, c.width, c.height);
    const before = image.beforeHistograms.subarray(256 * i, 256 * (i + 1));
    const now = afterHistograms.subarray(256 * i, 256 * (i + 1));
    // Square roots, so that small counts stay visible beside a spike.
    const top = Math.sqrt(Math.max(1, ...before, ...now));
    const height = (count) => (Math.sqrt(count) / top) * c.height;
    context.fillStyle = inkColours[ink];
    for (let x = 0; x < 256; ++x) context.fillRect(x, c.height - height(now[x]), 1, height(now[x]));
    context.strokeStyle = '#888';
    context.beginPath();
    for (let x = 0; x < 256; ++x) context.lineTo(x + 0.5, c.height - height(before[x]));
    context.stroke();
  });
}

// Zoom: 1:1, or the whole image in the window (larger or smaller).
function fitting() {
  return document.querySelector('input[name=zoom]:checked').value === 'fit';
}
function layout() {
  if (!image) return;
  let scale = 1;
  if (fitting()) {
    const room = $('stage').parentElement.clientWidth;
    const tall = Math.max(200, window.innerHeight * 0.75);
    scale = Math.min(room / image.width, tall / image.height);
  }
  canvas.style.width = `${Math.max(1, Math.floor(image.width * scale))}px`;
  canvas.style.height = `${Math.max(1, Math.floor(image.height * scale))}px`;
  canvas.classList.toggle('enlarged', scale > 1);
}
$('original').addEventListener('change', () => ask({ type: 'show', original: $('original').checked }));
for (const radio of document.querySelectorAll('input[name=zoom]')) radio.addEventListener('change', layout);
window.addEventListener('resize', layout);

// Opening a file; a failure leaves the open image as it was.
async function openFile(file) {
  if (!file) return;
  ++opening;
  changedAt = performance.now();
  showStatus(`Loading ${file.name}…`);
  $('download').disabled = true;
  let answer;
  try {
    const bytes = await file.arrayBuffer();
    answer = await ask({ type: 'open', name: file.name, bytes }, [bytes]);
  } catch (error) {
    answer = { type: 'error', message: `${file.name} could not be read (${error.message})` };
  } finally {
    --opening;
  }
  if (answer.type === 'opened') {
    // The worker holds this image now, whatever comes after.
    image = { ...answer, name: file.name };
    ++current.image;
    layout();
    updateCommand();
  }
  if (opening) return; // a later open ends the change
  if (answer.type === 'error') {
    showStatus(`Error: ${answer.message}`);
    // The open image stays; it is shown as its versions say.
    if (image && !rendering) {
      if (isCurrent(shown)) $('download').disabled = false;
      else renderLatest(); // settings moved during the open
    }
    return;
  }
  showStatus('Rendering…');
  if (!rendering) renderLatest();
}

$('image').addEventListener('change', () => openFile($('image').files[0]));
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', (event) => {
  event.preventDefault();
  openFile(event.dataTransfer?.files?.[0]);
});

$('download').addEventListener('click', async () => {
  if (!image) return;
  const answer = await ask({ type: 'png' });
  if (answer.type === 'error') {
    showStatus(`Error: ${answer.message}`);
    return;
  }
  const link = document.createElement('a');
  link.href = URL.createObjectURL(answer.blob);
  link.download = outputName(image.name);
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
});

$('copy').addEventListener('click', async () => {
  try {
    await navigator.clipboard.writeText($('command').value);
    showStatus('Copied the command line.');
  } catch {
    $('command').select();
    showStatus('Select the command line and copy it (the browser did not allow the page to).');
  }
});

showSettings();
