// Plays HLS presentations in the web players of browser-based receivers, Shaka Player and hls.js, inside Debian's
// Chromium, headless, driven by playwright-core. Never downloads a browser: it runs the one given.
//
//   node play.mjs /usr/bin/chromium
//
// Prints "READY" once the browser runs and its media source takes H.264 with AAC (else "UNSUPPORTED <why>" and
// exits), then reads one JSON command a line on standard input and answers each with one JSON line, as soon as
// it is done (commands run side by side):
//   {"id": any, "player": "shaka"|"hlsjs", "url": master playlist, "seekTo": seconds or null, "rate": playback rate,
//    "ahead": seconds}
//   → {"id", "ok": bool, "error": text, "currentTime", "duration", "ended", "videoFrames", "audioBytes",
//      "videoBytes", "buffered": {"video", "audio", "element": [[start, end], …]}, "jumps": [text], "stalls": [text],
//      "seekedAt", "log": [recent events]}
// A play starts at 0; with seekTo it seeks there once playing has begun; either way it plays on to the end, with the
// sound on. It fails on the player's first fatal error or when the position stops moving for half a minute, which
// turns a hang into a failure. What the viewer would have seen comes back with it:
// - buffered: every range the media element and its source buffers (by the kind of media they take; a buffer of
//   both kinds counts for each) ever held, joined, so that what the player removes behind the position still counts;
// - jumps: each time the position moved further than the wall clock at the play rate allows, or backwards, or the
//   player seeked on its own;
// - stalls: each time the position stood still for more than two seconds of wall time while playing, with at least
//   `ahead` seconds of media (default 1) buffered after it: what the media pipeline needs to play on, so that a
//   player waiting for the server is no stall;
// - seekedAt: where the seek asked for went, with the player's own seeks until it was done.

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

