// Real media for the test site, made once with ffmpeg and kept in the build's test cache
// ($FENWIX_TEST_CACHE, else the checkout's build/test-cache): an MP4
// clip (large enough to be listed) and an HLS stream of fragmented-MP4 pieces with a master
// playlist, the form streaming sites serve to script players.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const RECIPE = 'v1-testsrc2-640x360-h264-baseline';
const CODECS = 'avc1.42c01e';

function ffmpeg(args, cwd) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { cwd, stdio: ['ignore', 'ignore', 'inherit'] });
}

function build(dir) {
  const source = ['-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25'];
  const h264 = ['-c:v', 'libx264', '-profile:v', 'baseline', '-level', '3.0', '-pix_fmt', 'yuv420p', '-g', '25', '-b:v', '900k'];
  ffmpeg([...source, '-t', '4', ...h264, '-movflags', '+faststart', 'clip.mp4'], dir);
  fs.mkdirSync(path.join(dir, 'hls'));
  ffmpeg([...source, '-t', '6', ...h264, '-f', 'hls', '-hls_time', '2', '-hls_playlist_type', 'vod',
    '-hls_segment_type', 'fmp4', '-hls_fmp4_init_filename', 'init.mp4', '-hls_segment_filename', 'part%d.m4s', 'stream.m3u8'],
  path.join(dir, 'hls'));
  fs.writeFileSync(path.join(dir, 'hls', 'master.m3u8'),
    `#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000000,RESOLUTION=640x360,CODECS="${CODECS}"\nstream.m3u8\n`);
}

// The folder holding clip.mp4 and hls/{master.m3u8, stream.m3u8, init.mp4, part*.m4s}.
function testMedia() {
  const cache = process.env.FENWIX_TEST_CACHE || path.join(__dirname, '..', '..', '..', 'build', 'test-cache');
  fs.mkdirSync(cache, { recursive: true });
  const dir = path.join(cache, `extension-media-${RECIPE}`);
  if (fs.existsSync(path.join(dir, 'hls', 'master.m3u8'))) return dir;
  const work = fs.mkdtempSync(`${dir}.tmp-`);
  build(work);
  try {
    fs.renameSync(work, dir);
  } catch {
    // Another test made it meanwhile.
    fs.rmSync(work, { recursive: true, force: true });
  }
  return dir;
}

module.exports = { testMedia, CODECS };
