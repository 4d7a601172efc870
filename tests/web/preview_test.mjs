// The preview page in a real browser (Debian's Chromium, headless, through
// playwright-core), driven as a user drives it: open a file, set Mode and the
// sliders, wait for the status line, download the PNG, read the command line.
// Every download is compared, sample for sample, with what pelvor-render
// writes when run with the page's own command line.
//
//   cd tests/web && PELVOR_BUILD=/path/to/build node --test preview_test.mjs
//
// PELVOR_BUILD: the build folder (its web/ is served, its bin/pelvor-render
// runs); PELVOR_WEB_ARTIFACTS: where the page's screenshot is kept (default:
// web-artifacts in the build folder).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { readPng } from './png_read.mjs';
import { randomFrom } from './random.mjs';
import { crc32, writePng } from './png_write.mjs';

const build = process.env.PELVOR_BUILD || fileURLToPath(new URL('../../build', import.meta.url));
// The page and the renderer: the build's, or (for the installed package)
// the folders named.
const webFolder = process.env.PELVOR_WEB_DIR || join(build, 'web');
const renderer = process.env.PELVOR_RENDER || join(build, 'bin', 'pelvor-render');
const artifacts = process.env.PELVOR_WEB_ARTIFACTS || join(build, 'web-artifacts');
const serveScript = fileURLToPath(new URL('../../tools/web/serve.py', import.meta.url));
const run = promisify(execFile);

// How long the page may take for one step (open, render, download) before
// the test gives up on it; not a measure of speed.
const stepTimeout = 30_000;

// ---------------------------------------------------------------------------
// Settings: a mode and black:white per ink, as the command line spells them.

const inks = ['cyan', 'magenta', 'yellow', 'key'];
const inkLabel = { cyan: 'Cyan', magenta: 'Magenta', yellow: 'Yellow', key: 'Key' };
const modeLabel = { levels: 'Levels', threshold: 'Threshold' };

function settings(mode, levels = {}) {
  return { mode, ...Object.fromEntries(inks.map((ink) => [ink, levels[ink] ?? [0, 255]])) };
}

const sets = {
  defaults: settings('levels'),
  mixed: settings('levels', { cyan: [30, 200], magenta: [10, 240], yellow: [0, 180], key: [20, 255] }),
  'black above white': settings('levels', { cyan: [200, 40] }),
  'threshold window': settings('threshold', { cyan: [20, 200], magenta: [0, 230], yellow: [10, 255], key: [0, 200] }),
};

// ---------------------------------------------------------------------------
// Fixtures, made with the tests' own PNG writer (and ImageMagick for the JPEG
// and the TIFF).

// Samples of a given range, a quarter of them the range's edges and middle.
function samples(count, max, seed) {
  const random = randomFrom(seed);
  const edges = [0, 1, max >> 1, (max >> 1) + 1, max - 1, max];
  return Array.from({ length: count }, () =>
    random() < 0.25 ? edges[Math.floor(random() * edges.length)] : Math.floor(random() * (max + 1)),
  );
}

// width x height pixels of channels samples whose last channel (alpha) runs
// 0..255 along each row, so that every alpha occurs.
function withAlphaRamp(width, height, channels, seed) {
  const out = samples(width * height * channels, 255, seed);
  for (let p = 0; p < width * height; ++p) out[p * channels + channels - 1] = (p % width) % 256;
  return out;
}

