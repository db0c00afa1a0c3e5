// Plays HLS presentations in the web players of browser-based receivers, Shaka Player and hls.js, inside Debian's
// Chromium, headless, driven by playwright-core. Never downloads a browser: it runs the one given.
//
//   node play.mjs /usr/bin/chromium
//
// Prints "READY" once the browser runs and its media source takes H.264 with AAC (else "UNSUPPORTED <why>" and
// exits), then reads one JSON command a line on standard input and answers each with one JSON line, as soon as
// it is done (commands run side by side):
//   {"id": any, "player": "shaka"|"hlsjs", "url": master playlist, "seekTo": seconds or null, "until": seconds,
//    "rate": playback rate}
//   → {"id", "ok": bool, "error": text, "currentTime", "duration", "ended", "videoFrames", "audioBytes",
//      "videoBytes", "log": [recent events]}
// A play starts at 0; with seekTo it seeks there once playing has begun; either way it plays on until `until`
// or the end. It fails on the player's first fatal error or when the position stops moving for a minute, which
// turns a hang into a failure.

import { chromium } from 'playwright-core';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const here = dirname(fileURLToPath(import.meta.url));
const executablePath = process.argv[2] || '/usr/bin/chromium';
const requiredType = 'video/mp4; codecs="avc1.42E01E,mp4a.40.2"';

// The page and the players come from this loopback server; the presentation from the HLS server's own origin.
const files = {
  '/': ['text/html', '<!doctype html><html><body><video width="320" height="180"></video></body></html>'],
  '/shaka.js': ['text/javascript', readFileSync(join(here, 'node_modules/shaka-player/dist/shaka-player.compiled.js'))],
  '/hls.js': ['text/javascript', readFileSync(join(here, 'node_modules/hls.js/dist/hls.min.js'))],
};
const pages = createServer((request, response) => {
  const file = files[new URL(request.url, 'http://localhost').pathname];
  if (!file) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': file[0] }).end(file[1]);
});
await new Promise((resolve) => pages.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${pages.address().port}`;

// Playwright gives the browser a fresh profile folder of its own and removes it on close.
const browser = await chromium.launch({
  executablePath,
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync',
         '--autoplay-policy=no-user-gesture-required'],
});

async function finish(code) {
  await browser.close().catch(() => {});
  pages.close();
  process.exit(code);
}

// Runs in the page: loads the presentation in the player, plays, seeks, and says how it went.
async function playInPage({ player, url, seekTo, until, rate }) {
  const stallLimit = 60000; // ms without the position moving: a hang
  const video = document.querySelector('video');
  video.muted = true;
  const log = [];
  let failure = null;
  const note = (text) => log.push(`${video.currentTime.toFixed(3)}: ${text}`);
  let instance;
  if (player === 'shaka') {
    shaka.polyfill.installAll();
    instance = new shaka.Player();
    await instance.attach(video);
    instance.addEventListener('error', (event) => {
      const error = event.detail;
      failure = `Shaka error ${error.code} (category ${error.category}, severity ${error.severity}): `
        + JSON.stringify(error.data).slice(0, 400);
    });
    try {
      await instance.load(url, 0);
    } catch (error) {
      failure = failure || `Shaka load failed: ${error.code} ${JSON.stringify(error.data).slice(0, 400)}`;
    }
  } else {
    instance = new Hls({ startPosition: 0, debug: false });
    instance.on(Hls.Events.ERROR, (_event, data) => {
      note(`hls.js ${data.fatal ? 'fatal ' : ''}error ${data.type}/${data.details}`);
      if (data.fatal)
        failure = `hls.js fatal error ${data.type}/${data.details}${data.frag ? ` at segment ${data.frag.sn}` : ''}`
          + `${data.reason ? `: ${data.reason}` : ''}${data.error ? `: ${data.error.message}` : ''}`;
    });
    instance.loadSource(url);
    instance.attachMedia(video);
  }
  for (const name of ['seeking', 'seeked', 'waiting', 'ended', 'error'])
    video.addEventListener(name, () => note(name));

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Waits until `done` holds, the player fails or the position stands still too long.
  const waitFor = async (done, what) => {
    let last = video.currentTime;
    let still = 0;
    while (!failure && !done()) {
      await sleep(100);
      if (video.currentTime !== last) {
        last = video.currentTime;
        still = 0;
      } else if ((still += 100) >= stallLimit) {
        failure = `stalled at ${video.currentTime.toFixed(3)} s waiting for ${what}`;
      }
    }
  };
  const ranges = () => {
    const parts = [];
    for (let i = 0; i < video.buffered.length; ++i)
      parts.push(`${video.buffered.start(i).toFixed(3)}-${video.buffered.end(i).toFixed(3)}`);
    return parts.join(' ');
  };

  if (!failure) {
    video.play().catch((error) => note(`play() refused: ${error.message}`));
    video.playbackRate = rate;
    await waitFor(() => video.currentTime > 0.5 || video.ended, 'the first half second');
  }
  if (!failure && seekTo !== null) {
    video.currentTime = seekTo;
    await waitFor(() => !video.seeking && video.currentTime > seekTo, `playing after the seek to ${seekTo} s`);
    if (video.playbackRate !== rate)
      video.playbackRate = rate;
  }
  if (!failure)
    await waitFor(() => video.currentTime >= until || video.ended, `${until} s or the end`);
  const quality = video.getVideoPlaybackQuality();
  const result = {
    ok: !failure,
    error: failure ? `${failure}; buffered ${ranges()}` : '',
    currentTime: video.currentTime,
    duration: video.duration,
    ended: video.ended,
    videoFrames: quality.totalVideoFrames - quality.droppedVideoFrames,
    audioBytes: video.webkitAudioDecodedByteCount,
    videoBytes: video.webkitVideoDecodedByteCount,
    log: log.slice(-40),
  };
  await instance.destroy();
  return result;
}

const probe = await browser.newPage();
await probe.goto(`${origin}/`);
const supported = await probe.evaluate((type) => window.MediaSource && MediaSource.isTypeSupported(type), requiredType);
await probe.close();
if (!supported) {
  console.log(`UNSUPPORTED this Chromium's media source does not take ${requiredType}`);
  await finish(0);
}
console.log('READY');

// Commands run side by side, each in a context of its own; answers carry the command's id.
async function run(line) {
  let answer;
  let id = null;
  const context = await browser.newContext();
  try {
    const command = JSON.parse(line);
    id = command.id ?? null;
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await page.goto(`${origin}/`);
    await page.addScriptTag({ url: command.player === 'shaka' ? '/shaka.js' : '/hls.js' });
    answer = await page.evaluate(playInPage, {
      player: command.player,
      url: command.url,
      seekTo: command.seekTo ?? null,
      until: command.until,
      rate: command.rate ?? 1,
    });
    answer.log.push(...pageErrors.map((message) => `page error: ${message}`));
  } catch (error) {
    answer = { ok: false, error: `driver: ${error.message}`, log: [] };
  }
  await context.close().catch(() => {});
  console.log(JSON.stringify({ id, ...answer }));
}

const running = [];
for await (const line of createInterface({ input: process.stdin })) {
  if (line.trim())
    running.push(run(line));
}
await Promise.all(running);
await finish(0);