// Playwright gives the browser a fresh profile folder of its own and removes it on close. The sound is played, as a
// viewer hears it, not muted (playwright's default).
const browser = await chromium.launch({
  executablePath,
  headless: true,
  ignoreDefaultArgs: ['--mute-audio'],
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
async function playInPage({ player, url, seekTo, rate, ahead }) {
  const stallLimit = 30000; // ms without the position moving: a hang
  const longestStill = 2; // s of wall time the position may stand still with media to play ahead of it
  // How far the position may run ahead of the wall clock between two looks: the media clock moves in steps, and the
  // page reads a position its media thread gave it a little earlier, on a loaded machine (the players transmux on the
  // page's thread) up to half a second.
  const jumpSlack = { media: 0.25, wall: 0.5 };
  const video = document.querySelector('video');
  const log = [];
  let failure = null;
  const note = (text) => log.push(`${video.currentTime.toFixed(3)}: ${text}`);

  // Ranges ever held, by kind, joined where they touch.
  const held = { video: [], audio: [], element: [] };
  const hold = (kind, timeRanges) => {
    const list = held[kind];
    for (let i = 0; i < timeRanges.length; ++i)
      list.push([timeRanges.start(i), timeRanges.end(i)]);
    list.sort((a, b) => a[0] - b[0]);
    const joined = [];
    for (const range of list) {
      const last = joined[joined.length - 1];
      if (last && range[0] <= last[1] + 1e-6)
        last[1] = Math.max(last[1], range[1]);
      else
        joined.push([...range]);
    }
    held[kind] = joined;
  };
  const buffers = [];
  const lookAtBuffers = () => {
    for (const { buffer, kinds } of buffers) {
      try {
        for (const kind of kinds)
          hold(kind, buffer.buffered);
      } catch {
        // A buffer whose media source has closed holds nothing any more.
      }
    }
    hold('element', video.buffered);
  };
  const addSourceBuffer = MediaSource.prototype.addSourceBuffer;
  MediaSource.prototype.addSourceBuffer = function (type) {
    const buffer = addSourceBuffer.call(this, type);
    const codecs = type.toLowerCase();
    const kinds = [];
    if (/avc|hvc|hev|vp0?9|av01|video\//.test(codecs) && !/^audio\//.test(codecs))
      kinds.push('video');
    if (/mp4a|mp3|ac-3|ec-3|opus|flac|audio\//.test(codecs))
      kinds.push('audio');
    buffers.push({ buffer, kinds });
    buffer.addEventListener('updateend', lookAtBuffers);
    note(`source buffer ${type} (${kinds.join('+')})`);
    return buffer;
  };

  // The position against the wall clock.
  const jumps = [];
  let seekAsked = false;
  let seekedAt = null;
  let last = null;
  // `seeking` when the player itself moves the position.
  const lookAtPosition = (seeking = false) => {
    const now = { wall: performance.now() / 1000, time: video.currentTime };
    if (last && !seekAsked && (seeking || !video.seeking)) {
      const moved = now.time - last.time;
      const allowed = (now.wall - last.wall + jumpSlack.wall) * video.playbackRate + jumpSlack.media;
      if (moved > allowed || moved < -0.001)
        jumps.push(`${seeking ? 'by a seek of the player ' : ''}from ${last.time.toFixed(3)} s to `
          + `${now.time.toFixed(3)} s in ${(now.wall - last.wall).toFixed(3)} s`);
    }
    last = now;
  };
  // Where the seek asked for went: the player may move it on before it is done.
  let seekingTo = null;
  video.addEventListener('seeking', () => {
    note('seeking');
    if (seekAsked)
      seekingTo = video.currentTime;
    lookAtPosition(true);
  });
  video.addEventListener('seeked', () => {
    note('seeked');
    // A seek of the player's own still under way when ours was asked ends first.
    if (seekAsked && seekingTo !== null) {
      seekAsked = false;
      seekedAt = seekingTo;
    }
    last = { wall: performance.now() / 1000, time: video.currentTime };
  });
  for (const name of ['waiting', 'ended', 'error'])
    video.addEventListener(name, () => note(name));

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

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const ranges = (kind) => held[kind].map(([from, to]) => `${from.toFixed(3)}-${to.toFixed(3)}`).join(' ');
  // The media the element holds after the position, gaps left out: a player jumps a gap with media after it.
  const bufferedAhead = () => {
    let seconds = 0;
    for (let i = 0; i < video.buffered.length; ++i)
      seconds += Math.max(0, video.buffered.end(i) - Math.max(video.buffered.start(i), video.currentTime));
    return seconds;
  };
  // Standing still while playing with media ahead, since when (wall clock, s) and with how much ahead at first.
  const stalls = [];
  let stuck = null;
  const lookForStall = (moved) => {
    const wall = performance.now() / 1000;
    const playing = !video.paused && !video.seeking && !video.ended && video.playbackRate > 0;
    const media = !moved && playing ? bufferedAhead() : 0;
    if (media >= ahead) {
      stuck = stuck || { wall, time: video.currentTime, media, element: [...Array(video.buffered.length).keys()]
        .map((i) => `${video.buffered.start(i).toFixed(3)}-${video.buffered.end(i).toFixed(3)}`).join(' ') };
      return;
    }
    if (stuck && wall - stuck.wall > longestStill)
      stalls.push(`at ${stuck.time.toFixed(3)} s for ${(wall - stuck.wall).toFixed(1)} s with ${stuck.media.toFixed(3)} s `
        + `of media ahead (the element held ${stuck.element})`);
    stuck = null;
  };

  // Waits until `done` holds, the player fails or the position stands still too long.
  const waitFor = async (done, what) => {
    let still = 0;
    let previous = video.currentTime;
    while (!failure && !done()) {
      await sleep(50);
      lookAtPosition();
      lookAtBuffers();
      const moved = video.currentTime !== previous;
      lookForStall(moved);
      if (moved) {
        previous = video.currentTime;
        still = 0;
      } else if ((still += 50) >= stallLimit) {
        failure = `stalled at ${video.currentTime.toFixed(3)} s waiting for ${what}`;
      }
    }
    lookForStall(true);
  };

  if (!failure) {
    video.play().catch((error) => note(`play() refused: ${error.message}`));
    video.playbackRate = rate;
    await waitFor(() => (video.currentTime > 0.5 && !video.seeking) || video.ended, 'the first half second');
  }
  if (!failure && seekTo !== null) {
    seekAsked = true;
    video.currentTime = seekTo;
    await waitFor(() => !video.seeking && !seekAsked && video.currentTime > seekedAt,
      `playing after the seek to ${seekTo} s`);
    if (video.playbackRate !== rate)
      video.playbackRate = rate;
  }
  if (!failure)
    await waitFor(() => video.ended, 'the end');
  lookAtBuffers();
  const quality = video.getVideoPlaybackQuality();
  const result = {
    ok: !failure,
    error: failure ? `${failure}; buffered ${ranges('element')}` : '',
    currentTime: video.currentTime,
    duration: video.duration,
    ended: video.ended,
    videoFrames: quality.totalVideoFrames - quality.droppedVideoFrames,
    audioBytes: video.webkitAudioDecodedByteCount,
    videoBytes: video.webkitVideoDecodedByteCount,
    buffered: held,
    jumps: jumps.slice(0, 10),
    stalls: stalls.slice(0, 10),
    seekedAt,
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
// Plays share one browser context and reuse its pages: a context of its own cost each play several seconds of
// processor time (a renderer and its services started anew), more than the playing itself. Nothing carries over
// from one play to the next: each loads the page afresh, and the HLS server sends nothing a cache may keep.
const context = await browser.newContext();
const idlePages = [];
console.log('READY');

// Commands run side by side, each in a page of its own; answers carry the command's id.
async function run(line) {
  let answer;
  let id = null;
  let page = null;
  const pageErrors = [];
  const notePageError = (error) => pageErrors.push(error.message);
  try {
    const command = JSON.parse(line);
    id = command.id ?? null;
    page = idlePages.pop() ?? (await context.newPage());
    page.on('pageerror', notePageError);
    await page.goto(`${origin}/`);
    await page.addScriptTag({ url: command.player === 'shaka' ? '/shaka.js' : '/hls.js' });
    answer = await page.evaluate(playInPage, {
      player: command.player,
      url: command.url,
      seekTo: command.seekTo ?? null,
      rate: command.rate ?? 1,
      ahead: command.ahead ?? 1,
    });
    answer.log.push(...pageErrors.map((message) => `page error: ${message}`));
    page.off('pageerror', notePageError);
    idlePages.push(page);
  } catch (error) {
    answer = { ok: false, error: `driver: ${error.message}`, log: [] };
    // A page the driver lost hold of is not used again.
    await page?.close().catch(() => {});
  }
  console.log(JSON.stringify({ id, ...answer }));
}

const running = [];
for await (const line of createInterface({ input: process.stdin })) {
  if (line.trim())
    running.push(run(line));
}
await Promise.all(running);
await finish(0);