function makeFixtures(folder) {
  const png = (name, image) => ({ name, path: save(folder, name, writePng(image)) });
  const size = (width, height) => ({ width, height });
  const palette = (count, seed) => {
    const random = randomFrom(seed);
    return Array.from({ length: count }, (_, i) =>
      i === 0 ? [0, 0, 0] : i === 1 ? [255, 255, 255] : [0, 0, 0].map(() => Math.floor(random() * 256)),
    );
  };
  const indices = (count, entries, seed) => samples(count, 255, seed).map((v) => v % entries);
  // Some names a shell needs quoted: a blank, a quote, a leading '-'.
  const fixtures = {
    rgba8: png('rgba8.png', { ...size(256, 6), bits: 8, colourType: 6, samples: withAlphaRamp(256, 6, 4, 1) }),
    rgb8: png('rgb8.png', { ...size(61, 37), bits: 8, colourType: 2, samples: samples(61 * 37 * 3, 255, 2) }),
    grey8: png('grey 8.png', {
      ...size(256, 3),
      bits: 8,
      colourType: 0,
      samples: Array.from({ length: 768 }, (_, i) => (i * 97) % 256),
    }),
    palette: png('-palette.png', {
      ...size(53, 29),
      bits: 8,
      colourType: 3,
      palette: palette(256, 3),
      samples: indices(53 * 29, 256, 4),
    }),
    // A tRNS shorter than the palette (the entries past it are opaque).
    paletteAlpha: png("palette tRNS's.png", {
      ...size(45, 21),
      bits: 8,
      colourType: 3,
      palette: palette(200, 5),
      transparency: [0, 255, ...samples(148, 255, 6)],
      samples: indices(45 * 21, 200, 7),
    }),
    greyAlpha8: png('grey-alpha8.png', {
      ...size(256, 4),
      bits: 8,
      colourType: 4,
      samples: withAlphaRamp(256, 4, 2, 8),
    }),
    rgba16: png('rgba16.png', { ...size(67, 23), bits: 16, colourType: 6, samples: samples(67 * 23 * 4, 65535, 9) }),
    rgb16: png('rgb16.png', { ...size(41, 19), bits: 16, colourType: 2, samples: samples(41 * 19 * 3, 65535, 10) }),
    // RGB whose tRNS makes one colour transparent; a quarter of the pixels
    // have it.
    rgbKey: png('rgb-key8.png', {
      ...size(33, 17),
      bits: 8,
      colourType: 2,
      transparency: [0, 12, 0, 34, 0, 56],
      samples: samples(33 * 17 * 3, 255, 13).map((v, i) => (Math.floor(i / 3) % 4 === 0 ? [12, 34, 56][i % 3] : v)),
    }),
  };
  // The JPEG: smooth colour with a few hard edges, 97 x 61, quality 90, 4:2:0.
  const random = randomFrom(11);
  const jpegSource = png('jpeg-source.png', {
    ...size(97, 61),
    bits: 8,
    colourType: 2,
    samples: Array.from({ length: 97 * 61 }, (_, p) => {
      const x = p % 97;
      const y = Math.floor(p / 97);
      const edge = x > 40 && x < 60 && y > 20 ? 90 : 0;
      return [(x * 255) / 96, (y * 255) / 60, edge + ((x + y) * 160) / 157].map((v) =>
        Math.min(255, Math.max(0, Math.round(v + (random() - 0.5) * 24))),
      );
    }).flat(),
  });
  fixtures.jpeg = { name: 'photo.jpg', path: join(folder, 'photo.jpg'), source: jpegSource.path };
  return fixtures;
}

function save(folder, name, bytes) {
  const path = join(folder, name);
  writeFileSync(path, bytes, { flag: 'wx' });
  return path;
}

// ---------------------------------------------------------------------------
// The command line as a POSIX shell splits it: words split at blanks, single
// quotes literal, a backslash quoting the next character.
function shellWords(line) {
  const words = [];
  let word = null;
  for (let i = 0; i < line.length; ++i) {
    const c = line[i];
    if (c === ' ' || c === '\t') {
      if (word !== null) words.push(word);
      word = null;
    } else if (c === "'") {
      const end = line.indexOf("'", i + 1);
      if (end < 0) throw new Error(`unbalanced quote in ${line}`);
      word = (word ?? '') + line.slice(i + 1, end);
      i = end;
    } else if (c === '\\') {
      word = (word ?? '') + line[++i];
    } else if (c === '"' || c === '$' || c === '`') {
      throw new Error(`the command line uses ${c}, which these tests do not read: ${line}`);
    } else word = (word ?? '') + c;
  }
  if (word !== null) words.push(word);
  return words;
}

// {words, input (index of the input word), output (index of -o's value),
// options ({'--mode': ..., '--cyan': ..., ...})}
function parseCommand(line) {
  const words = shellWords(line);
  assert.equal(words[0], 'pelvor-render', `command line: ${line}`);
  const parsed = { words, input: -1, output: -1, options: {} };
  for (let i = 1; i < words.length; ++i) {
    if (words[i] === '-o') parsed.output = ++i;
    else if (words[i].startsWith('-')) parsed.options[words[i]] = words[++i];
    else {
      assert.equal(parsed.input, -1, `two inputs in ${line}`);
      parsed.input = i;
    }
  }
  assert.ok(parsed.input > 0 && parsed.output > 0 && parsed.output < words.length, `command line: ${line}`);
  return parsed;
}

