// Time from a slider move to "Done" on the preview page in headless
// Chromium, for each image given, in interleaved rounds: each round opens
// every image in turn and moves "Cyan black" several times, waiting for
// "Done" after each move (the view, the histograms and the download then
// reflect the new setting). Prints per-image medians and quartiles.
//   node slider_to_done.mjs BUILD_DIR ROUNDS IMAGE...
// CHROMIUM_ARGS replaces Chromium's arguments (default: software WebGL,
// which the page's JPEG reading needs headless); "--disable-gpu" leaves
// compositing to the CPU, which shows a 4K canvas much sooner headless.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(new URL('../../tests/web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const [build, roundsText, ...images] = process.argv.slice(2);
const rounds = Number(roundsText);
const movesPerRound = 5;

const server = spawn('python3', [new URL('../../tools/web/serve.py', import.meta.url).pathname, join(build, 'web')], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
// The server's first line names its address.
const url = await new Promise((resolve, reject) => {
  let text = '';
  server.stdout.on('data', (chunk) => {
    text += chunk;
    const address = text.match(/Preview: (http\S+)\n/);
    if (address) resolve(address[1]);
  });
  server.on('exit', (code) => reject(new Error(`serve.py exited (${code})`)));
});
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: (process.env.CHROMIUM_ARGS ?? '--enable-unsafe-swiftshader --use-angle=swiftshader').split(' ').filter(Boolean),
});
const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
await page.goto(url);
const status = page.getByRole('status');

async function waitDone(previous) {
  await page.waitForFunction(
    (old) => {
      const text = document.querySelector('[role=status]').textContent;
      return (text.startsWith('Done') || text.startsWith('Error')) && text !== old;
    },
    previous,
    { timeout: 120_000 },
  );
  const text = await status.textContent();
  if (!text.startsWith('Done')) throw new Error(text);
}

const times = Object.fromEntries(images.map((image) => [image, []]));
let value = 0;
for (let round = 0; round < rounds; ++round) {
  for (const image of images) {
    const before = await status.textContent();
    await page.getByLabel('Image').setInputFiles(image);
    await waitDone(before);
    for (let move = 0; move < movesPerRound; ++move) {
      value = (value + 37) % 200;
      // Measured inside the page: from the input event to the status
      // reading "Done", then to the next frame drawn after it.
      const ms = await page.evaluate(async (v) => {
        const status = document.querySelector('[role=status]');
        const slider = document.getElementById('cyan-black');
        const done = new Promise((resolve) => {
          const observer = new MutationObserver(() => {
            if (status.textContent.startsWith('Done')) {
              observer.disconnect();
              resolve(performance.now());
            }
          });
          observer.observe(status, { childList: true, characterData: true, subtree: true });
        });
        const start = performance.now();
        slider.value = String(v);
        slider.dispatchEvent(new Event('input', { bubbles: true }));
        const doneAt = await done;
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        return { done: doneAt - start, frame: performance.now() - start };
      }, value);
      times[image].push(ms);
    }
  }
}

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
for (const image of images) {
  const done = times[image].map((t) => t.done);
  const frame = times[image].map((t) => t.frame);
  console.log(
    `${image}: slider to Done median ${quantile(done, 0.5).toFixed(0)} ms ` +
      `(quartiles ${quantile(done, 0.25).toFixed(0)}-${quantile(done, 0.75).toFixed(0)}), ` +
      `to the next frame ${quantile(frame, 0.5).toFixed(0)} ms; ${done.length} moves`,
  );
}
await browser.close();
server.kill();
