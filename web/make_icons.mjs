// SPDX-License-Identifier: MIT
// Writes the page's PNG icons (for browsers and systems that take no SVG icon) by drawing the
// shapes of icon.svg at each size given, 4 x 4 samples per pixel.
//
// node make_icons.mjs OUTPUT_DIR SIZE...   (writes OUTPUT_DIR/icon-SIZE.png)
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

// icon.svg's shapes, in its 512-unit box.
const BLUE = [0x1f, 0x5f, 0xbf];
const panel = { x: 176, y: 96, width: 200, height: 320, radius: 16, opacity: 0.25 };
const line = [[64, 256], [96, 256], [112, 192], [136, 320], [160, 160], [184, 352], [208, 224], [232, 288],
  [256, 192], [280, 320], [304, 160], [328, 352], [352, 224], [376, 288], [400, 192], [424, 288], [440, 256], [472, 256]];
const HALF_STROKE = 9;

function insideRoundedRect(x, y, { x: left, y: top, width, height, radius }) {
  if (x < left || y < top || x > left + width || y > top + height) return false;
  const dx = Math.max(left + radius - x, 0, x - (left + width - radius));
  const dy = Math.max(top + radius - y, 0, y - (top + height - radius));
  return dx * dx + dy * dy <= radius * radius;
}

function nearLine(x, y) {
  for (let i = 1; i < line.length; i++) {
    const [ax, ay] = line[i - 1];
    const [bx, by] = line[i];
    const t = Math.max(0, Math.min(1, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)));
    if ((x - ax - t * (bx - ax)) ** 2 + (y - ay - t * (by - ay)) ** 2 <= HALF_STROKE * HALF_STROKE) return true;
  }
  return false;
}

// One sample: premultiplied red, green, blue and alpha, 0 to 1.
function sample(x, y) {
  if (!insideRoundedRect(x, y, { x: 0, y: 0, width: 512, height: 512, radius: 96 })) return [0, 0, 0, 0];
  if (nearLine(x, y)) return [1, 1, 1, 1];
  const [r, g, b] = BLUE.map((c) => c / 255);
  const a = insideRoundedRect(x, y, panel) ? panel.opacity : 0;
  return [r + (1 - r) * a, g + (1 - g) * a, b + (1 - b) * a, 1];
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, body) {
  const out = Buffer.alloc(12 + body.length);
  out.writeUInt32BE(body.length, 0);
  out.write(type, 4, 'latin1');
  body.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + body.length)), 8 + body.length);
  return out;
}

function png(size) {
  const SUB = 4;
  const scale = 512 / size;
  const rows = Buffer.alloc(size * (1 + 4 * size));
  for (let py = 0; py < size; py++) {
    const row = py * (1 + 4 * size);  // filter byte 0: none
    for (let px = 0; px < size; px++) {
      const sum = [0, 0, 0, 0];
      for (let sy = 0; sy < SUB; sy++) {
        for (let sx = 0; sx < SUB; sx++) {
          const s = sample((px + (sx + 0.5) / SUB) * scale, (py + (sy + 0.5) / SUB) * scale);
          for (let c = 0; c < 4; c++) sum[c] += s[c];
        }
      }
      const alpha = sum[3] / (SUB * SUB);
      const at = row + 1 + 4 * px;
      for (let c = 0; c < 3; c++) rows[at + c] = alpha > 0 ? Math.round(255 * sum[c] / sum[3]) : 0;
      rows[at + 3] = Math.round(255 * alpha);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;  // bits per channel
  header[9] = 6;  // RGBA
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

const [outputDir, ...sizes] = process.argv.slice(2);
if (!outputDir || sizes.length === 0) {
  console.error('usage: node make_icons.mjs OUTPUT_DIR SIZE...');
  process.exit(2);
}
for (const size of sizes.map(Number)) fs.writeFileSync(path.join(outputDir, `icon-${size}.png`), png(size));