// A file name from a command-line word: a name starting with '-' may be
// written ./-name, which names the same file.
const fileName = (word) => word.replace(/^\.\/(?=-)/, '');

function optionsOf(set) {
  return { '--mode': set.mode, ...Object.fromEntries(inks.map((ink) => [`--${ink}`, set[ink].join(':')])) };
}

// ---------------------------------------------------------------------------
// The browser, the page and the status line.

let folder;
let fixtures;
let server;
let address;
let browser;
let context;
let page;
const pageErrors = [];
let files = 0; // names the downloads and pelvor-render's outputs

async function startServer() {
  const child = spawn('python3', [serveScript, webFolder], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const url = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^Preview: (http:\/\/127\.0\.0\.1:\d+\/)$/m);
      if (m) resolve(m[1]);
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`serve.py ended (status ${code}) before serving: ${err}`)));
  });
  return { child, url };
}

async function newPage(url) {
  const p = await context.newPage();
  p.on('pageerror', (error) => pageErrors.push(`${url}: ${error.message}`));
  p.on('console', (message) => {
    if (message.type() === 'error') pageErrors.push(`${url}: console: ${message.text()}`);
  });
  await p.goto(url);
  // Counts every change of the status line, so that a wait can tell the
  // status a step leads to from the one before it, whatever their texts.
  await p.evaluate(() => {
    const status = document.querySelector('[role=status]');
    window.statusChanges = 0;
    new MutationObserver(() => ++window.statusChanges).observe(status, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
  return p;
}

const status = (p) => p.getByRole('status').textContent();
const control = (p, label) => p.getByLabel(label, { exact: true });
const slider = (p, ink, end) => control(p, `${inkLabel[ink]} ${end}`);

// Runs step (which changes what the page shows), then waits for the status
// line to have changed and to read "Done..." or "Error: ...". Returns it.
async function settle(p, step) {
  const changes = await p.evaluate(() => window.statusChanges);
  await step();
  try {
    await p.waitForFunction(
      (n) =>
        window.statusChanges > n && /^(Done|Error: )/.test(document.querySelector('[role=status]').textContent),
      changes,
      { timeout: stepTimeout },
    );
  } catch (error) {
    throw new Error(`the page did not finish (status: ${await status(p)}): ${error.message}`);
  }
  return status(p);
}

async function open(p, path) {
  return settle(p, () => control(p, 'Image').setInputFiles(path));
}

// Sets Mode and the sliders that differ from set, waiting for the render if
// anything changed.
async function apply(p, set) {
  const steps = [];
  if ((await control(p, 'Mode').inputValue()) !== set.mode)
    steps.push(() => control(p, 'Mode').selectOption({ label: modeLabel[set.mode] }));
  for (const ink of inks)
    for (const [j, end] of ['black', 'white'].entries()) {
      const value = String(set[ink][j]);
      if ((await slider(p, ink, end).inputValue()) !== value) steps.push(() => slider(p, ink, end).fill(value));
    }
  if (steps.length === 0) return status(p);
  return settle(p, async () => {
    for (const step of steps) await step();
  });
}

// The settings a page opened at url shows.
async function settingsAt(url) {
  const p = await newPage(url);
  try {
    return await shownSettings(p);
  } finally {
    await p.close();
  }
}

async function shownSettings(p) {
  const shown = { mode: await control(p, 'Mode').inputValue() };
  for (const ink of inks)
    shown[ink] = [
      Number(await slider(p, ink, 'black').inputValue()),
      Number(await slider(p, ink, 'white').inputValue()),
    ];
  return shown;
}

// Presses "Download PNG"; returns the saved file's path and the name the
// page gave it.
async function download(p) {
  const [saved] = await Promise.all([
    p.waitForEvent('download', { timeout: stepTimeout }),
    p.getByRole('button', { name: 'Download PNG' }).click({ timeout: stepTimeout }),
  ]);
  const path = join(folder, `download-${++files}.png`);
  await saved.saveAs(path);
  return { path, name: saved.suggestedFilename() };
}

// Runs pelvor-render with the page's command line on inputPath; returns the
// output's path.
async function renderAsPage(command, inputPath) {
  const parsed = parseCommand(command);
  const outPath = join(folder, `render-${++files}.png`);
  const args = parsed.words.slice(1);
  args[parsed.input - 1] = inputPath;
  args[parsed.output - 1] = outPath;
  try {
    await run(renderer, args);
  } catch (error) {
    throw new Error(`pelvor-render ${args.join(' ')} failed: ${error.stderr || error.message}`);
  }
  return outPath;
}

function assertSameSamples(pagePath, renderPath, what) {
  const a = readPng(readFileSync(pagePath));
  const b = readPng(readFileSync(renderPath));
  const shape = (x) => ({ width: x.width, height: x.height, bits: x.bits, channels: x.channels });
  assert.deepEqual(shape(a), shape(b), `${what}: the page's PNG (actual) and pelvor-render's (expected) differ`);
  const at = a.samples.findIndex((v, i) => v !== b.samples[i]);
  if (at >= 0) {
    const pixel = Math.floor(at / a.channels);
    const first = pixel * a.channels;
    assert.fail(
      `${what}: pixel (${pixel % a.width}, ${Math.floor(pixel / a.width)}) is ` +
        `[${a.samples.slice(first, first + a.channels)}] in the page's PNG, ` +
        `[${b.samples.slice(first, first + b.channels)}] in pelvor-render's ` +
        `(${a.samples.filter((v, i) => v !== b.samples[i]).length} samples differ)`,
    );
  }
}

// The page's result for the open file and its current settings: checks the
// status and command line against fixture and set, downloads, and returns
// {compared}, a promise of the comparison with pelvor-render (which runs
// meanwhile).
async function checkDownload(p, fixture, set, what) {
  assert.match(await status(p), /^Done/, what);
  const command = await control(p, 'Command line').inputValue();
  const parsed = parseCommand(command);
  const input = fileName(parsed.words[parsed.input]);
  assert.equal(input, fixture.name, `${what}: the command line names another file: ${command}`);
  assert.deepEqual(parsed.options, optionsOf(set), `${what}: ${command}`);
  const saved = await download(p);
  assert.equal(saved.name, fileName(parsed.words[parsed.output]), `${what}: the download is not the file -o names`);
  const compared = renderAsPage(command, fixture.path).then((out) => assertSameSamples(saved.path, out, what));
  compared.catch(() => {}); // reported where it is awaited
  return { compared };
}

function assertNoPageErrors() {
  assert.deepEqual(pageErrors.splice(0), [], 'the page reported errors');
}

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'pelvor-web-'));
  fixtures = makeFixtures(folder);
  await run('convert', [fixtures.jpeg.source, '-quality', '90', '-sampling-factor', '2x2', fixtures.jpeg.path]);
  ({ child: server, url: address } = await startServer());
  // Should this process end without its after hook, the server ends too.
  process.once('exit', () => server.kill());
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--enable-unsafe-swiftshader', '--use-angle=swiftshader'],
  });
  context = await browser.newContext({ acceptDownloads: true });
  page = await newPage(address);
});

after(async () => {
  await browser?.close();
  if (server && server.exitCode === null) {
    server.kill('SIGINT');
    await once(server, 'exit');
  }
  if (folder) rmSync(folder, { recursive: true, force: true });
});

// ---------------------------------------------------------------------------

test('the download equals pelvor-render run with the page\'s command line', async (t) => {
  const all = Object.keys(sets);
  const cases = [
    { fixture: 'rgba8', sets: all },
    { fixture: 'rgba16', sets: all },
    { fixture: 'rgb8', sets: ['mixed', 'threshold window'] },
    { fixture: 'rgb16', sets: ['black above white', 'threshold window'] },
    { fixture: 'rgbKey', sets: ['mixed', 'threshold window'] },
    { fixture: 'grey8', sets: ['defaults', 'black above white'] },
    { fixture: 'greyAlpha8', sets: ['mixed', 'threshold window'] },
    { fixture: 'palette', sets: ['mixed', 'threshold window'] },
    { fixture: 'paletteAlpha', sets: ['defaults', 'black above white', 'threshold window'] },
    { fixture: 'jpeg', sets: ['defaults', 'mixed', 'threshold window'] },
  ];
  for (const { fixture: key, sets: names } of cases) {
    const fixture = fixtures[key];
    await t.test(fixture.name, async () => {
      assert.match(await open(page, fixture.path), /^Done/, `opening ${fixture.name}`);
      const comparisons = [];
      for (const name of names) {
        const what = `${fixture.name}, ${name}`;
        assert.match(await apply(page, sets[name]), /^Done/, what);
        comparisons.push((await checkDownload(page, fixture, sets[name], what)).compared);
      }
      await Promise.all(comparisons);
      assertNoPageErrors();
    });
  }
});

test('the address keeps the settings', async (t) => {
  const restored = [
    {
      fragment: '#mode=threshold&cyan=10:200&magenta=0:255&yellow=0:255&key=0:255',
      shown: settings('threshold', { cyan: [10, 200] }),
    },
    {
      fragment: '#mode=levels&cyan=30:200&magenta=10:240&yellow=0:180&key=20:255',
      shown: sets.mixed,
    },
    { fragment: '#key=5:250&mode=threshold', shown: settings('threshold', { key: [5, 250] }) },
    { fragment: '#cyan=200:40', shown: settings('levels', { cyan: [200, 40] }) },
    {
      // What cannot be read keeps its default.
      fragment: '#mode=bright&cyan=300:20&magenta=7&yellow=-1:9&key=12:34',
      shown: settings('levels', { key: [12, 34] }),
    },
  ];
  for (const { fragment, shown } of restored)
    await t.test(fragment, async () => {
      const fresh = await newPage(address + fragment);
      try {
        assert.deepEqual(await shownSettings(fresh), shown);
        const command = parseCommand(await control(fresh, 'Command line').inputValue());
        assert.deepEqual(command.options, optionsOf(shown));
      } finally {
        await fresh.close();
      }
      assertNoPageErrors();
    });

  await t.test("another page's address shows the same settings", async () => {
    const set = settings('threshold', { cyan: [3, 250], magenta: [90, 91], yellow: [255, 0], key: [17, 200] });
    await open(page, fixtures.rgb8.path);
    await apply(page, set);
    assert.deepEqual(await settingsAt(page.url()), set);
    assertNoPageErrors();
  });

  await t.test('restored settings render, and Reset restores the defaults', async () => {
    const set = settings('threshold', { cyan: [10, 200], key: [40, 120] });
    const fresh = await newPage(`${address}#mode=threshold&cyan=10:200&key=40:120`);
    try {
      const fixture = fixtures.rgba16;
      assert.match(await open(fresh, fixture.path), /^Done/);
      const restoredRender = (await checkDownload(fresh, fixture, set, 'settings from the address')).compared;
      assert.match(await settle(fresh, () => fresh.getByRole('button', { name: 'Reset' }).click()), /^Done/);
      assert.deepEqual(await shownSettings(fresh), sets.defaults);
      assert.deepEqual(await settingsAt(fresh.url()), sets.defaults, 'the address after Reset');
      const resetRender = (await checkDownload(fresh, fixture, sets.defaults, 'after Reset')).compared;
      await Promise.all([restoredRender, resetRender]);
    } finally {
      await fresh.close();
    }
    assertNoPageErrors();
  });
});

test('a slider moved while a render is under way renders where it stops', async () => {
  // Large enough that a render takes longer than a key press, so that the
  // presses arrive while one is under way.
  const width = 640;
  const height = 480;
  const image = { width, height, bits: 16, colourType: 6, samples: samples(width * height * 4, 65535, 12) };
  const large = { name: 'large16.png', path: save(folder, 'large16.png', writePng(image)) };
  assert.match(await open(page, large.path), /^Done/);
  assert.match(await apply(page, sets.mixed), /^Done/);
  const moved = slider(page, 'magenta', 'black');
  await moved.focus();
  const said = await settle(page, async () => {
    for (let i = 0; i < 12; ++i) await page.keyboard.press('ArrowRight');
  });
  assert.match(said, /^Done/);
  const set = { ...sets.mixed, magenta: [sets.mixed.magenta[0] + 12, sets.mixed.magenta[1]] };
  assert.deepEqual(await shownSettings(page), set);
  await (await checkDownload(page, large, set, 'after the key presses')).compared;
  assertNoPageErrors();
});

test('a file opened while a render is under way ends with that file rendered', async () => {
  // The first render is still running when the second file arrives; what
  // the status, the download and its name say must all be the second file.
  const image = (width, height, seed) => ({ width, height, bits: 16, colourType: 6, samples: samples(width * height * 4, 65535, seed) });
  const first = { name: 'first16.png', path: save(folder, 'first16.png', writePng(image(800, 600, 14))) };
  const second = { name: 'second16.png', path: save(folder, 'second16.png', writePng(image(640, 360, 15))) };
  assert.match(await open(page, first.path), /^Done/);
  await apply(page, sets.defaults);
  const set = settings('levels', { cyan: [60, 255] });
  const said = await settle(page, async () => {
    await slider(page, 'cyan', 'black').fill('60');
    await control(page, 'Image').setInputFiles(second.path);
  });
  assert.match(said, /^Done: 640×360/);
  await (await checkDownload(page, second, set, 'the file opened during a render')).compared;
  assertNoPageErrors();
});

test('a file the page cannot read is an error, and the open image stays', async (t) => {
  const previous = fixtures.rgba8;
  const whole = readFileSync(fixtures.rgb8.path);
  const tiff = join(folder, 'scan.tif');
  await run('convert', [fixtures.rgb8.path, tiff]);
  const cmyk = join(folder, 'cmyk-source.jpg');
  await run('convert', [fixtures.rgb8.path, '-colorspace', 'CMYK', '-quality', '90', cmyk]);
  // The first IDAT chunk: where its data starts and how long it is.
  const idat = whole.indexOf('IDAT') + 4;
  const idatLength = whole.readUInt32BE(idat - 8);
  const badCrc = Buffer.from(whole);
  badCrc[idat + idatLength] ^= 0x01;
  // One byte of the image data changed, the chunk's CRC made right again:
  // only zlib's own checksum can tell.
  const flipped = Buffer.from(whole);
  flipped[idat + (idatLength >> 1)] ^= 0x10;
  flipped.writeUInt32BE(crc32(flipped.subarray(idat - 4, idat + idatLength)), idat + idatLength);
  const broken = [
    { name: 'x.png', what: 'text', bytes: Buffer.from('This is not an image.\n') },
    { name: 'cut.png', what: 'a PNG cut in half', bytes: whole.subarray(0, whole.length >> 1) },
    { name: 'scan.png', what: 'a TIFF', bytes: readFileSync(tiff) },
    { name: 'crc.png', what: 'a PNG whose IDAT CRC is wrong', bytes: badCrc },
    { name: 'flipped.png', what: 'a PNG whose image data is damaged', bytes: flipped },
    { name: 'press.jpg', what: 'a CMYK JPEG', bytes: readFileSync(cmyk) },
  ];
  assert.match(await open(page, previous.path), /^Done/);
  for (const [i, { name, what, bytes }] of broken.entries())
    await t.test(`${what} (${name})`, async () => {
      const said = await open(page, save(folder, name, bytes));
      assert.match(said, /^Error: /, `opening ${what}`);
      const reason = said.slice('Error: '.length).replace(name, '').trim();
      assert.ok(said.includes(name), `the error names the file: ${said}`);
      assert.ok(reason.split(/\s+/).length >= 3, `the error says why: ${said}`);
      // Moving a slider renders the image that was open.
      const set = settings('levels', { magenta: [50 + 10 * i, 255] });
      assert.match(await apply(page, set), /^Done/, `after opening ${what}`);
      await (await checkDownload(page, previous, set, `${previous.name} after opening ${what}`)).compared;
      assertNoPageErrors();
    });
});

test('a screenshot of the page after a render is kept', async () => {
  const set = sets.mixed;
  assert.match(await open(page, fixtures.jpeg.path), /^Done/);
  assert.match(await apply(page, set), /^Done/);
  mkdirSync(artifacts, { recursive: true });
  const path = join(artifacts, 'preview.png');
  await page.screenshot({ path, fullPage: true });
  const shot = readPng(readFileSync(path));
  assert.ok(shot.width > 0 && shot.height > 0);
  assertNoPageErrors();
});
